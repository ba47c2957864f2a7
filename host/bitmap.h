// The packed device-independent bitmap that a picture becomes: its layout for a node, and a
// decoded picture held by the host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "abi/catalog_records.h"
#include "readers/colour.h"

namespace mirotel::host {

inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kFileHeaderSize = 14;

// Where things lie in the block of a picture, by its pixel format: the readers' block rules
// (4-byte aligned rows for every format), seen the way the host uses them.
struct BlockLayout {
  unsigned PixelFormat = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint16_t BitCount = 0;      // 4, 8 or 24
  std::uint32_t TableEntries = 0;  // colour-table entries held: 16, 256 or 0
  std::uint32_t PixelOffset = 0;   // 104, 1064 or 40
  std::uint32_t RowStride = 0;     // bytes from one stored row to the next
  std::uint64_t BlockSize = 0;     // whole block
  std::uint64_t AlignedImageSize = 0;  // rows times height, as the header states it
};

// Padded width: Width rounded up to a multiple of 4.
constexpr std::uint32_t PaddedWidth(std::uint32_t width) { return (width + 3u) & ~3u; }

// The layout of a picture's block; nullopt for pixel formats 4 to 7.
std::optional<BlockLayout> LayoutFor(unsigned pixel_format, std::uint32_t width, std::uint32_t height);
inline std::optional<BlockLayout> LayoutFor(const TCatalogNode& node) {
  return LayoutFor(node.Bits().PixelFormat(), node.Width, node.Height);
}

// Writes the 40-byte information header of `layout` into header[0..39].
void WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize> header, const BlockLayout& layout);

// Colours follow the readers' expansion of 15-bit words, so host-decoded pictures and the
// plug-in's agree to the byte.
using Bgr = readers::Pixel24;
using readers::ExpandColour;
using readers::ScaleChannel;
constexpr std::uint16_t ColourWord(const std::uint8_t* p, bool intel_order) {
  return readers::ReadColourWord(p, intel_order);
}

// A decoded picture: the packed bitmap exactly as a reader or the host's decoder made it,
// with the layout it follows.
struct Picture {
  std::vector<std::uint8_t> Block;
  BlockLayout Layout;

  // Start of picture row y (0 = top).
  const std::uint8_t* Row(std::uint32_t y) const {
    return Block.data() + Layout.PixelOffset + std::uint64_t{Layout.Height - 1 - y} * Layout.RowStride;
  }
  // Colour-table entry i as blue, green, red.
  Bgr Colour(std::uint32_t i) const {
    const std::uint8_t* p = Block.data() + kInfoHeaderSize + 4u * i;
    return {p[0], p[1], p[2]};
  }
};

}  // namespace mirotel::host
