// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/walk.h"

#include "catalog/reads.h"

namespace mirotel {

// Flattens the catalogue tree into a list in walk order and names each entry's kind and reader.
// The lookups scan that list linearly, and Entry returns a pointer into Nodes that holds only
// while the vector is unchanged. Both naming functions switch on catalog::KindOf, so a new kind
// needs a case in each.
std::string_view EntryKindName(const TCatalogNode& node) {
  if (node.IsFolder()) return "folder";
  const NodeFlags bits = node.Bits();
  switch (catalog::KindOf(node)) {
    case catalog::EntryKind::Direct: return bits.RunLength() ? "direct run-length" : "direct";
    case catalog::EntryKind::Tiled: return bits.CellMode() == kCellMode16x16 ? "tiled 16x16" : "tiled";
    case catalog::EntryKind::Pitched: return "pitched";
    case catalog::EntryKind::HostUnpacked: return "unpacked";
    case catalog::EntryKind::HostTiled: return "unpacked tiled";
    case catalog::EntryKind::HostStrips: return "strips";
    case catalog::EntryKind::None: break;
  }
  return bits.PluginDecoded() ? "unknown reader" : "unknown";
}

std::string_view ReaderName(const TCatalogNode& node) {
  if (node.IsFolder()) return "";
  switch (catalog::KindOf(node)) {
    case catalog::EntryKind::Direct: return "ReadDirectImage";
    case catalog::EntryKind::Tiled: return "ReadTiledImage";
    case catalog::EntryKind::Pitched: return "ReadPitchedImage";
    case catalog::EntryKind::HostUnpacked:
    case catalog::EntryKind::HostTiled:
    case catalog::EntryKind::HostStrips: return "host";
    case catalog::EntryKind::None: break;
  }
  return node.Bits().PluginDecoded() ? "no reader" : "host";
}

CatalogueWalk WalkCatalogue(const TCatalogNode* root_list) {
  CatalogueWalk walk;
  walk.Complete = VisitCatalogue(root_list, [&walk](const WalkStep& step) {
    // The folders are copied because step.Folders views an array local to VisitCatalogue, which is
    // overwritten as the walk goes on and gone when it returns.
    walk.Nodes.push_back(WalkNode{step.Node, step.Depth, {step.Folders.begin(), step.Folders.end()}, step.Index});
  });
  return walk;
}

const WalkNode* CatalogueWalk::Entry(int index) const {
  // Folders carry index 0, so without this test Entry(0) would return the first folder.
  if (index < 1) return nullptr;
  for (const WalkNode& node : Nodes) {
    if (node.Index == index) return &node;
  }
  return nullptr;
}

int CatalogueWalk::IndexOf(const TCatalogNode* node) const {
  if (node == nullptr) return 0;
  for (const WalkNode& walked : Nodes) {
    // A folder of this walk yields 0 here, the same answer as a node not found.
    if (walked.Node == node) return walked.Index;
  }
  return 0;
}

int CatalogueWalk::EntryCount() const {
  int count = 0;
  for (const WalkNode& node : Nodes) count += node.Index > 0 ? 1 : 0;
  return count;
}

}  // namespace mirotel
