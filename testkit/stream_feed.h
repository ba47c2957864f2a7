// SPDX-License-Identifier: GPL-3.0-or-later
// Driving a streaming decoder as the codec commands do: the stream handed over in pieces,
// each behind what the decoder left of the one before, and the output drained through a
// block of a given size. For the tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::testkit {

// Decoder: Decode(std::span<const std::uint8_t>, std::span<std::uint8_t>) returning Used and
// Written. Returns all the bytes given out.
template <typename Decoder>
std::vector<std::uint8_t> FeedInPieces(Decoder& decoder, std::span<const std::uint8_t> stream, std::size_t piece,
                                       std::size_t block) {
  std::vector<std::uint8_t> result, pending, out(block);
  std::size_t fed = 0;
  for (;;) {
    const std::size_t take = std::min(piece, stream.size() - fed);
    pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                   stream.begin() + static_cast<std::ptrdiff_t>(fed + take));
    fed += take;
    for (;;) {
      const auto step = decoder.Decode(pending, out);
      result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.Written));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(step.Used));
      if (step.Used == 0 && step.Written == 0) break;
    }
    if (fed == stream.size()) break;
  }
  return result;
}

}  // namespace mirotel::testkit
