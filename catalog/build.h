// SPDX-License-Identifier: GPL-3.0-or-later
// From rows to records, at compile time: Resolve applies the rules and the stand-ins to
// the rows of one folder in five steps (TakeStated, TakeStandIns, LayOutRooms, Chain,
// TakeMeasured), each a function of the tables it is handed; OwnDirect/OwnTiled lay out
// the folder's own parameter records back to back, and Build makes the folder's node list.
// catalogue.cpp includes this, and the tests of the steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "catalog/rows.h"
#include "catalog/stand_ins.h"

namespace mirotel::catalog {

template <std::size_t N>
struct NodeList {
  TCatalogNode Nodes[N];
};
// A folder's list: one node per row and the terminator.
template <const auto& Rows>
using ListOf = NodeList<std::size(Rows) + 1>;

constexpr unsigned CellSize(std::uint32_t flags) { return NodeFlags{flags}.CellMode() == kCellMode16x16 ? 16u : 8u; }

// Where the stand-in table sends each row's pieces, and where each room put each picture.
template <std::size_t N>
struct Placement {
  std::array<RoomId, N> PictureRoom{};
  std::array<RoomId, N> MapRoom{};
  std::array<std::uint32_t, N> RoomOffset{};  // where the room puts each picture
  std::array<bool, N> PictureDone{};
  std::array<bool, N> MapDone{};
};

// The rule of a row as PlacementRuleOf hands it out: its kind's rule, its own places, the
// stated skip range, and where a stream of palette and pixels puts each once decoded.
constexpr PlacementRule RuleOf(const Row& row) {
  PlacementRule rule{row.Rule, row.ImagePlace, row.PalettePlace, row.Skips, {}, row.InFileOrder};
  Require(rule.Skip.Empty() || rule.Skip.Low <= rule.Skip.High, "a skip range that ends before it begins");
  if (row.Rule == PlaceRule::OneStream) {
    Require(row.Kind == ParamsKind::Direct, "a stream of palette and pixels without its record");
    const TDirectParams& params = row.SharedDirect != nullptr ? *row.SharedDirect : row.Direct;
    rule.Head = {params.PaletteSkip, Narrow(params.PaletteSkip + kPaletteBytes), params.ImageSkip};
    Require(rule.Head.PaletteEnd <= rule.Head.RowsAt, "rows that begin inside the palette");
    Require(row.PalettePlace == Place::AtImage && row.PaletteFile == row.ImageFile,
            "palette and pixels of one stream in two places");
  }
  return rule;
}

// What the rows state (kStandIn where they leave a value to the stand-in table).
template <std::size_t N>
constexpr void TakeStated(const Row (&rows)[N], std::array<Values, N>& values) {
  for (std::size_t i = 0; i < N; ++i) {
    const Row& row = rows[i];
    Values& v = values[i];
    v.Rule = RuleOf(row);
    v.ImageSize = row.ImageSize;
    v.ImageOffset = row.ImagePlace == Place::Stated ? row.ImageOffset : kStandIn;
    if (row.Kind == ParamsKind::Tiled) {
      v.MapOffset = row.Tiled.MapOffset;
      v.MapSize = row.Tiled.MapSize != 0 ? row.Tiled.MapSize : MapBytes(row.Width, row.Height, CellSize(row.Flags));
      v.ImageSkip = row.Tiled.ImageSkip;
    } else if (row.Kind == ParamsKind::Direct) {
      v.ImageSkip = row.SharedDirect != nullptr ? row.SharedDirect->ImageSkip : row.Direct.ImageSkip;
    }
  }
}

// The stand-in table's rows for `folder`: which room each piece goes to, and rule 5 (the
// skip counts every skip row of the table, of any folder, up to and including this one).
// Returns how many rows of the table the folder used.
template <std::size_t N>
constexpr std::size_t TakeStandIns(std::string_view folder, const Row (&rows)[N], std::span<const StandInRow> table,
                                   std::array<Values, N>& values, Placement<N>& placement) {
  std::size_t used = 0;
  std::uint32_t skips = 0;
  for (const StandInRow& stand_in : table) {
    if (stand_in.Skip) ++skips;
    if (stand_in.Folder != folder) continue;
    ++used;
    std::size_t hit = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (stand_in.Caption == rows[i].Caption) {
        Require(hit == N, "two entries of the folder have the caption of a stand-in row");
        hit = i;
      }
    }
    Require(hit < N, "a stand-in row names an entry that its folder does not hold");
    Require(placement.PictureRoom[hit] == RoomId::None && placement.MapRoom[hit] == RoomId::None &&
                values[hit].Mask == 0,
            "an entry has two stand-in rows");
    Values& v = values[hit];
    if (stand_in.Skip) {
      Require(v.ImageSkip == kStandIn, "a stand-in ImageSkip for a stated one");
      v.ImageSkip = kSkipStandInFirst + kSkipStandInStep * skips;
      v.Mask |= kStandInImageSkip;
    }
    if (stand_in.Picture != RoomId::None) {
      Require(v.ImageSize == kStandIn || v.ImageOffset == kStandIn, "a room for a picture whose place is stated");
      placement.PictureRoom[hit] = stand_in.Picture;
    }
    if (stand_in.Map != RoomId::None) {
      Require(v.MapOffset == kStandIn, "a room for a map whose offset is stated");
      placement.MapRoom[hit] = stand_in.Map;
    }
  }
  return used;
}

// Rules 2 to 4 for the room `id` in `file`, from row `first` on: its pieces in catalogue
// order (picture, then map), the fixed ones at their sizes, the others sharing what a closed
// room leaves by their decoded lengths (an open room gives them their worst case).
template <std::size_t N>
constexpr void LayOutRoom(const Row (&rows)[N], RoomId id, const Room& room, const char* file, std::size_t first,
                          std::array<Values, N>& values, Placement<N>& placement) {
  Require(room.File == nullptr || SameText(room.File, file), "a piece in a room of another file");
  Require(room.Begin % 4 == 0, "a room that starts off a multiple of 4");

  // The pieces of this room in this file.
  struct Piece {
    std::size_t Row;
    bool Map;
  };
  std::array<Piece, 2 * N> pieces{};
  std::size_t count = 0;
  for (std::size_t i = first; i < N; ++i) {
    if (placement.PictureRoom[i] == id && SameText(rows[i].ImageFile, file)) pieces[count++] = {i, false};
    if (placement.MapRoom[i] == id && SameText(rows[i].Tiled.MapFile, file)) pieces[count++] = {i, true};
  }

  // Rule 3: what the fixed pieces take, and the weights of the others.
  std::uint64_t fixed = 0;
  std::uint64_t weight = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Values& v = values[pieces[k].Row];
    const std::uint32_t size = pieces[k].Map ? v.MapSize : v.ImageSize;
    if (size != kStandIn) {
      fixed += RoundUp4(size);
    } else {
      weight += DecodedBytes(rows[pieces[k].Row], v);
    }
    fixed += room.Gap;
  }
  std::uint64_t units = 0;
  if (room.End != kOpen) {
    Require(room.End >= room.Begin + fixed, "a closed room too small for its fixed pieces");
    units = (room.End - room.Begin - fixed) / 4;
  }

  std::uint64_t cursor = room.Begin;
  for (std::size_t k = 0; k < count; ++k) {
    const Row& row = rows[pieces[k].Row];
    Values& v = values[pieces[k].Row];
    std::uint32_t& size = pieces[k].Map ? v.MapSize : v.ImageSize;
    if (size == kStandIn) {
      Require(!pieces[k].Map, "a map without a size");
      size = room.End != kOpen ? Narrow(units * DecodedBytes(row, v) / weight * 4)
                               : Narrow(RoundUp4(WorstCase(row, v)));
      v.Mask |= kStandInImageSize;
    }
    const std::uint32_t offset = Narrow(cursor);
    if (pieces[k].Map) {
      v.MapOffset = offset;
      v.Mask |= kStandInMapOffset;
      placement.MapDone[pieces[k].Row] = true;
    } else {
      if (v.ImageOffset == kStandIn) {
        v.ImageOffset = offset;
        v.Mask |= kStandInImageOffset;
      }
      placement.RoomOffset[pieces[k].Row] = offset;
      placement.PictureDone[pieces[k].Row] = true;
    }
    cursor = RoundUp4(cursor + size) + room.Gap;
  }
  Require(room.End == kOpen || cursor <= room.End, "a closed room overflows");
}

// Every room that the folder's pieces go to, each file's share of it laid out once, from
// the first piece that goes there. `rooms` is indexed by RoomId.
template <std::size_t N>
constexpr void LayOutRooms(const Row (&rows)[N], std::span<const Room> rooms, std::array<Values, N>& values,
                           Placement<N>& placement) {
  for (std::size_t first = 0; first < N; ++first) {
    for (int part = 0; part < 2; ++part) {
      const RoomId id = part == 0 ? placement.PictureRoom[first] : placement.MapRoom[first];
      if (id == RoomId::None || (part == 0 ? placement.PictureDone[first] : placement.MapDone[first])) continue;
      Require(static_cast<std::size_t>(id) < rooms.size(), "no such room");
      const char* file = part == 0 ? rows[first].ImageFile : rows[first].Tiled.MapFile;
      LayOutRoom(rows, id, rooms[static_cast<std::size_t>(id)], file, first, values, placement);
    }
  }
}

// Rule 1 for row `i`: a chained picture offset, from the row before.
template <std::size_t N>
constexpr void ChainImage(const Row (&rows)[N], std::size_t i, std::array<Values, N>& values) {
  const Row& row = rows[i];
  if (row.ImagePlace != Place::ChainRounded && row.ImagePlace != Place::ChainExact) return;
  Require(i > 0, "a chained picture without a predecessor");
  Values& v = values[i];
  const Values& previous = values[i - 1];
  v.ImageOffset = Narrow(ChainedOffset(row.ImagePlace, previous.ImageOffset, previous.ImageSize));
  if (previous.Mask & (kStandInImageOffset | kStandInImageSize)) v.Mask |= kStandInImageOffset;
}

// Rule 1 for row `i`: its palette offset, once its picture's place is known.
template <std::size_t N>
constexpr void PlacePalette(const Row (&rows)[N], std::size_t i, std::array<Values, N>& values) {
  const Row& row = rows[i];
  Values& v = values[i];
  switch (row.PalettePlace) {
    case Place::Stated:
      v.PaletteOffset = row.PaletteOffset;
      break;
    case Place::BehindImage:
      v.PaletteOffset = Narrow(PaletteOnImage(row.PalettePlace, v.ImageOffset, v.ImageSize));
      if (v.Mask & (kStandInImageOffset | kStandInImageSize)) v.Mask |= kStandInPaletteOffset;
      break;
    case Place::AtImage:
      v.PaletteOffset = Narrow(PaletteOnImage(row.PalettePlace, v.ImageOffset, v.ImageSize));
      if (v.Mask & kStandInImageOffset) v.Mask |= kStandInPaletteOffset;
      break;
    case Place::StepOn:
      Require(i > 0, "a palette step without a predecessor");
      v.PaletteOffset = Narrow(std::uint64_t{values[i - 1].PaletteOffset} + row.PaletteOffset);
      break;
    default:
      Require(false, "no such palette place");
  }
}

// The position of the row's backdrop in `backdrops` (-1: the row has none).
constexpr int FindBackdrop(const Row& row, std::span<const Row> backdrops) {
  if (row.Backdrop == nullptr) return -1;
  int found = -1;
  for (std::size_t b = 0; b < backdrops.size(); ++b) {
    if (SameText(backdrops[b].Caption, row.Backdrop)) {
      Require(found < 0, "two backdrops of the same caption");
      found = static_cast<int>(b);
    }
  }
  Require(found >= 0, "a backdrop that the backdrop list does not hold");
  return found;
}

// Rule 1 row by row (chained offsets, then palettes, then backdrops); each row then has
// every value.
template <std::size_t N>
constexpr void Chain(const Row (&rows)[N], std::span<const Row> backdrops, std::array<Values, N>& values,
                     const Placement<N>& placement) {
  for (std::size_t i = 0; i < N; ++i) {
    ChainImage(rows, i, values);
    Values& v = values[i];
    if (placement.PictureRoom[i] != RoomId::None) {
      Require(v.ImageOffset == placement.RoomOffset[i], "a stated or chained offset that its room does not give");
    }
    PlacePalette(rows, i, values);
    v.Backdrop = FindBackdrop(rows[i], backdrops);
    Require(v.ImageOffset != kStandIn && v.ImageSize != kStandIn && v.PaletteOffset != kStandIn &&
                v.MapOffset != kStandIn && v.MapSize != kStandIn && v.ImageSkip != kStandIn,
            "a value that neither the rows, the rules nor the stand-in table give");
  }
}

// Measured values in place of the stand-ins; the catalogue's checks then hold for them as
// for stated ones. A row with an empty folder matches no folder.
template <std::size_t N>
constexpr void TakeMeasured(std::string_view folder, const Row (&rows)[N], std::span<const MeasuredRow> table,
                            std::array<Values, N>& values) {
  for (const MeasuredRow& measured : table) {
    if (measured.Folder.empty() || measured.Folder != folder) continue;
    std::size_t hit = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (measured.Caption == rows[i].Caption) hit = i;
    }
    Require(hit < N, "a measured row names an entry that its folder does not hold");
    Values& v = values[hit];
    Require(measured.Mask != 0 && (measured.Mask & ~v.Mask) == 0, "a measured value for a field the catalogue states");
    if (measured.Mask & kStandInPaletteOffset) v.PaletteOffset = measured.PaletteOffset;
    if (measured.Mask & kStandInImageOffset) v.ImageOffset = measured.ImageOffset;
    if (measured.Mask & kStandInImageSize) v.ImageSize = measured.ImageSize;
    if (measured.Mask & kStandInMapOffset) v.MapOffset = measured.MapOffset;
    if (measured.Mask & kStandInImageSkip) v.ImageSkip = measured.ImageSkip;
    v.Measured = measured.Mask;
  }
}

// Applies the stated rules and the stand-ins of `folder` to its rows. `backdrops` is the
// list in which the rows' backdrop captions are found.
template <std::size_t N>
constexpr Resolution<N> Resolve(std::string_view folder, const Row (&rows)[N], std::span<const Row> backdrops = {}) {
  Resolution<N> result;
  Placement<N> placement;
  TakeStated(rows, result.Rows);
  result.StandInRows = TakeStandIns(folder, rows, std::span<const StandInRow>(kStandInRows), result.Rows, placement);
  LayOutRooms(rows, std::span<const Room>(kRooms), result.Rows, placement);
  Chain(rows, backdrops, result.Rows, placement);
  TakeMeasured(folder, rows, std::span<const MeasuredRow>(kMeasuredRows), result.Rows);
  return result;
}

template <const auto& Rows>
constexpr std::size_t CountOwn(ParamsKind kind) {
  std::size_t count = 0;
  for (const Row& row : Rows) count += (kind == ParamsKind::Direct ? row.OwnDirect() : row.OwnTiled()) ? 1 : 0;
  return count;
}

// The folder's own records, back to back in row order.
template <const auto& Rows, std::size_t N>
constexpr auto OwnDirect(const Resolution<N>& resolution) {
  std::array<TDirectParams, CountOwn<Rows>(ParamsKind::Direct)> records{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (!Rows[i].OwnDirect()) continue;
    records[next] = Rows[i].Direct;
    records[next].ImageSkip = resolution.Rows[i].ImageSkip;
    ++next;
  }
  return records;
}

template <const auto& Rows, std::size_t N>
constexpr auto OwnTiled(const Resolution<N>& resolution) {
  std::array<TTiledParams, CountOwn<Rows>(ParamsKind::Tiled)> records{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (!Rows[i].OwnTiled()) continue;
    records[next] = Rows[i].Tiled;
    records[next].MapOffset = resolution.Rows[i].MapOffset;
    records[next].MapSize = resolution.Rows[i].MapSize;
    ++next;
  }
  return records;
}

struct OwnRecords {
  const TDirectParams* Direct = nullptr;
  const TTiledParams* Tiled = nullptr;
};

// The node list of a folder: its rows as nodes, then the terminator. `backdrops` is the node
// list in which Resolve found the backdrops (it may be the list being built). Its address is
// never compared with null: that comparison is not a constant expression while the list is
// still being initialised and null pointer checks are kept (as sanitizers keep them).
template <const auto& Rows, std::size_t N>
constexpr ListOf<Rows> Build(const Resolution<N>& resolution, OwnRecords own = {},
                             std::span<const TCatalogNode> backdrops = {}) {
  static_assert(N == std::size(Rows));
  ListOf<Rows> list{};
  std::size_t next_direct = 0;
  std::size_t next_tiled = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const Row& row = Rows[i];
    const Values& v = resolution.Rows[i];
    TCatalogNode& node = list.Nodes[i];
    Require((row.Flags >> 16) == 0 && row.Flags != 0, "entry Flags must be nonzero with bits 16-31 clear");
    Require(row.Caption != nullptr, "an entry without a caption");
    node.Flags = row.Flags;
    node.Width = row.Width;
    node.Height = row.Height;
    node.Pitch = row.Pitch;
    node.Aux = row.Aux;
    if (v.Backdrop >= 0) {
      Require(static_cast<std::size_t>(v.Backdrop) < backdrops.size(), "a backdrop outside the backdrop list");
      node.Backdrop = backdrops.data() + v.Backdrop;
    }
    node.PaletteFile = row.PaletteFile;
    node.PaletteOffset = v.PaletteOffset;
    node.ImageFile = row.ImageFile;
    node.ImageOffset = v.ImageOffset;
    node.ImageSize = v.ImageSize;
    switch (row.Kind) {
      case ParamsKind::None:
        node.Params = TNodeParams(nullptr);
        break;
      case ParamsKind::Direct:
        if (row.SharedDirect != nullptr) {
          node.Params = TNodeParams(row.SharedDirect);
        } else {
          Require(own.Direct != nullptr, "own TDirectParams without their array");
          node.Params = TNodeParams(own.Direct + next_direct++);
        }
        break;
      case ParamsKind::Tiled:
        Require(own.Tiled != nullptr, "own TTiledParams without their array");
        node.Params = TNodeParams(own.Tiled + next_tiled++);
        break;
      case ParamsKind::Strips:
        node.Params = TNodeParams(row.Strips);
        break;
      default:
        Require(false, "no such parameter kind");
    }
    node.Caption = row.Caption;
  }
  return list;
}

constexpr TCatalogNode Folder(const char* caption, const TCatalogNode* children) {
  TCatalogNode node{};
  node.Flags = kFolderFlags;
  node.Params = TNodeParams(children);
  node.Caption = caption;
  return node;
}

// ---- The stand-ins as StandIns() hands them out ------------------------------------------

// A folder list and the stand-in masks of its nodes (0 for every node without one).
struct MaskedList {
  const TCatalogNode* List;
  const Values* Rows;
  std::size_t Count;
};

template <std::size_t N>
constexpr MaskedList Masked(const TCatalogNode* list, const Resolution<N>& resolution) {
  return {list, resolution.Rows.data(), N};
}

// The values of a node found by the walk, or null: the node's list must be registered.
constexpr const Values* ValuesOf(std::span<const MaskedList> lists, const WalkStep& step) {
  const TCatalogNode* list = step.Depth == 0 ? nullptr : step.Folders[step.Depth - 1]->Params.Children;
  for (const MaskedList& masked : lists) {
    if (masked.List != list) continue;
    for (std::size_t i = 0; i < masked.Count; ++i) {
      if (masked.List + i == step.Node) return &masked.Rows[i];
    }
  }
  return nullptr;
}
// The stand-in mask of a node found by the walk.
constexpr std::uint32_t MaskOf(std::span<const MaskedList> lists, const WalkStep& step) {
  const Values* values = ValuesOf(lists, step);
  return values ? values->Mask : 0;
}

constexpr std::size_t CountStandIns(const TCatalogNode* root, std::span<const MaskedList> lists) {
  std::size_t count = 0;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index > 0 && MaskOf(lists, step) != 0) ++count;
  });
  return count;
}

template <std::size_t Count>
constexpr std::array<StandIn, Count> CollectStandIns(const TCatalogNode* root, std::span<const MaskedList> lists) {
  std::array<StandIn, Count> stand_ins{};
  std::size_t next = 0;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const Values* values = ValuesOf(lists, step);
    if (values == nullptr || values->Mask == 0) return;
    stand_ins[next++] = StandIn{step.Node, step.Index, values->Mask, values->Measured == values->Mask, values->Rule};
  });
  return stand_ins;
}

// Every entry's rule in walk order, indexed by walk index (0: the root folder, which has none).
template <std::size_t Count>
constexpr std::array<PlacementRule, Count + 1> CollectRules(const TCatalogNode* root, std::span<const MaskedList> lists) {
  std::array<PlacementRule, Count + 1> rules{};
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) return;
    const Values* values = ValuesOf(lists, step);
    Require(values != nullptr, "an entry in a list that is not registered");
    Require(step.Index > 0 && static_cast<std::size_t>(step.Index) <= Count, "a walk index past the entries");
    rules[static_cast<std::size_t>(step.Index)] = values->Rule;
  });
  return rules;
}

}  // namespace mirotel::catalog
