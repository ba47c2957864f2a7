// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/bitmap.h"

#include "abi/little_endian.h"
#include "readers/bitmap_block.h"

namespace mirotel::host {

// Sets all 40 bytes, so the buffer need not be cleared first; the span's fixed extent stands in
// for a bounds check.
void WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize> header, const BlockLayout& layout) {
  std::uint8_t* p = header.data();
  Put32(p + 0, kInfoHeaderSize);                  // biSize
  Put32(p + 4, static_cast<std::uint32_t>(layout.Width));  // biWidth
  Put32(p + 8, static_cast<std::uint32_t>(layout.Rows));   // biHeight: positive, rows bottom-up
  Put16(p + 12, 1);                               // biPlanes
  Put16(p + 14, layout.BitsPerPixel);             // biBitCount
  Put32(p + 16, 0);                               // biCompression: BI_RGB
  Put32(p + 20, static_cast<std::uint32_t>(layout.PixelBytes()));  // biSizeImage
  Put32(p + 24, 0);                               // biXPelsPerMeter
  Put32(p + 28, 0);                               // biYPelsPerMeter
  // A packed bitmap stores no pixel offset: its consumers find the pixels behind 40 header bytes
  // and four bytes per entry counted here, 1064 for 256 entries.
  Put32(p + 32, static_cast<std::uint32_t>(layout.ColourEntries()));  // biClrUsed
  Put32(p + 36, 0);                               // biClrImportant
}

}  // namespace mirotel::host
