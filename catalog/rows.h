// SPDX-License-Identifier: GPL-3.0-or-later
// Building blocks of the constant catalogue, evaluated at compile time only: one Row per
// picture entry, the rules that derive offsets and sizes from other values, and the
// builders that turn the rows of a folder into its node list and its own parameter
// records. Only catalogue.cpp includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi/catalog_records.h"
#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "catalog/rules.h"
#include "catalog/walk.h"

namespace mirotel::catalog {

// Never defined: a constant expression that reaches it fails to compile, and the
// compiler's message quotes the argument.
void CatalogueError(const char* message);
constexpr void Require(bool ok, const char* message) {
  if (!ok) CatalogueError(message);
}

constexpr bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::string_view(a) == std::string_view(b);
}

// ---- Rules -------------------------------------------------------------------------------

// A field that the rows leave to the stand-in table (stand_ins.h).
inline constexpr std::uint32_t kStandIn = 0xFFFFFFFFu;

constexpr std::uint32_t Narrow(std::uint64_t value) {
  Require(value < kStandIn, "value does not fit 32 bits");
  return static_cast<std::uint32_t>(value);
}
constexpr std::uint64_t RoundUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }
// Pieces chained in a file, by the chain's rounding (rules.h).
constexpr std::uint32_t Behind(std::uint32_t offset, std::uint32_t size) { return Narrow(ChainNext(offset, size)); }
// A cell map: one two-byte word per cell of the picture.
constexpr std::uint32_t MapBytes(std::uint16_t width, std::uint16_t height, unsigned cell) {
  return Narrow(std::uint64_t{width / cell} * (height / cell) * 2);
}
// The longest stream each code can need for its output: LZSS spends one flag byte per
// eight literals; the run-length code spends, per row, a two-byte command per literal of up
// to 256 bytes and a four-byte end of row.
constexpr std::uint64_t LzssWorstCase(std::uint64_t decoded) { return decoded + (decoded + 7) / 8; }
constexpr std::uint64_t RunLengthWorstCase(std::uint64_t width, std::uint64_t height) {
  return height * (width + 2 * ((width + 255) / 256) + 4);
}

// ---- Rows --------------------------------------------------------------------------------

struct Row {
  const char* Caption = nullptr;
  std::uint32_t Flags = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint16_t Pitch = 0;
  std::uint16_t Aux = 0;
  const char* Backdrop = nullptr;  // caption of the backdrop in the folder's backdrop list
  const char* PaletteFile = nullptr;
  Place PalettePlace = Place::Stated;
  std::uint32_t PaletteOffset = 0;  // with StepOn: the step
  const char* ImageFile = nullptr;
  Place ImagePlace = Place::Stated;
  std::uint32_t ImageOffset = 0;
  std::uint32_t ImageSize = kStandIn;
  ParamsKind Kind = ParamsKind::None;
  const TDirectParams* SharedDirect = nullptr;  // Direct: a shared record; null for an own one
  const TStripRec* Strips = nullptr;            // Strips: the shared strip list
  TDirectParams Direct{};                       // own TDirectParams (ImageSkip may be kStandIn)
  TTiledParams Tiled{};                         // own TTiledParams (MapOffset may be kStandIn; MapSize 0: by rule)
  PlaceRule Rule = PlaceRule::None;             // the rule of the row's kind of stored data
  SkipRange Skips{};                            // the stated range of its own ImageSkip
  bool InFileOrder = false;                     // the kind's entries lie in catalogue order in each file

  // The stored picture at a stated offset, with a stated size.
  constexpr Row At(std::uint32_t offset) const {
    Row row = *this;
    row.ImagePlace = Place::Stated;
    row.ImageOffset = offset;
    return row;
  }
  constexpr Row Size(std::uint32_t size) const {
    Row row = *this;
    row.ImageSize = size;
    return row;
  }
  constexpr Row Cells(std::uint32_t offset, std::uint32_t size) const { return At(offset).Size(size); }
  constexpr Row MapAt(std::uint32_t offset) const {
    Row row = *this;
    row.Tiled.MapOffset = offset;
    return row;
  }
  // The map read takes more bytes than the map needs.
  constexpr Row MapReads(std::uint32_t size) const {
    Row row = *this;
    row.Tiled.MapSize = size;
    return row;
  }
  constexpr Row Skip(std::uint32_t image_skip) const {
    Row row = *this;
    row.Direct.ImageSkip = image_skip;
    return row;
  }
  // Lies on a backdrop at (x, y), held in Pitch and Aux.
  constexpr Row On(const char* backdrop, std::uint16_t x, std::uint16_t y) const {
    Row row = *this;
    row.Backdrop = backdrop;
    row.Pitch = x;
    row.Aux = y;
    return row;
  }

  constexpr bool OwnDirect() const { return Kind == ParamsKind::Direct && SharedDirect == nullptr; }
  constexpr bool OwnTiled() const { return Kind == ParamsKind::Tiled; }
};

// A host-decoded 256-colour picture stored unpacked, palette and pixels in one file.
constexpr Row Unpacked(const char* caption, std::uint16_t width, std::uint16_t height, const char* file,
                       std::uint32_t palette, std::uint32_t pixels, std::uint32_t size) {
  Row row;
  row.Caption = caption;
  row.Flags = 0x0040;
  row.Width = width;
  row.Height = height;
  row.PaletteFile = file;
  row.PaletteOffset = palette;
  row.ImageFile = file;
  row.ImageOffset = pixels;
  row.ImageSize = size;
  return row;
}

// ---- The stand-in table's view (filled in by stand_ins.h) --------------------------------

enum class RoomId : std::uint8_t;

// A stretch of a game file that stand-in pieces share; see stand_ins.h.
struct Room {
  const char* File;     // null: a room of this kind in each file that uses it
  std::uint32_t Begin;  // the first free byte
  std::uint32_t End;    // the first byte of stated data behind the room; kOpen: nothing stated behind it
  std::uint32_t Gap;    // bytes left free behind each piece
};
inline constexpr std::uint32_t kOpen = 0;

struct StandInRow {
  std::string_view Folder;   // caption path below "ソラミツ"
  std::string_view Caption;
  RoomId Picture;            // room of the stored picture (pixels or cells)
  RoomId Map;                // room of the cell map, or RoomId::None
  bool Skip = false;         // ImageSkip by the skip rule
};

// ---- Resolving a folder's rows -----------------------------------------------------------

// Every number of one entry once rules and stand-ins have been applied.
struct Values {
  std::uint32_t PaletteOffset = 0;
  std::uint32_t ImageOffset = 0;
  std::uint32_t ImageSize = 0;
  std::uint32_t MapOffset = 0;
  std::uint32_t MapSize = 0;
  std::uint32_t ImageSkip = 0;
  int Backdrop = -1;       // position in the backdrop list
  PlacementRule Rule{};    // the row's rule, as PlacementRuleOf hands it out
  std::uint32_t Mask = 0;      // StandInField bits
  std::uint32_t Measured = 0;  // StandInField bits of the fields that this build carries measured
};

// Values measured in the game's files for one entry, compiled in by script/build --positions
// (the generated table MIROTEL_MEASURED_ROWS names).
struct MeasuredRow {
  std::string_view Folder;   // caption path below "ソラミツ"
  std::string_view Caption;
  std::uint32_t Mask;        // StandInField bits of the fields given
  std::uint32_t PaletteOffset, ImageOffset, ImageSize, MapOffset, ImageSkip;
};

template <std::size_t N>
struct Resolution {
  std::array<Values, N> Rows{};
  std::size_t StandInRows = 0;  // rows of the stand-in table that this folder used
};

// What a chained or stand-in piece of stored data needs: its decoded length (the skip and
// what the picture takes behind it, as reads.h has it) and the worst case of its code for it.
constexpr std::uint64_t DecodedBytes(const Row& row, const Values& values) {
  const NodeFlags bits{row.Flags};
  TCatalogNode node{};
  node.Flags = row.Flags;
  node.Width = row.Width;
  node.Height = row.Height;
  node.Pitch = row.Pitch;
  const std::uint64_t picture = PictureDecodedBytes(KindOf(node), bits, row.Width, row.Height, row.Pitch);
  return (bits.RunLength() ? 0 : values.ImageSkip) + picture;
}
constexpr std::uint64_t WorstCase(const Row& row, const Values& values) {
  const NodeFlags bits{row.Flags};
  if (bits.RunLength()) return RunLengthWorstCase(row.Width, row.Height);
  return LzssWorstCase(DecodedBytes(row, values));
}

}  // namespace mirotel::catalog
