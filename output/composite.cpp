// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/composite.h"

#include <span>

#include "readers/bitmap_block.h"

namespace mirotel::host {

// Paints the backdrop first and the picture over it, both converted to 24 bits pixel by pixel. The
// result has the backdrop's size, and neither input is changed.
Picture Composite(const Picture& backdrop, const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t width = backdrop.Layout.Width, height = backdrop.Layout.Rows;
  Picture out;
  // The 24-bit layout of the readers (PixelFormat 3) for the backdrop's size.
  out.Layout = *readers::LayoutFor(3, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  // Zero fill also settles the row padding, which no later step writes.
  out.Block.assign(out.Layout.Size, 0);
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(out.Block.data(), kInfoHeaderSize), out.Layout);

  // The colour of pixel (px, row) of a picture, or nothing where it is transparent.
  auto colour_at = [](const Picture& p, std::uint64_t px, const std::uint8_t* row, bool transparent_zero,
                      Bgr& colour) {
    switch (p.Layout.BitsPerPixel) {
      case 24:
        colour = {row[3 * px], row[3 * px + 1], row[3 * px + 2]};
        return true;
      case 8: {
        const std::uint8_t index = row[px];
        if (transparent_zero && index == 0) return false;
        colour = p.Colour(index);
        return true;
      }
      case 4: {
        // Two pixels share a byte, the left one in the high half: pixel 5 is the low half of byte
        // 2.
        const std::uint8_t index = (px & 1) ? (row[px / 2] & 0x0F) : (row[px / 2] >> 4);
        if (transparent_zero && index == 0) return false;
        colour = p.Colour(index);
        return true;
      }
      default:
        // Pixels of any other depth are skipped, leaving what the output already holds.
        return false;
    }
  };
  auto put = [&](std::uint64_t px, std::uint64_t py, Bgr c) { StorePixel(out.Row(py) + 3 * px, c); };
  for (std::uint64_t py = 0; py < height; ++py) {
    const std::uint8_t* row = backdrop.Row(py);
    for (std::uint64_t px = 0; px < width; ++px) {
      Bgr c{};
      // Transparency is off here, so index 0 of the backdrop is painted in its table colour.
      if (colour_at(backdrop, px, row, false, c)) put(px, py, c);
    }
  }
  for (std::uint64_t py = 0; py < picture.Layout.Rows; ++py) {
    // Clips at the bottom edge: with height 480 and y 470 only ten rows are drawn. The 64-bit sum
    // cannot wrap for a large y.
    if (std::uint64_t{y} + py >= height) break;
    const std::uint8_t* row = picture.Row(py);
    for (std::uint64_t px = 0; px < picture.Layout.Width; ++px) {
      if (std::uint64_t{x} + px >= width) break;
      Bgr c{};
      if (colour_at(picture, px, row, true, c)) put(x + px, y + py, c);
    }
  }
  return out;
}

}  // namespace mirotel::host
