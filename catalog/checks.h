// SPDX-License-Identifier: GPL-3.0-or-later
// Invariants of a catalogue tree as constant-expression functions: catalogue.cpp checks
// its own tree with them at compile time, and the tests run them on small trees that break
// them. Each works on any root list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "abi/catalog_records.h"
#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "catalog/walk.h"

namespace mirotel::checks {

// ---- Counting ------------------------------------------------------------------------------

struct Census {
  int Folders = 0;
  int Entries = 0;
  int Lists = 0;           // the root list and one per folder
  int ReaderEntries[3]{};  // PluginDecoded entries by ReaderSlot
  int HostEntries = 0;     // PluginDecoded clear
  bool Complete = true;    // the walk reached every list
};

constexpr Census Count(const TCatalogNode* root) {
  Census census;
  census.Lists = 1;
  census.Complete = VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) {
      ++census.Folders;
      ++census.Lists;
      return;
    }
    ++census.Entries;
    const NodeFlags bits = step.Node->Bits();
    if (!bits.PluginDecoded()) {
      ++census.HostEntries;
    } else if (bits.ReaderSlot() < 3) {
      ++census.ReaderEntries[bits.ReaderSlot()];
    }
  });
  return census;
}

constexpr int CountFlags(const TCatalogNode* root, std::uint32_t flags) {
  int count = 0;
  VisitCatalogue(root, [&](const WalkStep& step) { count += step.Index > 0 && step.Node->Flags == flags ? 1 : 0; });
  return count;
}

// Entries whose Flags is none of `known`.
constexpr int CountOtherFlags(const TCatalogNode* root, std::span<const std::uint32_t> known) {
  int count = 0;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    for (std::uint32_t flags : known) {
      if (step.Node->Flags == flags) return;
    }
    ++count;
  });
  return count;
}

// ---- Finding by caption path ---------------------------------------------------------------

// The node at `path`, captions below the top folder joined by '/' ("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1");
// null if no node has that path. The byte 0x5C is never taken for a separator.
constexpr const TCatalogNode* FindPath(const TCatalogNode* root, std::string_view path) {
  if (root == nullptr || root->IsTerminator() || !root->IsFolder()) return nullptr;
  const TCatalogNode* list = root->Params.Children;
  const TCatalogNode* found = nullptr;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view caption = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    found = nullptr;
    for (const TCatalogNode* node = list; node != nullptr && !node->IsTerminator(); ++node) {
      if (node->Caption != nullptr && caption == node->Caption) {
        found = node;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    if (!path.empty()) {
      if (!found->IsFolder()) return nullptr;
      list = found->Params.Children;
    }
  }
  return found;
}

// ---- Reader invariants ---------------------------------------------------------------------

// A reader-decoded entry meets what its reader relies on; other entries trivially do.
constexpr bool MeetsReaderInvariants(const TCatalogNode& node) {
  const NodeFlags bits = node.Bits();
  if (!bits.PluginDecoded()) return true;
  if (node.PaletteFile == nullptr || node.ImageFile == nullptr || node.ImageSize == 0) return false;
  if (bits.PixelFormat() > kPixelFormatLast) return false;
  const ParamsKind kind = ParamsKindOf(node);
  switch (catalog::KindOf(node)) {
    case catalog::EntryKind::Direct:
      if (kind != ParamsKind::Direct) return false;
      return !bits.PalettePacked() || node.Params.Direct->PaletteSize > 0;
    case catalog::EntryKind::Tiled: {
      if (kind != ParamsKind::Tiled) return false;
      if (bits.PixelFormat() != kPixelFormat8Bit256 ||
          (bits.CellMode() != kCellMode8x8 && bits.CellMode() != kCellMode16x16))
        return false;
      const unsigned cell = bits.CellMode() == kCellMode16x16 ? 16 : 8;
      if (node.Width % cell != 0 || node.Height % cell != 0) return false;
      const TTiledParams& tiled = *node.Params.Tiled;
      return tiled.MapFile != nullptr && tiled.MapSize > 0 && tiled.PaletteSize > 0;
    }
    case catalog::EntryKind::Pitched:
      if (kind != ParamsKind::Direct) return false;
      return node.Pitch >= catalog::StreamRowBytes(bits.PixelFormat(), node.Width) &&
             node.Params.Direct->PaletteSize > 0;
    case catalog::EntryKind::HostUnpacked:
    case catalog::EntryKind::HostTiled:
    case catalog::EntryKind::HostStrips:
    case catalog::EntryKind::None: break;
  }
  return false;
}

// A nonzero count of leading decoded bytes that the entry's reader drops.
constexpr bool SkipInUse(const TCatalogNode& node) { return catalog::ReadsOf(node).SkipsBytes(); }

// The first entry that breaks the reader invariants or the rule of bit 15, or null.
constexpr const TCatalogNode* FirstBadEntry(const TCatalogNode* root) {
  const TCatalogNode* bad = nullptr;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (bad != nullptr || step.Index == 0) return;
    const TCatalogNode& node = *step.Node;
    if (!MeetsReaderInvariants(node) || node.Bits().SkipInUse() != SkipInUse(node) || (node.Flags >> 16) != 0 ||
        node.Caption == nullptr) {
      bad = &node;
    }
  });
  return bad;
}

// ---- Backdrops -------------------------------------------------------------------------------

// Every backdrop is a host-decoded entry of the tree with no backdrop of its own, and the
// picture lies wholly inside it at (Pitch, Aux). Returns the first entry that breaks this.
constexpr const TCatalogNode* FirstBadBackdrop(const TCatalogNode* root) {
  const TCatalogNode* bad = nullptr;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (bad != nullptr || step.Index == 0 || step.Node->Backdrop == nullptr) return;
    const TCatalogNode& node = *step.Node;
    bool in_tree = false;
    VisitCatalogue(root, [&](const WalkStep& other) { in_tree = in_tree || (other.Index > 0 && other.Node == node.Backdrop); });
    const TCatalogNode& backdrop = *node.Backdrop;
    if (!in_tree || backdrop.Bits().PluginDecoded() || backdrop.Backdrop != nullptr ||
        node.Pitch + node.Width > backdrop.Width || node.Aux + node.Height > backdrop.Height) {
      bad = &node;
    }
  });
  return bad;
}

// ---- Game files ------------------------------------------------------------------------------

// Equal NUL-terminated texts; stops at the first difference (cheap in constant evaluation).
constexpr bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

inline constexpr std::size_t kMaxFiles = 128;

struct FileList {
  std::array<const char*, kMaxFiles> Names{};
  std::size_t Count = 0;
  bool Overflow = false;
};

// The distinct file names of the tree in order of first use (per entry: ImageFile, MapFile,
// PaletteFile).
constexpr FileList CollectFiles(const TCatalogNode* root) {
  FileList files;
  auto add = [&files](const char* name) {
    if (name == nullptr) return;
    for (std::size_t i = 0; i < files.Count; ++i) {
      if (SameName(files.Names[i], name)) return;
    }
    if (files.Count == kMaxFiles) {
      files.Overflow = true;
      return;
    }
    files.Names[files.Count++] = name;
  };
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const TCatalogNode& node = *step.Node;
    add(node.ImageFile);
    if (ParamsKindOf(node) == ParamsKind::Tiled) add(node.Params.Tiled->MapFile);
    add(node.PaletteFile);
  });
  return files;
}

constexpr bool SameFiles(const FileList& files, std::span<const std::string_view> expected) {
  if (files.Overflow || files.Count != expected.size()) return false;
  for (std::size_t i = 0; i < files.Count; ++i) {
    if (expected[i] != files.Names[i]) return false;
  }
  return true;
}

// ---- Stored data ---------------------------------------------------------------------------

// One stretch of a game file that an entry reads.
struct Stretch {
  std::size_t File;  // index in the tree's file list
  std::uint64_t Begin;
  std::uint64_t End;
  const TCatalogNode* Node;
  catalog::PieceKind What;
};

struct Overlap {
  const TCatalogNode* First = nullptr;
  const TCatalogNode* Second = nullptr;
  catalog::PieceKind FirstPiece = catalog::PieceKind::Pixels;  // which of their pieces
  catalog::PieceKind SecondPiece = catalog::PieceKind::Pixels;
  constexpr bool None() const { return First == nullptr; }
};

// The StandInField bits of the fields that place a piece in its file.
constexpr std::uint32_t PlacingFields(catalog::PieceKind kind) {
  switch (kind) {
    case catalog::PieceKind::Palette: return kStandInPaletteOffset;
    case catalog::PieceKind::Map: return kStandInMapOffset;
    case catalog::PieceKind::Cells:
    case catalog::PieceKind::Pixels: return kStandInImageOffset | kStandInImageSize;
  }
  return 0;
}

struct EveryPiece {
  constexpr bool operator()(const WalkStep&, const catalog::Piece&) const { return true; }
};

// The first two entries whose stored data overlap in a file, among the pieces that `keep`
// (called with the walk step and the piece) takes. Stretches that begin at the same offset
// are reads of one stream or pool (a shared palette, cells and map of one packed stream, a
// palette taken from the head of its picture's stream, cells of one pool) and may overlap.
template <std::size_t Capacity = 1024, typename Keep = EveryPiece>
constexpr Overlap FindOverlap(const TCatalogNode* root, Keep keep = {}) {
  const FileList files = CollectFiles(root);
  std::array<Stretch, Capacity> stretches{};
  std::size_t count = 0;
  bool overflow = files.Overflow;
  auto file_index = [&files](const char* name) {
    for (std::size_t i = 0; i < files.Count; ++i) {
      if (SameName(files.Names[i], name)) return i;
    }
    return files.Count;
  };
  auto add = [&](const catalog::Piece& piece, const TCatalogNode* node) {
    if (piece.File == nullptr || piece.Stored == 0) return;
    if (count == Capacity) {
      overflow = true;
      return;
    }
    stretches[count++] = {file_index(piece.File), piece.Offset, piece.Offset + piece.Stored, node, piece.What};
  };
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const catalog::EntryReads reads = catalog::ReadsOf(*step.Node);
    for (const catalog::Piece& piece : reads.All()) {
      if (keep(step, piece)) add(piece, step.Node);
    }
  });
  Overlap overlap;
  if (overflow) {
    overlap.First = overlap.Second = root;
    return overlap;
  }
  std::sort(stretches.begin(), stretches.begin() + count, [](const Stretch& a, const Stretch& b) {
    return a.File != b.File ? a.File < b.File : a.Begin < b.Begin;
  });
  // Sweep each file: a stretch must begin at or behind the end of every stretch that begins
  // before it.
  std::size_t i = 0;
  while (i < count) {
    std::uint64_t reach = 0;  // the furthest end of the stretches begun so far in this file
    const Stretch* reacher = nullptr;
    const std::size_t file = stretches[i].File;
    while (i < count && stretches[i].File == file) {
      std::size_t group_end = i;
      std::uint64_t group_reach = 0;
      const Stretch* group_reacher = nullptr;
      while (group_end < count && stretches[group_end].File == file && stretches[group_end].Begin == stretches[i].Begin) {
        if (stretches[group_end].Begin < reach) {
          overlap.First = reacher->Node;
          overlap.FirstPiece = reacher->What;
          overlap.Second = stretches[group_end].Node;
          overlap.SecondPiece = stretches[group_end].What;
          return overlap;
        }
        if (stretches[group_end].End > group_reach) {
          group_reach = stretches[group_end].End;
          group_reacher = &stretches[group_end];
        }
        ++group_end;
      }
      if (group_reach > reach) {
        reach = group_reach;
        reacher = group_reacher;
      }
      i = group_end;
    }
  }
  return overlap;
}

// ---- Parameter records ----------------------------------------------------------------------

// How many entries point to the same record as `node` does.
constexpr int Sharers(const TCatalogNode* root, const TCatalogNode& node) {
  const ParamsKind kind = ParamsKindOf(node);
  int count = 0;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0 || ParamsKindOf(*step.Node) != kind) return;
    switch (kind) {
      case ParamsKind::Direct: count += step.Node->Params.Direct == node.Params.Direct ? 1 : 0; break;
      case ParamsKind::Tiled: count += step.Node->Params.Tiled == node.Params.Tiled ? 1 : 0; break;
      case ParamsKind::Strips: count += step.Node->Params.Strips == node.Params.Strips ? 1 : 0; break;
      default: break;
    }
  });
  return count;
}

// Entries with a parameter record that no other entry shares.
template <std::size_t Capacity = 1024>
constexpr int CountOwnRecords(const TCatalogNode* root) {
  std::array<const TCatalogNode*, Capacity> users{};
  std::size_t count = 0;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index > 0 && ParamsKindOf(*step.Node) != ParamsKind::None && count < Capacity) users[count++] = step.Node;
  });
  auto same = [](const TCatalogNode& a, const TCatalogNode& b) {
    if (ParamsKindOf(a) != ParamsKindOf(b)) return false;
    switch (ParamsKindOf(a)) {
      case ParamsKind::Direct: return a.Params.Direct == b.Params.Direct;
      case ParamsKind::Tiled: return a.Params.Tiled == b.Params.Tiled;
      case ParamsKind::Strips: return a.Params.Strips == b.Params.Strips;
      default: return false;
    }
  };
  int own = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bool shared = false;
    for (std::size_t j = 0; j < count && !shared; ++j) shared = j != i && same(*users[i], *users[j]);
    own += shared ? 0 : 1;
  }
  return own;
}

}  // namespace mirotel::checks
