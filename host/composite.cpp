/*
 * Draws one picture over another and returns a new 24-bit bitmap the size of the backdrop. The
 * layout and header are set first, then the backdrop is copied pixel by pixel, then the picture on
 * top, so the order of the two passes decides what is seen. Both passes share one colour lookup
 * and one pixel writer.
 */
#include "host/composite.h"

#include <span>

namespace mirotel::host {

Picture Composite(const Picture& backdrop, const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t width = backdrop.Layout.Width, height = backdrop.Layout.Height;
  Picture out;
  BlockLayout& layout = out.Layout;
  layout.PixelFormat = 3;
  layout.Width = width;
  layout.Height = height;
  layout.BitCount = 24;
  layout.TableEntries = 0;
  layout.PixelOffset = kInfoHeaderSize;
  // Rows are padded to 4 bytes: width 5 gives 15, stored as 16.
  layout.RowStride = static_cast<std::uint32_t>((std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3});
  layout.AlignedImageSize = std::uint64_t{layout.RowStride} * height;
  layout.BlockSize = kInfoHeaderSize + layout.AlignedImageSize;
  // Zero filling also sets the row padding, which no later step writes.
  out.Block.assign(layout.BlockSize, 0);
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(out.Block.data(), kInfoHeaderSize), layout);

  // The colour of pixel (px, row) of a picture, or nothing where it is transparent.
  auto colour_at = [](const Picture& p, std::uint32_t px, const std::uint8_t* row, bool transparent_zero,
                      Bgr& colour) {
    switch (p.Layout.BitCount) {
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
        // Two pixels share a byte, the left in the high half: px 5 is the low half of row[2].
        const std::uint8_t index = (px & 1) ? (row[px / 2] & 0x0F) : (row[px / 2] >> 4);
        if (transparent_zero && index == 0) return false;
        colour = p.Colour(index);
        return true;
      }
      default:
        return false;
    }
  };
  auto put = [&](std::uint32_t px, std::uint32_t py, Bgr c) {
    // Rows are stored bottom-up: with height 4, py 0 goes to stored row 3.
    std::uint8_t* q = out.Block.data() + layout.PixelOffset + std::uint64_t{height - 1 - py} * layout.RowStride + 3 * px;
    q[0] = c.Blue;
    q[1] = c.Green;
    q[2] = c.Red;
  };
  for (std::uint32_t py = 0; py < height; ++py) {
    const std::uint8_t* row = backdrop.Row(py);
    for (std::uint32_t px = 0; px < width; ++px) {
      Bgr c{};
      // Index 0 is opaque here, so the backdrop shows its own table colour.
      if (colour_at(backdrop, px, row, false, c)) put(px, py, c);
    }
  }
  for (std::uint32_t py = 0; py < picture.Layout.Height; ++py) {
    // Summed in 64 bits so that a large y cannot wrap round to the top rows.
    if (std::uint64_t{y} + py >= height) break;
    const std::uint8_t* row = picture.Row(py);
    for (std::uint32_t px = 0; px < picture.Layout.Width; ++px) {
      if (std::uint64_t{x} + px >= width) break;
      Bgr c{};
      if (colour_at(picture, px, row, true, c)) put(x + px, y + py, c);
    }
  }
  return out;
}

}  // namespace mirotel::host
