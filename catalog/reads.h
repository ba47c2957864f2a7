// SPDX-License-Identifier: GPL-3.0-or-later
// What each kind of picture entry reads and yields, written once.
//
// Opening an entry reads up to three pieces of stored data: a palette, a cell map, and the
// picture itself (whole rows of pixels, or character cells). For each piece this says from
// where (file, offset), how many stored bytes, how they are coded (stored as they are, LZSS
// with a skip, or the run-length code), how many decoded bytes the picture takes from the
// piece behind the skip, and how large the buffer is that the piece is read or decoded into
// (whatever a stream yields beyond that buffer is dropped).
//
// The readers take their working buffers' sizes from here (DirectReaderBuffers,
// TiledReaderBuffers, PitchedReaderBuffers; each reader keeps its own list of steps); the
// catalogue's compile-time checks take the stored stretches and skips; the host takes the
// kind of an entry for its own decoders and the stretches for `verify`; the sample game takes
// what each stream must yield and what its reader keeps.
//
// Everything here is a constant expression over the node alone; nothing reads game data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "abi/catalog_records.h"

namespace mirotel::catalog {

// ---- Kinds -----------------------------------------------------------------------------------

enum class EntryKind : std::uint8_t {
  None,          // a folder, a terminator, or Flags that name neither a reader nor a host decoder
  Direct,        // ReadDirectImage: one stream of whole rows, LZSS-packed or run-length coded
  Tiled,         // ReadTiledImage: palette, map and cells, each read and unpacked where packed
  Pitched,       // ReadPitchedImage: one LZSS stream of source rows Pitch bytes apart
  HostUnpacked,  // the host: colour words converted from the file, Width x Height bytes stored
  HostTiled,     // the host: palette, map and cells, all stored unpacked
  HostStrips,    // the host: 15-bit colour words, strip after strip of the strip list
};

// The kind by Flags alone (PluginDecoded and ReaderSlot). Whether the entry also carries the
// record and the pixel format its kind needs is checked where it is opened.
constexpr EntryKind KindOf(const TCatalogNode& node) {
  if (node.IsFolder() || node.IsTerminator()) return EntryKind::None;
  const NodeFlags bits = node.Bits();
  switch (bits.ReaderSlot()) {
    case 0: return bits.PluginDecoded() ? EntryKind::Direct : EntryKind::HostUnpacked;
    case 1: return bits.PluginDecoded() ? EntryKind::Tiled : EntryKind::HostTiled;
    case 2: return bits.PluginDecoded() ? EntryKind::Pitched : EntryKind::HostStrips;
    default: return EntryKind::None;
  }
}

constexpr bool ReaderDecoded(EntryKind kind) {
  return kind == EntryKind::Direct || kind == EntryKind::Tiled || kind == EntryKind::Pitched;
}

// ---- Sizes the readers share -------------------------------------------------------------------

// A palette handed to ConvertPalette as a buffer brings 256 colour words.
inline constexpr std::uint64_t kPaletteWords = 256;
inline constexpr std::uint64_t kPaletteBytes = 2 * kPaletteWords;
// The buffer a packed palette is unpacked into.
inline constexpr std::uint64_t kPaletteBufferSize = 1024;

// Colour words the host converts from the file for a direct entry whose palette is not
// packed, by PixelFormat 0, 1, 2 (16, 128, 256); 0 for the others, which have no table.
constexpr std::uint64_t ConvertedColours(unsigned pixel_format) {
  switch (pixel_format) {
    case kPixelFormat4Bit: return 16;
    case kPixelFormat8Bit128: return 128;
    case kPixelFormat8Bit256: return 256;
    default: return 0;
  }
}

// Decoded bytes of one picture row as a direct stream holds it: Width / 2 at 4 bits, Width at
// 8 bits, 2 x Width (15-bit colour words) for PixelFormat 3.
constexpr std::uint64_t StreamRowBytes(unsigned pixel_format, std::uint64_t width) {
  switch (pixel_format) {
    case kPixelFormat4Bit: return width / 2;
    case kPixelFormat15Bit: return 2 * width;
    default: return width;
  }
}

// Words of a tiled entry's cell map: one per 8x8 cell (CellMode 1) or 16x16 cell (CellMode 3);
// none for other modes, which draw nothing.
constexpr std::uint64_t MapWords(unsigned cell_mode, std::uint64_t width, std::uint64_t height) {
  if (cell_mode == kCellMode8x8) return (width / 8) * (height / 8);
  if (cell_mode == kCellMode16x16) return (width / 16) * (height / 16);
  return 0;
}

// The buffers one reader call obtains for the pieces it decodes, in bytes; 0 where the reader
// obtains none for that piece.
struct ReaderBuffers {
  std::uint64_t Palette = 0;  // the palette as it is converted: unpacked into, or read into
  std::uint64_t Map = 0;      // tiled: the cell map, unpacked into or read into
  std::uint64_t Image = 0;    // the decoded pixels or cells
};

// ReadDirectImage. A packed palette is unpacked into 1024 bytes (an unpacked one is converted
// by the host from the file). The decode buffer is the picture's bytes with room behind them:
// + 104 + 1024 at 4 bits, + 1064 + 1024 at 8 bits, + 40 + 1024 for 15-bit colour words.
constexpr ReaderBuffers DirectReaderBuffers(const TCatalogNode& node) {
  const NodeFlags bits = node.Bits();
  const std::uint64_t w = node.Width, h = node.Height;
  ReaderBuffers buffers;
  if (bits.PalettePacked()) buffers.Palette = kPaletteBufferSize;
  switch (bits.PixelFormat()) {
    case kPixelFormat4Bit: buffers.Image = w * h / 2 + 104 + 1024; break;
    case kPixelFormat15Bit: buffers.Image = 2 * w * h + 40 + 1024; break;
    default: buffers.Image = w * h + 1064 + 1024; break;
  }
  return buffers;
}

// The palette buffer of the tiled and pitched readers: a packed palette is unpacked into 1024
// bytes; an unpacked one is read into a buffer of PaletteSize bytes and at least 512, so 256
// colour words can always be converted from it.
constexpr std::uint64_t ReadPaletteBuffer(bool packed, std::uint32_t palette_size) {
  return packed ? kPaletteBufferSize : std::max<std::uint64_t>(palette_size, kPaletteBytes);
}

// ReadTiledImage. The palette and the map are sized from its TTiledParams (0 without one). The map: MapSize bytes read, or where packed one
// big-endian word per cell with 512 bytes behind it (an 8x8 map takes a word for each 8x8 cell;
// a 16x16 map, and any other mode, is sized as the 16x16 maps of the game's menus are). The
// cells: Width x Height bytes.
constexpr ReaderBuffers TiledReaderBuffers(const TCatalogNode& node) {
  const NodeFlags bits = node.Bits();
  const std::uint64_t w = node.Width, h = node.Height;
  const TTiledParams* params = node.Params.Tiled;
  ReaderBuffers buffers;
  buffers.Image = w * h;
  if (!params) return buffers;
  buffers.Palette = ReadPaletteBuffer(bits.PalettePacked(), params->PaletteSize);
  if (!bits.MapPacked()) {
    buffers.Map = params->MapSize;
  } else if (bits.CellMode() == kCellMode8x8) {
    buffers.Map = 2 * (w / 8) * (h / 8) + 512;
  } else {
    buffers.Map = 2 * (w * h / 256) + 512;
  }
  return buffers;
}

// ReadPitchedImage. The palette is sized from its TDirectParams (0 without one). The decode buffer holds Height source rows of
// Pitch bytes and 8192 bytes behind the last for what runs past it.
constexpr ReaderBuffers PitchedReaderBuffers(const TCatalogNode& node) {
  ReaderBuffers buffers;
  if (const TDirectParams* params = node.Params.Direct)
    buffers.Palette = ReadPaletteBuffer(node.Bits().PalettePacked(), params->PaletteSize);
  buffers.Image = std::uint64_t{node.Pitch} * node.Height + 8192;
  return buffers;
}

// ---- Pieces ----------------------------------------------------------------------------------

enum class PieceKind : std::uint8_t { Palette, Map, Cells, Pixels };

constexpr std::string_view PieceName(PieceKind kind) {
  switch (kind) {
    case PieceKind::Palette: return "palette";
    case PieceKind::Map: return "map";
    case PieceKind::Cells: return "cells";
    case PieceKind::Pixels: return "pixels";
  }
  return "";
}

enum class Coding : std::uint8_t {
  Stored,     // the bytes are used as they are stored
  Lzss,       // LZSS, Skip decoded bytes dropped in front
  RunLength,  // the run-length code over byte pairs
};

// Who reads a piece's stored bytes.
enum class ReadBy : std::uint8_t {
  Reader,       // the plug-in's reader, through CGVwReadFile
  HostPalette,  // the host's ConvertPalette, handed the node: 2 bytes per colour it converts
  Host,         // the host's own decoder
};

struct Piece {
  PieceKind What = PieceKind::Pixels;
  ReadBy By = ReadBy::Reader;
  const char* File = nullptr;
  std::uint32_t Offset = 0;
  std::uint64_t Stored = 0;   // bytes of stored data from Offset on, as the entry states them
  std::uint64_t Read = 0;     // of these, the bytes read (fewer only where the host takes a part)
  Coding Code = Coding::Stored;
  std::uint32_t Skip = 0;     // Lzss only
  std::uint64_t Decoded = 0;  // bytes the picture takes from the piece, behind the skip
  std::uint64_t Buffer = 0;   // the reader's buffer for the piece (ReaderBuffers); 0 when read by the host
};

// The most pieces an entry reads: a palette, a map and cells.
inline constexpr std::size_t kMostPieces = 3;

// The pieces an entry reads, in the order its reader or decoder reads them.
struct EntryReads {
  EntryKind Kind = EntryKind::None;
  std::array<Piece, kMostPieces> Pieces{};
  std::size_t Count = 0;

  // The pieces and the piece of a kind point into this record: not to be asked of a temporary
  // (`for (const Piece& p : ReadsOf(node).All())` would outlive it).
  constexpr std::span<const Piece> All() const& { return std::span<const Piece>(Pieces.data(), Count); }
  std::span<const Piece> All() const&& = delete;
  // The piece of that kind, or null.
  const Piece* Find(PieceKind what) const&& = delete;
  constexpr const Piece* Find(PieceKind what) const& {
    for (std::size_t i = 0; i < Count; ++i) {
      if (Pieces[i].What == what) return &Pieces[i];
    }
    return nullptr;
  }
  // Whether the entry's reader drops leading decoded bytes of some piece (the rule of Flags bit 15).
  constexpr bool SkipsBytes() const {
    for (const Piece& piece : All()) {
      if (piece.Code == Coding::Lzss && piece.Skip != 0) return true;
    }
    return false;
  }
  constexpr void Add(const Piece& piece) { Pieces[Count++] = piece; }
};

// Decoded bytes of an entry's picture piece (pixels or cells), behind its skip, from the Flags
// and the picture's size alone: whole stream rows for a direct entry, Width x Height cells for
// a tiled one (at most; the map names which), Height source rows of Pitch bytes for a pitched
// one, Width x Height bytes for the host's unpacked and tiled pictures, two bytes a pixel for
// strips.
constexpr std::uint64_t PictureDecodedBytes(EntryKind kind, NodeFlags bits, std::uint64_t width, std::uint64_t height,
                                            std::uint64_t pitch) {
  switch (kind) {
    case EntryKind::Direct: return StreamRowBytes(bits.PixelFormat(), width) * height;
    case EntryKind::Pitched: return pitch * height;
    case EntryKind::HostStrips: return 2 * width * height;
    case EntryKind::Tiled:
    case EntryKind::HostUnpacked:
    case EntryKind::HostTiled: return width * height;
    case EntryKind::None: break;
  }
  return 0;
}

// The pieces that opening `node` reads, as its reader or the host's decoder reads them, on
// the way to a picture: a reader that refuses the entry (a pixel format it has no layout for,
// say) stops before it reads anything. Pieces whose place lies in a parameter record the node
// does not carry are left out; pieces that name no file or no bytes are kept as they are.
constexpr EntryReads ReadsOf(const TCatalogNode& node) {
  EntryReads reads;
  reads.Kind = KindOf(node);
  const NodeFlags bits = node.Bits();
  const unsigned format = bits.PixelFormat();
  const std::uint64_t picture = PictureDecodedBytes(reads.Kind, bits, node.Width, node.Height, node.Pitch);
  auto read_palette = [&](std::uint32_t size, std::uint32_t skip, std::uint64_t buffer) {
    const bool packed = bits.PalettePacked();
    reads.Add({PieceKind::Palette, ReadBy::Reader, node.PaletteFile, node.PaletteOffset, size, size,
               packed ? Coding::Lzss : Coding::Stored, packed ? skip : 0, kPaletteBytes, buffer});
  };
  switch (reads.Kind) {
    case EntryKind::Direct: {
      const TDirectParams* params = node.Params.Direct;
      const ReaderBuffers buffers = DirectReaderBuffers(node);
      if (bits.PalettePacked()) {
        // Read and unpacked for every format; a 15-bit picture has no table to convert it into.
        if (params) read_palette(params->PaletteSize, params->PaletteSkip, buffers.Palette);
      } else if (const std::uint64_t colours = ConvertedColours(format); colours != 0) {
        reads.Add({PieceKind::Palette, ReadBy::HostPalette, node.PaletteFile, node.PaletteOffset, 2 * colours,
                   2 * colours, Coding::Stored, 0, 2 * colours, 0});
      }
      const bool run_length = bits.RunLength();
      reads.Add({PieceKind::Pixels, ReadBy::Reader, node.ImageFile, node.ImageOffset, node.ImageSize, node.ImageSize,
                 run_length ? Coding::RunLength : Coding::Lzss, run_length || !params ? 0 : params->ImageSkip, picture,
                 buffers.Image});
      break;
    }
    case EntryKind::Tiled: {
      const TTiledParams* params = node.Params.Tiled;
      const ReaderBuffers buffers = TiledReaderBuffers(node);
      if (params) {
        read_palette(params->PaletteSize, params->PaletteSkip, buffers.Palette);
        const bool packed = bits.MapPacked();
        reads.Add({PieceKind::Map, ReadBy::Reader, params->MapFile, params->MapOffset, params->MapSize, params->MapSize,
                   packed ? Coding::Lzss : Coding::Stored, packed ? params->MapSkip : 0,
                   2 * MapWords(bits.CellMode(), node.Width, node.Height), buffers.Map});
      }
      reads.Add({PieceKind::Cells, ReadBy::Reader, node.ImageFile, node.ImageOffset, node.ImageSize, node.ImageSize,
                 Coding::Lzss,
                 params ? params->ImageSkip : 0, picture, buffers.Image});
      break;
    }
    case EntryKind::Pitched: {
      const TDirectParams* params = node.Params.Direct;
      const ReaderBuffers buffers = PitchedReaderBuffers(node);
      // Always read and converted, whatever the format.
      if (params) read_palette(params->PaletteSize, params->PaletteSkip, buffers.Palette);
      reads.Add({PieceKind::Pixels, ReadBy::Reader, node.ImageFile, node.ImageOffset, node.ImageSize, node.ImageSize,
                 Coding::Lzss, params ? params->ImageSkip : 0, picture, buffers.Image});
      break;
    }
    case EntryKind::HostUnpacked: {
      // Colour words converted from the file where the entry names one; then the rows, top
      // first, as far as ImageSize holds them.
      if (node.PaletteFile) {
        const std::uint64_t colours = format == kPixelFormat8Bit128 ? 128 : 256;
        reads.Add({PieceKind::Palette, ReadBy::HostPalette, node.PaletteFile, node.PaletteOffset, 2 * colours,
                   2 * colours, Coding::Stored, 0, 2 * colours, 0});
      }
      const std::uint64_t read = std::min<std::uint64_t>(node.ImageSize, picture);
      reads.Add({PieceKind::Pixels, ReadBy::Host, node.ImageFile, node.ImageOffset, node.ImageSize, read,
                 Coding::Stored, 0, read, 0});
      break;
    }
    case EntryKind::HostTiled: {
      const TTiledParams* params = node.Params.Tiled;
      if (params) {
        // Colour words beyond PaletteSize (up to 256) stay 0; words beyond 256 are not read.
        if (node.PaletteFile && params->PaletteSize > 0) {
          const std::uint64_t read = std::min<std::uint64_t>(params->PaletteSize, kPaletteBytes);
          reads.Add({PieceKind::Palette, ReadBy::Host, node.PaletteFile, node.PaletteOffset, params->PaletteSize, read,
                     Coding::Stored, 0, read, 0});
        }
        reads.Add({PieceKind::Map, ReadBy::Host, params->MapFile, params->MapOffset, params->MapSize, params->MapSize,
                   Coding::Stored, 0,
                   2 * MapWords(bits.CellMode(), node.Width, node.Height), 0});
      }
      reads.Add({PieceKind::Cells, ReadBy::Host, node.ImageFile, node.ImageOffset, node.ImageSize, node.ImageSize,
                 Coding::Stored, 0, picture, 0});
      break;
    }
    case EntryKind::HostStrips:
      reads.Add({PieceKind::Pixels, ReadBy::Host, node.ImageFile, node.ImageOffset, node.ImageSize, node.ImageSize,
                 Coding::Stored, 0, picture, 0});
      break;
    case EntryKind::None:
      break;
  }
  return reads;
}

}  // namespace mirotel::catalog
