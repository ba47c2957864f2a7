// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue records: the 44-byte node of the picture tree and its parameter records.
// Their byte layout is shared with the host (little-endian, 32-bit pointers on the
// real module); on 64-bit builds the same records simply carry wider pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/abi.h"

namespace mirotel {

struct TCatalogNode;

// TDirectParams: entries read by ReadDirectImage and ReadPitchedImage.
struct TDirectParams {
  std::uint32_t PaletteSize;
  std::uint32_t PaletteSkip;
  std::uint32_t ImageSkip;
};

// TTiledParams: entries read by ReadTiledImage.
struct TTiledParams {
  const char* MapFile;
  std::uint32_t MapOffset;
  std::uint32_t MapSize;
  std::uint32_t MapSkip;
  std::uint32_t PaletteSize;
  std::uint32_t PaletteSkip;
  std::uint32_t ImageSkip;
};

// One strip of a direct-colour strip picture; a strip list ends with an all-zero record.
struct TStripRec {
  std::uint16_t X;
  std::uint16_t Y;
  std::uint16_t Width;
  std::uint16_t Height;
};

// The Params cell of a node: one pointer, whose meaning depends on the node's kind.
// Constant tables initialise the member that the node's Flags call for, so a
// constant expression may read that member back.
union TNodeParams {
  const void* Raw;
  const TCatalogNode* Children;  // folders
  const TDirectParams* Direct;   // ReaderSlot 0 and 2 reader entries
  const TTiledParams* Tiled;     // ReaderSlot 1 entries
  const TStripRec* Strips;       // host-decoded direct-colour strip pictures

  constexpr TNodeParams() : Raw(nullptr) {}
  constexpr TNodeParams(std::nullptr_t) : Raw(nullptr) {}
  constexpr TNodeParams(const TCatalogNode* children) : Children(children) {}
  constexpr TNodeParams(const TDirectParams* direct) : Direct(direct) {}
  constexpr TNodeParams(const TTiledParams* tiled) : Tiled(tiled) {}
  constexpr TNodeParams(const TStripRec* strips) : Strips(strips) {}
};

inline constexpr std::uint32_t kFolderFlags = 0xFFFFFFFFu;

// Values of the PixelFormat field (Flags bits 5-7); 4 to 7 name no format.
inline constexpr unsigned kPixelFormat4Bit = 0;       // 4 bits per pixel, 16 colours
inline constexpr unsigned kPixelFormat8Bit128 = 1;    // 8 bits per pixel, 128 colours
inline constexpr unsigned kPixelFormat8Bit256 = 2;    // 8 bits per pixel, 256 colours
inline constexpr unsigned kPixelFormat15Bit = 3;      // direct colour: a 16-bit word of three 5-bit components
inline constexpr unsigned kPixelFormatLast = kPixelFormat15Bit;

// Values of the CellMode field (Flags bits 9-11); any other value draws no cells.
inline constexpr unsigned kCellMode8x8 = 1;    // 8x8-pixel cells
inline constexpr unsigned kCellMode16x16 = 3;  // 16x16-pixel cells, each of 2x2 cells of 8x8

// Bit fields of an entry's Flags.
struct NodeFlags {
  std::uint32_t Value;

  constexpr unsigned ReaderSlot() const { return Value & 0xFu; }
  constexpr bool PluginDecoded() const { return (Value >> 4) & 1u; }
  constexpr unsigned PixelFormat() const { return (Value >> 5) & 7u; }
  constexpr bool IntelOrder() const { return (Value >> 8) & 1u; }
  constexpr unsigned CellMode() const { return (Value >> 9) & 7u; }
  constexpr bool PalettePacked() const { return (Value >> 12) & 1u; }
  constexpr bool MapPacked() const { return (Value >> 13) & 1u; }
  constexpr bool RunLength() const { return (Value >> 14) & 1u; }
  constexpr bool SkipInUse() const { return (Value >> 15) & 1u; }  // bit 15
};

// TCatalogNode: a folder (Flags 0xFFFFFFFF) or a picture entry.
struct TCatalogNode {
  std::uint32_t Flags;
  std::uint16_t Width;
  std::uint16_t Height;
  std::uint16_t Pitch;
  std::uint16_t Aux;
  const TCatalogNode* Backdrop;
  const char* PaletteFile;
  std::uint32_t PaletteOffset;
  const char* ImageFile;
  std::uint32_t ImageOffset;
  std::uint32_t ImageSize;
  TNodeParams Params;
  const char* Caption;

  constexpr NodeFlags Bits() const { return NodeFlags{Flags}; }
  constexpr bool IsFolder() const { return Flags == kFolderFlags; }
  // A terminator's 44 bytes are all zero.
  constexpr bool IsTerminator() const {
    return Flags == 0 && Width == 0 && Height == 0 && Pitch == 0 && Aux == 0 && Backdrop == nullptr &&
           PaletteFile == nullptr && PaletteOffset == 0 && ImageFile == nullptr && ImageOffset == 0 &&
           ImageSize == 0 && Params.Raw == nullptr && Caption == nullptr;
  }
};

#if MIROTEL_32BIT_POINTERS
static_assert(sizeof(TDirectParams) == 12);
static_assert(sizeof(TTiledParams) == 28);
static_assert(offsetof(TTiledParams, MapOffset) == 4 && offsetof(TTiledParams, MapSize) == 8 &&
              offsetof(TTiledParams, MapSkip) == 12 && offsetof(TTiledParams, PaletteSize) == 16 &&
              offsetof(TTiledParams, PaletteSkip) == 20 && offsetof(TTiledParams, ImageSkip) == 24);
static_assert(sizeof(TStripRec) == 8);
static_assert(sizeof(TNodeParams) == 4);
static_assert(sizeof(TCatalogNode) == 44);
static_assert(offsetof(TCatalogNode, Width) == 4 && offsetof(TCatalogNode, Height) == 6 &&
              offsetof(TCatalogNode, Pitch) == 8 && offsetof(TCatalogNode, Aux) == 10 &&
              offsetof(TCatalogNode, Backdrop) == 12 && offsetof(TCatalogNode, PaletteFile) == 16 &&
              offsetof(TCatalogNode, PaletteOffset) == 20 && offsetof(TCatalogNode, ImageFile) == 24 &&
              offsetof(TCatalogNode, ImageOffset) == 28 && offsetof(TCatalogNode, ImageSize) == 32 &&
              offsetof(TCatalogNode, Params) == 36 && offsetof(TCatalogNode, Caption) == 40);
#endif

}  // namespace mirotel
