// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/data_check.h"

#include <algorithm>
#include <span>
#include <vector>

#include "catalog/reads.h"
#include "codec/lzss.h"
#include "survey/checks.h"

namespace mirotel::survey {

bool RunLengthLooksRight(const RunLengthTrace& t, const TCatalogNode& n, std::string& why) {
  if (!t.Complete) {
    why = "the code closes " + std::to_string(t.Rows) + " of " + std::to_string(n.Height) + " rows";
    return false;
  }
  if (t.Overlong) {
    why = std::to_string(t.Overlong) + " rows run past the width";
    return false;
  }
  // Commands that write nothing may pad a picture's code, but a picture is not made of them.
  if (t.Idle * 8 > t.Commands) {
    why = std::to_string(t.Idle) + " of " + std::to_string(t.Commands) + " commands write nothing";
    return false;
  }
  const PictureCheck p = CheckPicture(t.Pixels, n.Width, n.Height);
  if (!p.Passed) {
    why = "no picture: " + p.Text();
    return false;
  }
  why = std::to_string(t.Rows) + " rows closed by " + std::to_string(t.Commands) + " commands, " +
        std::to_string(t.Idle) + " writing nothing; " + p.Text();
  return true;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stored bytes [offset, offset + size) of a file, or nullopt with `why` set.
std::optional<std::span<const std::uint8_t>> Stored(GameFiles& files, const char* name, std::uint64_t offset,
                                                    std::uint64_t size, const char* what, std::string& why) {
  const std::vector<std::uint8_t>* file = name ? files.Get(name) : nullptr;
  if (!file) {
    why = std::string(what) + ": " + (name ? std::string(name) + " cannot be read" : "no file");
    return std::nullopt;
  }
  if (offset > file->size() || size > file->size() - offset) {
    why = std::string(what) + ": " + Hex(offset) + " + " + Hex(size) + " lies past the end of " + name;
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(file->data() + offset, static_cast<std::size_t>(size));
}

// Stored bytes as the readers take them: unpacked as they are, or LZSS-unpacked behind a skip
// into `want` bytes (zero behind what the stream holds).
std::optional<Bytes> Data(GameFiles& files, const char* name, std::uint64_t offset, std::uint64_t size, bool packed,
                          std::uint32_t skip, std::size_t want, const char* what, std::string& why) {
  const auto stored = Stored(files, name, offset, packed ? size : std::max<std::uint64_t>(size, want), what, why);
  if (!stored) return std::nullopt;
  Bytes out(want);
  if (packed) {
    codec::LzssExpand(out, *stored, static_cast<std::int32_t>(skip));
  } else {
    std::copy_n(stored->begin(), want, out.begin());
  }
  return out;
}

// Cells laid by their map into rows, one byte per pixel; false where the map names cells
// that the cell data does not hold.
bool Compose(const TCatalogNode& n, std::span<const std::uint8_t> map, std::span<const std::uint8_t> cells, Bytes& rows,
             std::string& why) {
  const bool big = n.Bits().CellMode() == 3;
  const unsigned size = big ? 16 : 8;
  const std::size_t across = n.Width / size, down = n.Height / size;
  rows.assign(std::size_t{n.Width} * n.Height, 0);
  std::size_t outside = 0;
  for (std::size_t i = 0; i < down; ++i) {
    for (std::size_t j = 0; j < across; ++j) {
      const std::size_t at = 2 * (i * across + j);
      if (at + 1 >= map.size()) return why = "the map is shorter than the picture's cells", false;
      const unsigned w = (map[at] << 8) | map[at + 1];
      const std::size_t first = big ? 4u * ((w & 0x3FFu) >> 1) : (w >> 1);
      for (unsigned q = 0; q < (big ? 4u : 1u); ++q) {
        const std::size_t cell = 64 * (first + q);
        if (cell + 64 > cells.size()) {
          ++outside;
          continue;
        }
        const std::size_t y0 = i * size + (q / 2) * 8, x0 = j * size + (q % 2) * 8;
        for (unsigned k = 0; k < 8; ++k)
          std::copy_n(cells.data() + cell + 8 * k, 8, rows.data() + (y0 + k) * n.Width + x0);
      }
    }
  }
  if (outside) return why = "the map names " + std::to_string(outside) + " cells beyond the cell data", false;
  return true;
}

}  // namespace

DataCheck CheckEntryData(const TCatalogNode& n, GameFiles& files) {
  DataCheck c;
  const NodeFlags bits = n.Bits();
  if (bits.PixelFormat() != kPixelFormat8Bit256) {
    c.Why = "direct-colour pictures are not checked";
    return c;
  }
  // Too few pixels to tell a picture from other bytes.
  constexpr unsigned kSmallest = 32;
  if (n.Width < kSmallest || n.Height < kSmallest) {
    c.Why = "too small a picture to judge";
    return c;
  }
  c.Checked = true;
  const std::size_t area = std::size_t{n.Width} * n.Height;
  using catalog::EntryKind;
  const EntryKind kind = catalog::KindOf(n);
  // One stream of rows (by the plug-in or stored), palette, map and cells, or rows a pitch apart.
  const bool rows_kind = kind == EntryKind::Direct || kind == EntryKind::HostUnpacked;
  const bool cells_kind = kind == EntryKind::Tiled || kind == EntryKind::HostTiled;
  const bool pitched_kind = kind == EntryKind::Pitched || kind == EntryKind::HostStrips;
  const TDirectParams* direct = kind == EntryKind::Direct || kind == EntryKind::Pitched ? n.Params.Direct : nullptr;
  const TTiledParams* tiled = cells_kind ? n.Params.Tiled : nullptr;

  // The palette.
  std::string why;
  const bool palette_packed = bits.PalettePacked();
  const std::uint64_t palette_size = direct ? direct->PaletteSize : tiled ? tiled->PaletteSize : catalog::kPaletteBytes;
  const std::uint32_t palette_skip = direct ? direct->PaletteSkip : tiled ? tiled->PaletteSkip : 0;
  const auto palette = Data(files, n.PaletteFile, n.PaletteOffset, palette_packed ? palette_size : catalog::kPaletteBytes, palette_packed,
                            palette_skip, catalog::kPaletteBytes, "palette", why);
  if (!palette) return c.Why = why, c;
  // Any 256 colour words make a palette: a game's palettes need not be ramps of colour, so
  // their colours are said but judge nothing; the pixels below do.
  const PaletteCheck colours = CheckPalette(*palette, bits.IntelOrder());

  // The pixels.
  Bytes rows;
  std::size_t pitch = n.Width;
  if (rows_kind && bits.RunLength()) {
    const auto stored = Stored(files, n.ImageFile, n.ImageOffset, n.ImageSize, "pixels", why);
    if (!stored) return c.Why = why, c;
    RunLengthTrace t;
    TraceRunLength(*stored, n.Width, n.Height, t);
    c.Looks = RunLengthLooksRight(t, n, why);
    c.Why = "colours " + colours.Text() + "; " + why;
    return c;
  }
  if (cells_kind && tiled) {
    const auto cells = Data(files, n.ImageFile, n.ImageOffset, n.ImageSize, bits.PluginDecoded(), tiled->ImageSkip,
                            bits.PluginDecoded() ? area : std::min<std::uint64_t>(n.ImageSize, area * 4), "cells", why);
    if (!cells) return c.Why = why, c;
    const std::size_t map_bytes = 2 * (n.Width / 8) * (n.Height / 8);
    const bool map_packed = bits.MapPacked() && bits.PluginDecoded();
    const auto map = Data(files, tiled->MapFile, tiled->MapOffset, map_packed ? tiled->MapSize : std::max<std::size_t>(tiled->MapSize, 0),
                          map_packed, tiled->MapSkip, map_bytes, "map", why);
    if (!map) return c.Why = why, c;
    if (!Compose(n, *map, *cells, rows, why)) return c.Why = why, c;
  } else if (rows_kind || pitched_kind) {
    const bool packed = bits.PluginDecoded();
    const std::uint32_t skip = direct ? direct->ImageSkip : 0;
    if (pitched_kind) pitch = n.Pitch;
    const std::size_t want = (n.Height - 1) * pitch + n.Width;
    const auto data = Data(files, n.ImageFile, n.ImageOffset, n.ImageSize, packed, skip, want, "pixels", why);
    if (!data) return c.Why = why, c;
    rows = std::move(*data);
  } else {
    c.Checked = false;
    c.Why = "no check for this kind of entry";
    return c;
  }
  const PictureCheck picture = CheckPicture(rows, n.Width, n.Height, pitch);
  c.Looks = picture.Passed;
  c.Why = "colours " + colours.Text() + "; " + (picture.Passed ? "" : "no picture: ") + picture.Text();
  return c;
}

}  // namespace mirotel::survey
