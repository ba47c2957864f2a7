// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/run_length_stream.h"

#include <algorithm>
#include <cstring>

#include "codec/run_length.h"

namespace mirotel::codec {

void RunLengthStreamDecoder::Put(const std::uint8_t* bytes, std::size_t count, std::span<std::uint8_t> out,
                                 std::size_t& written) {
  const std::size_t inside = row_ < width_ ? static_cast<std::size_t>(std::min<std::uint64_t>(count, width_ - row_)) : 0;
  std::memcpy(out.data() + written, bytes, inside);
  written += inside;
  beyond_.insert(beyond_.end(), bytes + inside, bytes + count);
  row_ += count;
}

RunLengthStreamDecoder::Step RunLengthStreamDecoder::Decode(std::span<const std::uint8_t> in,
                                                            std::span<std::uint8_t> out) {
  std::size_t used = 0, written = 0;
  while (in.size() - used >= 2 && out.size() - written >= Room()) {
    const std::uint8_t* at = in.data() + used;
    const std::size_t left = in.size() - used;
    const std::uint8_t command = at[0], argument = at[1];
    if (command == kRunLengthRun) {
      if (left < 4) break;
      if (row_ < width_) {
        // Pairs are written while the row is short; the last may reach one byte past it.
        const auto pairs = static_cast<std::size_t>(std::min<std::uint64_t>(argument, (width_ - row_ + 1) / 2));
        std::uint8_t run[2 * 255];
        for (std::size_t i = 0; i < pairs; ++i) {
          run[2 * i] = at[2];
          run[2 * i + 1] = at[3];
        }
        Put(run, 2 * pairs, out, written);
      }
      used += 4;
    } else if (command == kRunLengthEndOfRow) {
      if (left < 4) break;
      if (row_ < width_) {
        const auto zeros = static_cast<std::size_t>(width_ - row_);
        std::memset(out.data() + written, 0, zeros);
        written += zeros;
      }
      // Whatever the row carried past its end is cut back.
      beyond_.clear();
      row_ = 0;
      used += 4;
    } else if (command == kRunLengthLiteral && argument >= 0x80) {
      const std::size_t count = 2 * (0x100u - argument);  // A holds -N as a signed byte
      if (left - 2 < count) break;
      Put(at + 2, count, out, written);
      used += 2 + count;
    } else {
      used += 2;  // a command that writes nothing
    }
  }
  return {used, written};
}

}  // namespace mirotel::codec
