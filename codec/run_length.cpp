// SPDX-License-Identifier: GPL-3.0-or-later
// Word run-length decoding. Commands are two bytes, a command byte and an argument byte:
//   0x00 A P0 P1   the pair P0 P1, A times, while the row holds fewer than `width` bytes
//   0x80 A x x     end of row: zeros up to `width`, and the next row starts `width` bytes
//                  after the start of this one (a row carried past `width` is cut back)
//   0xFF A ...     -A pairs copied as they stand (A = 0x80 to 0xFF), no row check
//   anything else  two bytes that write nothing
// Output positions are 64-bit: a stream of literals and ends of row can span far more than
// the destination, and only the part inside it is written.
#include "codec/run_length.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mirotel::codec {
namespace {

class Output {
 public:
  explicit Output(std::span<std::uint8_t> destination) noexcept : destination_(destination) {}

  // The room at `position` for up to `count` bytes.
  std::size_t Room(std::uint64_t position, std::uint64_t count) const noexcept {
    if (position >= destination_.size()) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, destination_.size() - position));
  }
  std::uint8_t* At(std::uint64_t position) const noexcept {
    return destination_.data() + static_cast<std::size_t>(position);
  }

  void Copy(std::uint64_t position, const std::uint8_t* bytes, std::uint64_t count) const noexcept {
    if (const std::size_t n = Room(position, count)) std::memcpy(At(position), bytes, n);
  }
  void Zero(std::uint64_t position, std::uint64_t count) const noexcept {
    if (const std::size_t n = Room(position, count)) std::memset(At(position), 0, n);
  }
  void Pairs(std::uint64_t position, std::uint8_t p0, std::uint8_t p1, std::uint64_t pairs) const noexcept {
    const std::size_t n = Room(position, 2 * pairs);
    if (n == 0) return;
    std::uint8_t* to = At(position);
    if (p0 == p1) {
      std::memset(to, p0, n);
      return;
    }
    std::uint8_t pattern[8] = {p0, p1, p0, p1, p0, p1, p0, p1};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(to + i, pattern, 8);
    for (; i < n; ++i) to[i] = pattern[i & 1];
  }

 private:
  std::span<std::uint8_t> destination_;
};

}  // namespace

std::size_t RunLengthExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                            std::uint16_t width) noexcept {
  const Output output(destination);
  const std::uint8_t* in = source.data();
  std::size_t left = source.size();
  std::uint64_t position = 0;  // where the next byte goes
  std::uint64_t row = 0;       // bytes written since the current row began

  while (left >= 2) {
    const std::uint8_t command = in[0];
    const std::uint8_t argument = in[1];
    if (command == kRunLengthRun) {
      if (left < 4) break;  // a cut command writes nothing
      if (row < width) {
        // Pairs are written while the row is short; the last may reach one byte past it.
        const std::uint64_t pairs = std::min<std::uint64_t>(argument, (width - row + 1) / 2);
        output.Pairs(position, in[2], in[3], pairs);
        position += 2 * pairs;
        row += 2 * pairs;
      }
      in += 4;
      left -= 4;
    } else if (command == kRunLengthEndOfRow) {
      if (left < 4) break;
      if (row < width) output.Zero(position, width - row);
      position = position - row + width;
      row = 0;
      in += 4;
      left -= 4;
    } else if (command == kRunLengthLiteral && argument >= 0x80) {
      const std::size_t count = 2 * (0x100u - argument);  // A holds -N as a signed byte
      if (left - 2 < count) break;
      output.Copy(position, in + 2, count);
      position += count;
      row += count;
      in += 2 + count;
      left -= 2 + count;
    } else {
      // An unnamed command, or a literal of no pairs or with 0x01..0x7F for its length.
      in += 2;
      left -= 2;
    }
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(position, std::numeric_limits<std::size_t>::max()));
}

}  // namespace mirotel::codec
