#include "host/bitmap.h"

namespace mirotel::host {

std::optional<BlockLayout> LayoutFor(unsigned pixel_format, std::uint32_t width, std::uint32_t height) {
  BlockLayout layout;
  layout.PixelFormat = pixel_format;
  layout.Width = width;
  layout.Height = height;
  const std::uint64_t padded = PaddedWidth(width);
  std::uint64_t aligned_row = 0;
  switch (pixel_format) {
    case 0:  // 4 bits, 16 colours
      layout.BitCount = 4;
      layout.TableEntries = 16;
      layout.PixelOffset = kInfoHeaderSize + 16 * 4;
      layout.RowStride = static_cast<std::uint32_t>(padded / 2);
      layout.BlockSize = layout.PixelOffset + padded * height / 2;
      aligned_row = (std::uint64_t{width} * 4 + 31) / 32 * 4;
      break;
    case 1:  // 8 bits, 128 colours in a 256-entry table
    case 2:  // 8 bits, 256 colours
      layout.BitCount = 8;
      layout.TableEntries = 256;
      layout.PixelOffset = kInfoHeaderSize + 256 * 4;
      layout.RowStride = static_cast<std::uint32_t>(padded);
      layout.BlockSize = layout.PixelOffset + padded * height;
      aligned_row = padded;
      break;
    case 3:  // 24 bits from 15-bit colour words; rows lie 3 * Width apart
      layout.BitCount = 24;
      layout.TableEntries = 0;
      layout.PixelOffset = kInfoHeaderSize;
      layout.RowStride = 3 * width;
      layout.BlockSize = layout.PixelOffset + 3 * padded * height;
      aligned_row = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
      break;
    default:
      return std::nullopt;
  }
  layout.AlignedImageSize = aligned_row * height;
  return layout;
}

namespace {
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize> header, const BlockLayout& layout) {
  std::uint8_t* p = header.data();
  Put32(p + 0, kInfoHeaderSize);                  // biSize
  Put32(p + 4, layout.Width);                     // biWidth
  Put32(p + 8, layout.Height);                    // biHeight: positive, rows bottom-up
  Put16(p + 12, 1);                               // biPlanes
  Put16(p + 14, layout.BitCount);                 // biBitCount
  Put32(p + 16, 0);                               // biCompression: BI_RGB
  Put32(p + 20, static_cast<std::uint32_t>(layout.AlignedImageSize));  // biSizeImage
  Put32(p + 24, 0);                               // biXPelsPerMeter
  Put32(p + 28, 0);                               // biYPelsPerMeter
  Put32(p + 32, layout.TableEntries);             // biClrUsed
  Put32(p + 36, 0);                               // biClrImportant
}

}  // namespace mirotel::host
