// Temporary greedy packer (development only).
#include <algorithm>
#include <vector>

#include "codec/lzss_pack.h"

namespace mirotel::codec {
// Packs greedily: each step takes the longest match found by walking a bounded hash chain of
// earlier positions, or else a literal; empty input gives empty output.
std::vector<std::uint8_t> LzssPack(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  std::vector<int> head(1 << 16, -1), prev(data.size(), -1);
  auto hash = [&](std::size_t i) { return (data[i] << 8 ^ data[i + 1] << 4 ^ data[i + 2]) & 0xFFFF; };
  std::size_t i = 0, flag_at = 0;
  unsigned n = 8;
  auto insert = [&](std::size_t p) {
    if (p + 2 < data.size()) {
      int h = hash(p);
      prev[p] = head[h];
      head[h] = static_cast<int>(p);
    }
  };
  while (i < data.size()) {
    // Kept as an index because out may reallocate; bits fill from the lowest, set for a literal.
    if (n == 8) { flag_at = out.size(); out.push_back(0); n = 0; }
    std::size_t best = 0, best_j = 0;
    if (i + 2 < data.size()) {
      int chain = 0;
      for (int j = head[hash(i)]; j >= 0 && chain < 64 && i - j < 4095; j = prev[j], ++chain) {
        std::size_t l = 0;
        while (l < 18 && i + l < data.size() && data[j + l] == data[i + l]) ++l;
        if (l > best) { best = l; best_j = j; }
      }
    }
    if (best >= 3) {
      // Input byte 0 sits at ring position 0xFEE, so best_j 18 wraps to 0; lengths 3 to 18 are
      // stored as 0 to 15.
      unsigned pos = (0xFEE + best_j) & 0xFFF;
      out.push_back(pos & 0xFF);
      out.push_back(((pos >> 8) << 4) | (best - 3));
      // Covered positions are indexed too, so later matches can start inside this one.
      for (std::size_t k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      out[flag_at] |= 1u << n;
      out.push_back(data[i]);
      insert(i);
      ++i;
    }
    ++n;
  }
  return out;
}
}  // namespace mirotel::codec
