// SPDX-License-Identifier: GPL-3.0-or-later
// Hash chains and a cheapest-path parse, block by block.
//
// A match found d bytes back (1 to 4096) becomes a reference to the absolute window position
// (W - d) mod 4096, W being the write position of the reference's first byte, which for data
// byte i is 0xFEE + i mod 4096. Matches may run into the bytes they produce (d smaller than
// the length), as the decoder copies one byte after the other.
//
// Every position gets its longest match (any shorter length at the same distance is a match
// too); then a backward pass over the block picks, for each position, the cheaper of a literal
// (9 bits with its flag bit) and a reference of 3 to 18 bytes (17 bits), which gives the
// smallest stream these matches allow within the block.
#include "codec/lzss_pack_stream.h"

#include <algorithm>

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
constexpr std::size_t kGroupItems = kLzssItemsPerFlagByte;

inline unsigned Hash(const std::uint8_t* p) noexcept {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

// The longest match for the bytes at position `at` (held at text[at - origin]), up to `end`,
// along the hash chain of `at`: at most kChainLimit candidates among the 4096 positions before
// it, the nearest first. The first of the longest is taken.
std::size_t LongestMatch(const std::uint8_t* text, std::size_t origin, const std::vector<std::size_t>& head,
                         const std::vector<std::size_t>& prev, std::size_t at, std::size_t end, std::size_t& distance) {
  const std::size_t limit = std::min(kLzssMaxMatch, end - at);
  if (limit < kLzssMinMatch) return 0;
  const std::uint8_t* here = text + (at - origin);
  std::size_t best = 0;
  std::size_t candidate = head[Hash(here)];
  for (unsigned tries = 0;
       tries < kChainLimit && candidate != kNone && candidate < at && at - candidate <= kLzssWindowSize; ++tries) {
    const std::uint8_t* there = text + (candidate - origin);
    if (there[best] == here[best] || best == 0) {
      std::size_t length = 0;
      while (length < limit && there[length] == here[length]) ++length;
      if (length > best) {
        best = length;
        distance = at - candidate;
        if (best == limit) break;
      }
    }
    const std::size_t next = prev[candidate & kWindowMask];
    if (next == kNone || next >= candidate) break;
    candidate = next;
  }
  return best >= kLzssMinMatch ? best : 0;
}

}  // namespace

LzssPacker::LzssPacker()
    : text_(kLzssWindowSize, 0),
      next_(kLzssWindowSize),
      head_(std::size_t{1} << kHashBits, kNone),
      prev_(kLzssWindowSize, kNone) {}

LzssPacker::~LzssPacker() = default;

void LzssPacker::Insert(std::size_t at) {
  const std::size_t end = origin_ + text_.size();
  if (at + kLzssMinMatch > end) return;
  const unsigned h = Hash(Text(at));
  prev_[at & kWindowMask] = head_[h];
  head_[h] = at;
}

// The longest match for the bytes at `at`, up to `end`, among the 4096 positions before it.
std::size_t LzssPacker::Longest(std::size_t at, std::size_t end, std::size_t& distance) const {
  return LongestMatch(text_.data(), origin_, head_, prev_, at, end, distance);
}


void LzssPacker::PackBlock(std::size_t end, std::vector<std::uint8_t>& out) {
  const std::size_t start = next_;
  const std::size_t n = end - start;
  length_.assign(n, 0);
  distance_.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = start + i;
    for (; inserted_ < at; ++inserted_) Insert(inserted_);
    std::size_t d = 0;
    length_[i] = static_cast<std::uint8_t>(Longest(at, end, d));
    distance_[i] = static_cast<std::uint16_t>(d - 1);  // 0..4095 for 1..4096
  }

  // cost_[i]: the fewest bits for the block from i on; take_[i]: the item length chosen at i
  // (1 = literal).
  cost_.assign(n + 1, 0);
  take_.assign(n, 1);
  for (std::size_t i = n; i-- > 0;) {
    std::uint64_t best = kLiteralBits + cost_[i + 1];
    for (std::size_t l = kLzssMinMatch; l <= length_[i]; ++l) {
      const std::uint64_t c = kReferenceBits + cost_[i + l];
      if (c <= best) {
        best = c;
        take_[i] = static_cast<std::uint8_t>(l);
      }
    }
    cost_[i] = best;
  }

  for (std::size_t i = 0; i < n;) {
    if (items_ == kGroupItems) {
      out.insert(out.end(), group_.begin(), group_.end());
      group_.clear();
      items_ = 0;
    }
    if (items_ == 0) group_.push_back(0);
    const std::size_t l = take_[i];
    const std::size_t data_index = start + i - kLzssWindowSize;
    if (l == 1) {
      group_[0] |= static_cast<std::uint8_t>(1u << items_);
      group_.push_back(*Text(start + i));
    } else {
      const std::size_t write = (kLzssFirstWritePosition + data_index) & kWindowMask;
      const std::size_t position = (write - (std::size_t{distance_[i]} + 1)) & kWindowMask;
      group_.push_back(static_cast<std::uint8_t>(position & 0xFF));
      group_.push_back(LzssReferenceHigh(position, l));
    }
    ++items_;
    i += l;
  }
  next_ = end;
  // Keep the window before the next block (and whatever lies beyond it).
  const std::size_t keep_from = next_ - kLzssWindowSize;
  text_.erase(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(keep_from - origin_));
  origin_ = keep_from;
}

void LzssPacker::Feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  while (!data.empty()) {
    // Take what completes the next block and the longest match's reach beyond it.
    const std::size_t have = origin_ + text_.size() - next_;
    const std::size_t room = kBlock + kLzssMaxMatch - std::min(have, kBlock + kLzssMaxMatch);
    const std::size_t take = std::min(room, data.size());
    text_.insert(text_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    if (origin_ + text_.size() - next_ >= kBlock + kLzssMaxMatch) PackBlock(next_ + kBlock, out);
  }
}

void LzssPacker::Finish(std::vector<std::uint8_t>& out) {
  const std::size_t end = origin_ + text_.size();
  if (end > next_) PackBlock(end, out);
  out.insert(out.end(), group_.begin(), group_.end());
  group_.clear();
  items_ = 0;
}

}  // namespace mirotel::codec

namespace mirotel::codec {

LzssGreedyPacker::LzssGreedyPacker()
    : text_(kLzssWindowSize, 0),
      next_(kLzssWindowSize),
      head_(std::size_t{1} << kHashBits, kNone),
      prev_(kLzssWindowSize, kNone) {}

LzssGreedyPacker::~LzssGreedyPacker() = default;

// Makes items from next_ on while they start before `stop`, matches reaching up to `end`.
void LzssGreedyPacker::Pack(std::size_t end, std::size_t stop, std::vector<std::uint8_t>& out) {
  const auto insert_to = [&](std::size_t to) {
    for (; inserted_ < to; ++inserted_) {
      if (inserted_ + kLzssMinMatch > end) continue;  // too near the end to start a match
      const unsigned h = Hash(Text(inserted_));
      prev_[inserted_ & kWindowMask] = head_[h];
      head_[h] = inserted_;
    }
  };
  std::size_t at = next_;
  while (at < stop) {
    insert_to(at);
    std::size_t distance = 0;
    const std::size_t length = LongestMatch(text_.data(), origin_, head_, prev_, at, end, distance);
    if (items_ == kGroupItems) {
      out.insert(out.end(), group_.begin(), group_.end());
      group_.clear();
      items_ = 0;
    }
    if (items_ == 0) group_.push_back(0);
    if (length == 0) {
      group_[0] |= static_cast<std::uint8_t>(1u << items_);
      group_.push_back(*Text(at));
      at += 1;
    } else {
      const std::size_t write = (kLzssFirstWritePosition + (at - kLzssWindowSize)) & kWindowMask;
      const std::size_t position = (write - distance) & kWindowMask;
      group_.push_back(static_cast<std::uint8_t>(position & 0xFF));
      group_.push_back(static_cast<std::uint8_t>(((position >> 8) << 4) | (length - kLzssMinMatch)));
      at += length;
    }
    ++items_;
  }
  next_ = at;
}

void LzssGreedyPacker::Feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  text_.insert(text_.end(), data.begin(), data.end());
  const std::size_t end = origin_ + text_.size();
  // An item is made once the longest match it may have is in.
  if (end >= next_ + kLzssMaxMatch) Pack(end, end - kLzssMaxMatch + 1, out);
  // Keep the window before next_ (and what lies beyond it), dropping the rest now and then.
  const std::size_t keep_from = next_ - kLzssWindowSize;
  if (keep_from - origin_ >= 4 * kLzssWindowSize) {
    text_.erase(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(keep_from - origin_));
    origin_ = keep_from;
  }
}

void LzssGreedyPacker::Finish(std::vector<std::uint8_t>& out) {
  const std::size_t end = origin_ + text_.size();
  Pack(end, end, out);
  out.insert(out.end(), group_.begin(), group_.end());
  group_.clear();
  items_ = 0;
}

}  // namespace mirotel::codec
