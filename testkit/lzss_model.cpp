// SPDX-License-Identifier: GPL-3.0-or-later
#include "testkit/lzss_model.h"

namespace mirotel::testkit {

std::size_t StepwiseLzssExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                               std::int32_t skip) {
  std::uint8_t window[4096] = {};
  std::size_t write = 0xFEE;
  unsigned flags = 0;
  std::size_t pos = 0;
  std::size_t stored = 0;
  std::int64_t produced = 0;
  const std::size_t size = source.size();
  // Kept inline in both places it is used: a call for every decoded byte was most of the
  // model's time in the sanitized fuzz builds.
  auto emit = [&](std::uint8_t b) __attribute__((always_inline)) {
    window[write] = b;
    write = (write + 1) & 0xFFF;
    if (produced >= skip && stored < destination.size()) destination[stored++] = b;
    ++produced;
  };
  while (pos < size) {
    if ((flags & 0xFF00) == 0) {
      flags = source[pos++] | 0xFF00u;
      if (pos >= size) break;
    }
    if (flags & 1) {
      emit(source[pos++]);
    } else {
      if (pos + 1 >= size) break;
      const std::size_t p = source[pos] | ((source[pos + 1] & 0xF0u) << 4);
      const std::size_t length = (source[pos + 1] & 0x0Fu) + 3;
      pos += 2;
      for (std::size_t i = 0; i < length; ++i) emit(window[(p + i) & 0xFFF]);
    }
    flags >>= 1;
  }
  const std::int64_t from = skip > 0 ? skip : 0;
  return produced > from ? static_cast<std::size_t>(produced - from) : 0;
}

}  // namespace mirotel::testkit
