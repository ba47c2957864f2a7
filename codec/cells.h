// SPDX-License-Identifier: GPL-3.0-or-later
// Cell composer: lays 8x8 or 16x16 character cells out by a map of big-endian words into
// the bottom-up 8-bit pixel area of a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirotel::codec {

inline constexpr unsigned kCellMode8x8 = 1;
inline constexpr unsigned kCellMode16x16 = 3;

// What the composer needs to know of a picture.
struct CellPicture {
  unsigned PixelFormat;  // cells are drawn for 2 (8 bits, 256 colours) only
  unsigned CellMode;     // 1: 8x8 cells; 3: 16x16 cells; anything else draws nothing
  std::uint16_t Width;
  std::uint16_t Height;
};

// destination: the pixel area, Height rows of (Width + 3) & ~3 bytes, bottom-up.
// A position whose map word is missing from `map` or names a cell beyond `cells` is left
// untouched; nothing is written outside destination.
void ComposeCells(std::span<std::uint8_t> destination, std::span<const std::uint8_t> map,
                  std::span<const std::uint8_t> cells, const CellPicture& picture) noexcept;

}  // namespace mirotel::codec
