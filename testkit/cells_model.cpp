// SPDX-License-Identifier: GPL-3.0-or-later
#include "testkit/cells_model.h"

#include <algorithm>
#include <cstddef>

namespace mirotel::testkit {

// Finds, for each pixel of the picture's whole cells, the big-endian map word of its cell and
// copies the matching byte of `cells` into the bottom-up area. A pixel whose word or cell data is
// out of range is skipped: it stays zero in 8x8 mode, which clears the area first, and keeps its
// old value in 16x16 mode.
void PixelwiseComposeCells(std::span<std::uint8_t> area, std::span<const std::uint8_t> map,
                           std::span<const std::uint8_t> cells, const codec::CellPicture& picture) {
  const unsigned mode = picture.CellMode;
  if (picture.PixelFormat != 2 || (mode != codec::kCellMode8x8 && mode != codec::kCellMode16x16)) return;
  const std::size_t width = picture.Width, height = picture.Height;
  const std::size_t padded = (width + 3) & ~std::size_t{3};
  const std::size_t side = mode == codec::kCellMode8x8 ? 8 : 16;
  if (mode == codec::kCellMode8x8) std::fill(area.begin(), area.end(), 0);
  const std::size_t across = width / side, down = height / side;
  for (std::size_t y = 0; y < down * side; ++y) {
    for (std::size_t x = 0; x < across * side; ++x) {
      const std::size_t index = (y / side) * across + x / side;
      if (2 * index + 1 >= map.size()) continue;
      const unsigned word = map[2 * index] * 256u + map[2 * index + 1];
      std::size_t from;
      if (mode == codec::kCellMode8x8) {
        if ((word >> 1) * 64 + 64 > cells.size()) continue;
        from = (word >> 1) * 64 + (y % 8) * 8 + x % 8;
      } else {
        const std::size_t u = (word & 0x3FF) >> 1;
        if (u * 256 + 256 > cells.size()) continue;
        // Four 64-byte blocks make a cell, left to right, then down: x = 9, y = 3 reads byte 64 +
        // 24 + 1 = 89 of it.
        from = u * 256 + ((y % 16) / 8 * 2 + (x % 16) / 8) * 64 + (y % 8) * 8 + x % 8;
      }
      area[(height - 1 - y) * padded + x] = cells[from];
    }
  }
}

}  // namespace mirotel::testkit
