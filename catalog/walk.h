// SPDX-License-Identifier: GPL-3.0-or-later
// Walking the catalogue tree the way the host does: a list runs until a node whose 44 bytes
// are all zero; a node whose Flags is 0xFFFFFFFF is a folder with its child list at Params;
// every other node is a picture entry. Entries are numbered 1, 2, ... in walk order.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "abi/catalog_records.h"

namespace mirotel {

// Lists nested deeper than this are not entered (a guard against trees that loop).
inline constexpr int kMaxWalkDepth = 16;

// One step of a walk, as the visitor of VisitCatalogue sees it.
struct WalkStep {
  const TCatalogNode* Node;
  int Depth;                                  // number of folders above the node ("ソラミツ": 0)
  std::span<const TCatalogNode* const> Folders;  // those folders, the top one first
  int Index;                                  // entries: 1, 2, ... in walk order; folders: 0
};

// Calls visit(const WalkStep&) for every node under `root_list` in walk order: a folder
// before its contents. Returns false if some list lay deeper than kMaxWalkDepth (it was
// not entered). Usable in constant expressions.
template <class Visit>
constexpr bool VisitCatalogue(const TCatalogNode* root_list, Visit&& visit) {
  std::array<const TCatalogNode*, kMaxWalkDepth + 1> lists{};   // the current node of each open list
  std::array<const TCatalogNode*, kMaxWalkDepth + 1> folders{};  // the folder that opened each list
  bool complete = true;
  int depth = 0;
  int index = 0;
  lists[0] = root_list;
  while (depth >= 0) {
    const TCatalogNode* node = lists[static_cast<std::size_t>(depth)];
    if (node == nullptr || node->IsTerminator()) {
      --depth;
      if (depth >= 0) ++lists[static_cast<std::size_t>(depth)];
      continue;
    }
    const bool folder = node->IsFolder();
    if (!folder) ++index;
    visit(WalkStep{node, depth, std::span<const TCatalogNode* const>(folders.data(), static_cast<std::size_t>(depth)),
                   folder ? 0 : index});
    if (folder && depth < kMaxWalkDepth) {
      folders[static_cast<std::size_t>(depth)] = node;
      ++depth;
      lists[static_cast<std::size_t>(depth)] = node->Params.Children;
    } else {
      if (folder) complete = false;
      ++lists[static_cast<std::size_t>(depth)];
    }
  }
  return complete;
}

// What kind of record an entry's Params points to, by its Flags.
enum class ParamsKind {
  None,      // nil, or a kind that has no parameter record
  Children,  // folders: the child list
  Direct,    // reader entries of ReaderSlot 0 and 2: TDirectParams
  Tiled,     // ReaderSlot 1 (reader and host entries): TTiledParams
  Strips,    // host-decoded entries of ReaderSlot 2: a strip list of TStripRec
};

// The member of TNodeParams that the node's Flags call for. Host-decoded entries of
// ReaderSlot 0 carry no record; a nil pointer gives None whatever the Flags.
constexpr ParamsKind ParamsKindOf(const TCatalogNode& node) {
  if (node.IsFolder()) return ParamsKind::Children;
  const NodeFlags bits = node.Bits();
  switch (bits.ReaderSlot()) {
    case 0:
      if (!bits.PluginDecoded()) return ParamsKind::None;
      return node.Params.Direct ? ParamsKind::Direct : ParamsKind::None;
    case 1:
      return node.Params.Tiled ? ParamsKind::Tiled : ParamsKind::None;
    case 2:
      if (bits.PluginDecoded()) return node.Params.Direct ? ParamsKind::Direct : ParamsKind::None;
      return node.Params.Strips ? ParamsKind::Strips : ParamsKind::None;
    default:
      return ParamsKind::None;
  }
}

// A short name of the entry's kind: "direct", "direct run-length", "tiled", "tiled 16x16",
// "pitched" (opened by a reader of the plug-in), "unpacked", "unpacked tiled", "strips"
// (decoded by the host), "folder".
std::string_view EntryKindName(const TCatalogNode& node);
// The reader that opens the entry: "ReadDirectImage", "ReadTiledImage", "ReadPitchedImage",
// or "host" where PluginDecoded is clear.
std::string_view ReaderName(const TCatalogNode& node);

// One node of a finished walk.
struct WalkNode {
  const TCatalogNode* Node = nullptr;
  int Depth = 0;
  std::vector<const TCatalogNode*> Folders;  // the folders above it, the top one first
  int Index = 0;                             // entries: 1, 2, ...; folders: 0
  bool IsFolder() const { return Node->IsFolder(); }
};

struct CatalogueWalk {
  std::vector<WalkNode> Nodes;  // every folder and entry in walk order
  bool Complete = true;         // false: some list lay deeper than kMaxWalkDepth and was left out
  // The entry with the given walk index, or null.
  const WalkNode* Entry(int index) const;
  // The walk index of an entry node, or 0 if the node is not an entry of this walk.
  int IndexOf(const TCatalogNode* node) const;
  int EntryCount() const;
};

CatalogueWalk WalkCatalogue(const TCatalogNode* root_list);

}  // namespace mirotel
