// SPDX-License-Identifier: GPL-3.0-or-later
// The packed device-independent bitmap that a picture becomes: its layout for a node, and a
// decoded picture held by the host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "abi/catalog_records.h"
#include "readers/bitmap_block.h"
#include "readers/colour.h"

namespace mirotel::host {

inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kFileHeaderSize = 14;

// Where things lie in the block of a picture: the readers' layout, for the host's pictures
// as for the readers' (4-byte aligned rows for every format, rows bottom-up).
using readers::BlockLayout;

// The layout of a node's block; nullopt for pixel formats 4 to 7.
inline std::optional<BlockLayout> LayoutFor(const TCatalogNode& node) {
  return readers::LayoutFor(node.Bits().PixelFormat(), node.Width, node.Height);
}

// Writes the 40-byte information header of `layout` into header[0..39].
void WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize> header, const BlockLayout& layout);

// Colours follow the readers' expansion of 15-bit words, so host-decoded pictures and the
// plug-in's agree to the byte.
using Bgr = readers::Pixel24;
using readers::ExpandColour;
using readers::ScaleChannel;
using readers::StorePixel;
constexpr std::uint16_t ColourWord(const std::uint8_t* p, bool intel_order) {
  return readers::ReadColourWord(p, intel_order);
}

// A decoded picture: the packed bitmap exactly as a reader or the host's decoder made it,
// with the layout it follows.
struct Picture {
  std::vector<std::uint8_t> Block;
  BlockLayout Layout;

  // Start of picture row y (0 = top).
  const std::uint8_t* Row(std::uint64_t y) const { return Block.data() + Layout.RowOffset(y); }
  std::uint8_t* Row(std::uint64_t y) { return Block.data() + Layout.RowOffset(y); }
  // Colour-table entry i as blue, green, red.
  Bgr Colour(std::uint32_t i) const {
    const std::uint8_t* p = Block.data() + kInfoHeaderSize + 4u * i;
    return {p[0], p[1], p[2]};
  }
};

}  // namespace mirotel::host
