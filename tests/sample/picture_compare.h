// SPDX-License-Identifier: GPL-3.0-or-later
// Comparing a picture opened through the module or the host with the generator's reference.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "output/bitmap.h"
#include "sample/sample.h"

namespace mirotel::sample {

// Differences between an opened picture and its reference, in words.
inline std::string Compare(const host::Picture& p, const Reference& r) {
  const host::BlockLayout& l = p.Layout;
  // The loops below walk the reference's width and height through the opened picture, so the sizes
  // must agree before a row is read. No later check covers this.
  if (l.Width != r.Width || l.Rows != r.Height) {
    return "size " + std::to_string(l.Width) + "x" + std::to_string(l.Rows) + ", expected " +
           std::to_string(r.Width) + "x" + std::to_string(r.Height);
  }
  const std::uint32_t bytes_per_pixel = r.DirectColour ? 3 : 1;
  if (l.BitsPerPixel != (r.DirectColour ? 24u : 8u)) return "bit count " + std::to_string(l.BitsPerPixel);
  // Checked before the pixel reads, so that a short block gives a message rather than a read past
  // its end.
  if (p.Block.size() < l.PixelOffset + l.PixelBytes()) return "block too small";
  // The whole table is compared at once, and the loop then runs only to name the first entry that
  // differs. An entry takes 4 bytes, so entry 2 is bytes 8 to 11.
  if (!r.DirectColour &&
      !std::equal(r.ColourTable.begin(), r.ColourTable.end(), p.Block.begin() + host::kInfoHeaderSize)) {
    for (std::size_t i = 0; i < 256; ++i) {
      if (!std::equal(r.ColourTable.begin() + 4 * i, r.ColourTable.begin() + 4 * i + 4,
                      p.Block.begin() + host::kInfoHeaderSize + 4 * i))
        return "colour-table entry " + std::to_string(i) + " differs";
    }
  }
  std::size_t wrong = 0;
  std::string first;
  for (std::uint32_t y = 0; y < r.Height; ++y) {
    const std::uint8_t* row = p.Row(y);
    // Reference rows follow each other without padding: row 2 of an 8-bit picture 320 wide starts
    // at byte 640.
    const std::uint8_t* want = r.Pixels.data() + std::size_t{y} * r.Width * bytes_per_pixel;
    for (std::uint32_t x = 0; x < r.Width; ++x) {
      if (std::memcmp(row + x * bytes_per_pixel, want + x * bytes_per_pixel, bytes_per_pixel) != 0) {
        // The count goes on to the end, while the text is made for the first difference alone.
        if (wrong++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(row[x * bytes_per_pixel]) +
                  ", expected " + std::to_string(want[x * bytes_per_pixel]);
        }
      }
    }
  }
  if (wrong) return std::to_string(wrong) + " pixels differ, the first at " + first;
  // An empty text means equal, and callers test for it.
  return "";
}

}  // namespace mirotel::sample
