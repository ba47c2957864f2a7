// SPDX-License-Identifier: GPL-3.0-or-later
#include "testkit/run_length_model.h"

namespace mirotel::testkit {

// Walks the commands with `o` as the output position and `row` as the bytes put out in the current
// row, until the source ends or cuts a command off. `o` moves on even where `put` drops a byte, so
// the result can exceed the destination's size.
std::size_t StepwiseRunLengthExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                                    std::uint16_t width) {
  std::size_t pos = 0, o = 0, row = 0;
  auto put = [&](std::size_t at, std::uint8_t b) {
    if (at < destination.size()) destination[at] = b;
  };
  while (pos + 2 <= source.size()) {
    const std::uint8_t c = source[pos], a = source[pos + 1];
    if (c == 0x00) {
      if (pos + 4 > source.size()) break;
      for (unsigned k = 0; k < a; ++k) {
        // Tested before each pair, so an odd width is overrun by one byte: width 5 takes three
        // pairs.
        if (row < width) {
          put(o, source[pos + 2]);
          put(o + 1, source[pos + 3]);
          o += 2;
          row += 2;
        }
      }
      pos += 4;
    } else if (c == 0x80) {
      if (pos + 4 > source.size()) break;
      // Zeros up to the row's end, as far as the destination goes; the next row starts
      // `width` bytes after this one did.
      const std::size_t next = o - row + width;
      // After a literal overran the row, `next` lies before `o`: nothing is cleared and the output
      // position steps back.
      for (std::size_t at = o; at < next && at < destination.size(); ++at) destination[at] = 0;
      o = next;
      row = 0;
      pos += 4;
    } else if (c == 0xFF && a >= 0x80) {
      const std::size_t n = 2 * (256 - a);
      if (pos + 2 + n > source.size()) break;
      for (std::size_t k = 0; k < n; ++k) put(o++, source[pos + 2 + k]);
      row += n;
      pos += 2 + n;
    } else {
      pos += 2;
    }
  }
  return o;
}

}  // namespace mirotel::testkit
