// SPDX-License-Identifier: GPL-3.0-or-later
// lzss_greedy: a plain greedy hash-chain LZSS packer, the yardstick `mirotel lzss` is timed and
// sized against (script/bench). The whole file in memory; at each item the longest match among
// the 4096 positions before it, found along a chain of earlier positions with the same hash of
// their first three bytes (at most 256 of them, the nearest first), or a literal where none
// reaches 3 bytes. The code is the one LzssExpand reads: a flag byte before each eight items
// (bit set: a literal byte), a reference as two bytes of window position and length - 3, the
// window starting cleared with its write position at 0xFEE.
//
//   lzss_greedy IN OUT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t kWindow = 4096, kMin = 3, kMax = 18, kChain = 256;
constexpr std::size_t kNone = ~std::size_t{0};

std::size_t Hash(const std::uint8_t* p) {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> 16;
}

std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& data) {
  // The cleared window as 4096 zero bytes in front of the data.
  std::vector<std::uint8_t> text(kWindow, 0);
  text.insert(text.end(), data.begin(), data.end());
  std::vector<std::size_t> head(std::size_t{1} << 16, kNone), prev(text.size(), kNone);
  std::size_t inserted = 0;
  std::vector<std::uint8_t> out;
  std::size_t flag_at = 0;
  unsigned items = 8;
  for (std::size_t at = kWindow; at < text.size();) {
    for (; inserted < at; ++inserted) {
      if (inserted + kMin > text.size()) continue;
      const std::size_t h = Hash(&text[inserted]);
      prev[inserted] = head[h];
      head[h] = inserted;
    }
    const std::size_t limit = std::min(kMax, text.size() - at);
    std::size_t best = 0, distance = 0;
    if (limit >= kMin) {
      std::size_t candidate = head[Hash(&text[at])];
      for (std::size_t tries = 0; tries < kChain && candidate != kNone && at - candidate <= kWindow; ++tries) {
        std::size_t length = 0;
        while (length < limit && text[candidate + length] == text[at + length]) ++length;
        if (length > best) {
          best = length;
          distance = at - candidate;
          if (best == limit) break;
        }
        candidate = prev[candidate];
      }
    }
    if (items == 8) {
      flag_at = out.size();
      out.push_back(0);
      items = 0;
    }
    if (best < kMin) {
      out[flag_at] |= static_cast<std::uint8_t>(1u << items);
      out.push_back(text[at]);
      at += 1;
    } else {
      const std::size_t write = (0xFEE + (at - kWindow)) % kWindow;
      const std::size_t position = (write + kWindow - distance) % kWindow;
      out.push_back(static_cast<std::uint8_t>(position & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((position >> 8) << 4) | (best - kMin)));
      at += best;
    }
    ++items;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzss_greedy IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "lzss_greedy: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> packed = Pack(data);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  return out ? 0 : 1;
}
