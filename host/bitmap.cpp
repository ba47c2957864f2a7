/*
 * Turns the readers' block rules into the host's own layout record and writes the bitmap header
 * that matches it. LayoutFor does no size arithmetic beyond unit conversion, so host and readers
 * agree on where the pixels lie. WriteInfoHeader then depends on a layout filled in beforehand, by
 * LayoutFor or by hand.
 */
#include "host/bitmap.h"

#include "abi/little_endian.h"
#include "readers/bitmap_block.h"

namespace mirotel::host {

std::optional<BlockLayout> LayoutFor(unsigned pixel_format, std::uint32_t width, std::uint32_t height) {
  // The readers take 16-bit sizes; without this check a width of 0x10001 would be narrowed to 1
  // and accepted.
  if (width > 0xFFFF || height > 0xFFFF) return std::nullopt;
  const std::optional<readers::BlockLayout> shared =
      readers::LayoutFor(pixel_format, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  if (!shared) return std::nullopt;
  BlockLayout layout;
  layout.PixelFormat = pixel_format;
  layout.Width = width;
  layout.Height = height;
  layout.BitCount = static_cast<std::uint16_t>(shared->BitsPerPixel);
  layout.TableEntries = static_cast<std::uint32_t>(shared->ColourTableBytes / 4);
  layout.PixelOffset = static_cast<std::uint32_t>(shared->PixelOffset);
  layout.RowStride = static_cast<std::uint32_t>(shared->Stride);
  layout.BlockSize = shared->Size;
  layout.AlignedImageSize = shared->Stride * shared->Rows;
  return layout;
}

// The writes cover bytes 0 to 39 without a gap, so the buffer need not be cleared first.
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
  // Entries take 4 bytes each straight after the header: 16 give a PixelOffset of 40 + 64 = 104.
  Put32(p + 32, layout.TableEntries);             // biClrUsed
  Put32(p + 36, 0);                               // biClrImportant
}

}  // namespace mirotel::host
