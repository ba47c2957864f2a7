// LZSS packing with hash chains and a cheapest-path parse.
//
// The data is searched as if 4096 zero bytes came before it: that is the cleared window the
// decoder starts from, so references may read those zeros. A match found d bytes back (1 to
// 4096) becomes a reference to the absolute window position (W - d) mod 4096, W being the
// write position of the reference's first byte, which for data byte i is 0xFEE + i mod 4096.
// Matches may run into the bytes they produce (d smaller than the length), as the decoder
// copies one byte after the other.
//
// Every position gets its longest match (any shorter length at the same distance is a match
// too); then a backward pass picks, for each position, the cheaper of a literal (9 bits with
// its flag bit) and a reference of 3 to 18 bytes (17 bits), which gives the smallest stream
// these matches allow.
#include "codec/lzss_pack.h"

#include <algorithm>
#include <cstring>

#include "codec/lzss.h"

namespace mirotel::codec {
namespace {

constexpr std::size_t kWindowMask = kLzssWindowSize - 1;
constexpr unsigned kHashBits = 16;
constexpr std::size_t kNone = ~std::size_t{0};
// Candidates tried per position before the search settles for the longest so far.
constexpr unsigned kChainLimit = 256;
constexpr std::uint32_t kLiteralBits = 9;
constexpr std::uint32_t kReferenceBits = 17;

inline unsigned Hash(const std::uint8_t* p) noexcept {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

class MatchFinder {
 public:
  explicit MatchFinder(const std::vector<std::uint8_t>& text)
      : text_(text), head_(std::size_t{1} << kHashBits, kNone), prev_(kLzssWindowSize, kNone) {}

  void Insert(std::size_t at) {
    if (at + kLzssMinMatch > text_.size()) return;
    const unsigned h = Hash(&text_[at]);
    prev_[at & kWindowMask] = head_[h];
    head_[h] = at;
  }

  // The longest match for the bytes at `at` among the 4096 positions before it.
  std::size_t Longest(std::size_t at, std::size_t& distance) const {
    const std::size_t limit = std::min(kLzssMaxMatch, text_.size() - at);
    if (limit < kLzssMinMatch) return 0;
    const std::uint8_t* here = &text_[at];
    std::size_t best = 0;
    std::size_t candidate = head_[Hash(here)];
    for (unsigned tries = 0; tries < kChainLimit && candidate != kNone && candidate < at &&
                             at - candidate <= kLzssWindowSize;
         ++tries) {
      const std::uint8_t* there = &text_[candidate];
      if (there[best] == here[best] || best == 0) {
        std::size_t length = 0;
        while (length < limit && there[length] == here[length]) ++length;
        if (length > best) {
          best = length;
          distance = at - candidate;
          if (best == limit) break;
        }
      }
      const std::size_t next = prev_[candidate & kWindowMask];
      if (next == kNone || next >= candidate) break;
      candidate = next;
    }
    return best >= kLzssMinMatch ? best : 0;
  }

 private:
  const std::vector<std::uint8_t>& text_;
  std::vector<std::size_t> head_;
  std::vector<std::size_t> prev_;
};

}  // namespace

std::vector<std::uint8_t> LzssPack(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  // The cleared window, then the data.
  std::vector<std::uint8_t> text(kLzssWindowSize + n, 0);
  if (n != 0) std::memcpy(text.data() + kLzssWindowSize, data.data(), n);

  MatchFinder finder(text);
  for (std::size_t at = 0; at < kLzssWindowSize; ++at) finder.Insert(at);
  std::vector<std::uint8_t> length(n);
  std::vector<std::uint16_t> distance(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t d = 0;
    length[i] = static_cast<std::uint8_t>(finder.Longest(kLzssWindowSize + i, d));
    distance[i] = static_cast<std::uint16_t>(d - 1);  // 0..4095 for 1..4096
    finder.Insert(kLzssWindowSize + i);
  }

  // cost[i]: the fewest bits for data[i..n); take[i]: the item length chosen at i (1 = literal).
  std::vector<std::uint64_t> cost(n + 1, 0);
  std::vector<std::uint8_t> take(n, 1);
  for (std::size_t i = n; i-- > 0;) {
    std::uint64_t best = kLiteralBits + cost[i + 1];
    for (std::size_t l = kLzssMinMatch; l <= length[i]; ++l) {
      const std::uint64_t c = kReferenceBits + cost[i + l];
      if (c <= best) {
        best = c;
        take[i] = static_cast<std::uint8_t>(l);
      }
    }
    cost[i] = best;
  }

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(cost[0] / 8 + n / 64 + 16));
  std::size_t flag_at = 0;
  unsigned items = 8;
  for (std::size_t i = 0; i < n;) {
    if (items == 8) {
      flag_at = out.size();
      out.push_back(0);
      items = 0;
    }
    const std::size_t l = take[i];
    if (l == 1) {
      out[flag_at] |= static_cast<std::uint8_t>(1u << items);
      out.push_back(data[i]);
    } else {
      const std::size_t write = (kLzssFirstWritePosition + i) & kWindowMask;
      const std::size_t position = (write - (std::size_t{distance[i]} + 1)) & kWindowMask;
      out.push_back(static_cast<std::uint8_t>(position & 0xFF));
      out.push_back(static_cast<std::uint8_t>(((position >> 8) << 4) | (l - kLzssMinMatch)));
    }
    ++items;
    i += l;
  }
  return out;
}

}  // namespace mirotel::codec
