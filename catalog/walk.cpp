#include "catalog/walk.h"

namespace mirotel {

std::string_view EntryKindName(const TCatalogNode& node) {
  if (node.IsFolder()) return "folder";
  const NodeFlags bits = node.Bits();
  if (bits.PluginDecoded()) {
    switch (bits.ReaderSlot()) {
      case 0: return bits.RunLength() ? "direct run-length" : "direct";
      case 1: return bits.CellMode() == 3 ? "tiled 16x16" : "tiled";
      case 2: return "pitched";
      default: return "unknown reader";
    }
  }
  switch (bits.ReaderSlot()) {
    case 0: return "unpacked";
    case 1: return "unpacked tiled";
    case 2: return "strips";
    default: return "unknown";
  }
}

std::string_view ReaderName(const TCatalogNode& node) {
  if (node.IsFolder()) return "";
  const NodeFlags bits = node.Bits();
  if (!bits.PluginDecoded()) return "host";
  switch (bits.ReaderSlot()) {
    case 0: return "ReadDirectImage";
    case 1: return "ReadTiledImage";
    case 2: return "ReadPitchedImage";
    default: return "no reader";
  }
}

CatalogueWalk WalkCatalogue(const TCatalogNode* root_list) {
  CatalogueWalk walk;
  walk.Complete = VisitCatalogue(root_list, [&walk](const WalkStep& step) {
    walk.Nodes.push_back(WalkNode{step.Node, step.Depth, {step.Folders.begin(), step.Folders.end()}, step.Index});
  });
  return walk;
}

const WalkNode* CatalogueWalk::Entry(int index) const {
  if (index < 1) return nullptr;
  for (const WalkNode& node : Nodes) {
    if (node.Index == index) return &node;
  }
  return nullptr;
}

int CatalogueWalk::IndexOf(const TCatalogNode* node) const {
  if (node == nullptr) return 0;
  for (const WalkNode& walked : Nodes) {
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
