// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace mirotel::host {

namespace {

constexpr std::size_t kWindow = 32768;  // the furthest a match reaches back
constexpr std::uint32_t kWindowMask = kWindow - 1;
constexpr unsigned kMinHashed = 4;  // matches found through the hash chains: four bytes at least
constexpr unsigned kMaxMatch = 258;
constexpr int kHashBits = 16;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code lengths of the code-length alphabet are sent.
constexpr std::array<std::uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length code (0 to 28) of each match length 0 to 258.
constexpr std::array<std::uint8_t, 259> kLengthCode = [] {
  std::array<std::uint8_t, 259> codes{};
  for (unsigned code = 0; code < 29; ++code) {
    const unsigned end = code == 28 ? 259 : kLengthBase[code + 1];
    for (unsigned length = kLengthBase[code]; length < end; ++length) codes[length] = static_cast<std::uint8_t>(code);
  }
  codes[258] = 28;  // 258 has its own code, not 227's with all extra bits set
  return codes;
}();

// Distance code (0 to 29) of a distance 1 to 32768.
unsigned DistanceCode(unsigned distance) {
  const unsigned d = distance - 1;
  if (d < 4) return d;
  const unsigned top = static_cast<unsigned>(std::bit_width(d)) - 1;  // at least 2
  return 2 * top + ((d >> (top - 1)) & 1);
}

std::uint32_t Hash(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

// Bytes from the start of a and b that are the same, up to limit.
unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (length + 8 <= limit) {
      std::uint64_t x, y;
      std::memcpy(&x, a + length, 8);
      std::memcpy(&y, b + length, 8);
      if (x != y) return length + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
      length += 8;
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// Code lengths of at most `limit` bits for symbols of these counts: a Huffman code, built again
// from halved counts while it is too deep. At least two symbols get a code (where fewer are
// used, symbol 0 or 1 is added), so that every code is complete, as every decoder accepts.
void CodeLengths(std::span<const std::uint32_t> counts, unsigned limit, std::span<std::uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});
  // Leaves and then the inner nodes, in the order they are made.
  std::array<std::uint32_t, 2 * 286> weight{};
  std::array<std::uint16_t, 2 * 286> symbol{}, parent{};
  std::array<std::uint8_t, 2 * 286> depth{};
  std::size_t leaves = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) {
      weight[leaves] = counts[i];
      symbol[leaves++] = static_cast<std::uint16_t>(i);
    }
  }
  if (leaves < 2) {
    const std::size_t used = leaves == 1 ? symbol[0] : 0;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  for (;;) {
    // Leaves by ascending count; a stable sort keeps the symbols in order where counts tie.
    std::array<std::uint16_t, 286> order{};
    for (std::size_t i = 0; i < leaves; ++i) order[i] = static_cast<std::uint16_t>(i);
    std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(leaves),
                     [&](std::uint16_t a, std::uint16_t b) { return weight[a] < weight[b]; });
    // Two queues: the sorted leaves, and the inner nodes, which are made in ascending weight.
    std::size_t next_leaf = 0, next_inner = leaves, nodes = leaves;
    const auto take = [&]() -> std::size_t {
      if (next_leaf < leaves && (next_inner == nodes || weight[order[next_leaf]] <= weight[next_inner])) {
        return order[next_leaf++];
      }
      return next_inner++;
    };
    while (nodes < 2 * leaves - 1) {
      const std::size_t a = take(), b = take();
      weight[nodes] = weight[a] + weight[b];
      parent[a] = parent[b] = static_cast<std::uint16_t>(nodes);
      ++nodes;
    }
    depth[nodes - 1] = 0;
    unsigned deepest = 0;
    for (std::size_t i = nodes - 1; i-- > 0;) {
      depth[i] = static_cast<std::uint8_t>(depth[parent[i]] + 1);
      if (i < leaves) deepest = std::max<unsigned>(deepest, depth[i]);
    }
    if (deepest <= limit) {
      for (std::size_t i = 0; i < leaves; ++i) lengths[symbol[i]] = depth[i];
      return;
    }
    for (std::size_t i = 0; i < leaves; ++i) weight[i] = (weight[i] + 1) / 2;
  }
}

// Canonical codes for the lengths, bit-reversed as deflate sends them (first bit lowest).
void Codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  std::array<std::uint16_t, 16> count{}, next{};
  for (const std::uint8_t length : lengths) ++count[length];
  count[0] = 0;
  std::uint16_t code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = static_cast<std::uint16_t>((code + count[bits - 1]) << 1);
    next[bits] = code;
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const unsigned length = lengths[i];
    if (length == 0) continue;
    const unsigned c = next[length]++;
    unsigned reversed = 0;
    for (unsigned b = 0; b < length; ++b) reversed |= ((c >> b) & 1) << (length - 1 - b);
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

// The code lengths of the literal/length and distance codes as the code-length alphabet sends
// them: each item a symbol 0 to 18 and its extra bits' value.
struct LengthItem {
  std::uint8_t Symbol, Extra;
};
std::size_t RunLengths(std::span<const std::uint8_t> lengths, std::span<LengthItem> items) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == length) ++run;
    std::size_t left = run;
    if (length == 0) {
      while (left >= 11) {
        const std::size_t take = std::min<std::size_t>(left, 138);
        items[n++] = {18, static_cast<std::uint8_t>(take - 11)};
        left -= take;
      }
      if (left >= 3) {
        items[n++] = {17, static_cast<std::uint8_t>(left - 3)};
        left = 0;
      }
    } else {
      items[n++] = {length, 0};
      --left;
      while (left >= 3) {
        const std::size_t take = std::min<std::size_t>(left, 6);
        items[n++] = {16, static_cast<std::uint8_t>(take - 3)};
        left -= take;
      }
    }
    while (left-- > 0) items[n++] = {length, 0};
    i += run;
  }
  return n;
}

constexpr std::array<std::uint8_t, 19> kLengthItemExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

}  // namespace

// Bits written first bit lowest, appended to a byte vector (which only ever grows by push).
class ZlibEncoder::Bits {
 public:
  explicit Bits(std::vector<std::uint8_t>& out) : out_(out) {}
  // Up to 32 bits at once.
  void Put(std::uint32_t value, unsigned count) {
    held_ |= std::uint64_t{value} << used_;
    used_ += count;
    while (used_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(held_));
      held_ >>= 8;
      used_ -= 8;
    }
  }
  void Align() {
    if (used_ != 0) Put(0, 8 - used_);
  }
  unsigned Used() const { return used_; }
  std::vector<std::uint8_t>& Out() { return out_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t held_ = 0;
  unsigned used_ = 0;
};

ZlibEncoder::ZlibEncoder(DeflateSearch search)
    : search_(search), head_(std::size_t{1} << kHashBits, 0), prev_(kWindow, 0) {
  search_.Chain = std::max(search_.Chain, 1u);
  search_.Nice = std::clamp(search_.Nice, kMinHashed, kMaxMatch);
  search_.BlockSymbols = std::clamp<std::size_t>(search_.BlockSymbols, 1, std::size_t{1} << 20);
  search_.MoveAt = std::clamp<std::uint32_t>(search_.MoveAt, 1u << 17, 0xF0000000u);
}

void ZlibEncoder::Insert(std::span<const std::uint8_t> data, std::size_t pos) {
  if (data.size() - pos < kMinHashed) return;
  const std::uint8_t* p = data.data() + pos;
  if (p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) return;  // inside a run: found through its end (Longest)
  const std::uint32_t stored = static_cast<std::uint32_t>(static_cast<std::int64_t>(pos) + shift_);
  std::uint32_t& head = head_[Hash(data.data() + pos)];
  prev_[stored & kWindowMask] = head;
  head = stored;
}

// Places first to end - 1 into the hash chains; places inside runs (which Insert leaves out)
// are stepped over several at a time.
void ZlibEncoder::InsertRange(std::span<const std::uint8_t> data, std::size_t first, std::size_t end) {
  const std::uint8_t* d = data.data();
  std::size_t p = first;
  while (p < end) {
    if (data.size() - p >= 9) {
      std::uint64_t x, y;
      std::memcpy(&x, d + p, 8);
      std::memcpy(&y, d + p + 1, 8);
      const std::uint64_t changes = x ^ y;  // byte i not zero where d[p + i] differs from d[p + i + 1]
      if (changes == 0) {
        p += 6;  // each of p to p + 5 begins four bytes the same
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        const auto same = static_cast<unsigned>(std::countr_zero(changes)) / 8;
        if (same >= 3) {
          p += same - 2;
          continue;
        }
      }
    }
    Insert(data, p);
    ++p;
  }
}

// Once the place pos is stored at MoveAt or above, moves every stored place down by a multiple
// of 65536 that leaves pos at least 65536; places that fall below zero become 0, which then lies
// more than a window back from any place still to come.
void ZlibEncoder::Slide(std::size_t pos) {
  const std::int64_t stored = static_cast<std::int64_t>(pos) + shift_;
  if (stored < search_.MoveAt) return;
  const auto delta = static_cast<std::uint32_t>((stored - 2 * static_cast<std::int64_t>(kWindow)) & ~std::int64_t{0xFFFF});
  for (std::uint32_t& e : head_) e = e > delta ? e - delta : 0;
  for (std::uint32_t& e : prev_) e = e > delta ? e - delta : 0;
  shift_ -= delta;
}

unsigned ZlibEncoder::Longest(std::span<const std::uint8_t> data, std::size_t pos, unsigned best, unsigned& distance) const {
  const std::size_t left = data.size() - pos;
  if (left < kMinHashed) return 0;
  const auto limit = static_cast<unsigned>(std::min<std::size_t>(left, kMaxMatch));
  if (best >= limit) return 0;
  const std::uint8_t* here = data.data() + pos;
  // A place that begins a run of four or more of one byte is looked up by the bytes after the
  // run: the places in the chains for them that follow as long a run of that byte begin a match.
  const unsigned run = MatchLength(here, here + 1, limit - 1) + 1;
  const unsigned skip = run >= kMinHashed ? run : 0;
  if (skip != 0 && (skip >= limit || left - skip < kMinHashed)) return 0;
  const auto at = static_cast<std::int64_t>(pos);
  std::int64_t key = std::int64_t{head_[Hash(here + skip)]} - shift_;
  unsigned found = 0;
  for (unsigned chain = search_.Chain; chain > 0; --chain) {
    const std::int64_t candidate = key - skip;
    if (candidate < 0 || at - candidate > static_cast<std::int64_t>(kWindow)) break;
    const std::uint8_t* there = data.data() + candidate;
    // Only a match longer than the best so far counts: its last byte must match first.
    if (there[best] == here[best]) {
      const unsigned length = MatchLength(there, here, limit);
      if (length > best && (length > kMinHashed || at - candidate <= search_.FarFour)) {
        best = length;
        found = length;
        distance = static_cast<unsigned>(at - candidate);
        if (length >= search_.Nice || length == limit) break;
      }
    }
    const std::int64_t next = std::int64_t{prev_[static_cast<std::uint32_t>(key + shift_) & kWindowMask]} - shift_;
    if (next >= key) break;
    key = next;
  }
  return found;
}

void ZlibEncoder::Literal(std::uint8_t byte) {
  symbols_.push_back({byte, 0});
  ++literal_counts_[byte];
}

void ZlibEncoder::Match(unsigned length, unsigned distance) {
  symbols_.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
  ++literal_counts_[257 + kLengthCode[length]];
  ++distance_counts_[DistanceCode(distance)];
}

// Writes the symbols gathered for data[begin, end) as one block of whichever kind takes the
// fewest bits (stored, fixed or dynamic codes), and starts the next block's counts.
void ZlibEncoder::Block(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end, bool last, Bits& bits) {
  ++literal_counts_[256];  // the block's end
  // Bits of the symbols' extra bits, the same under either code.
  std::uint64_t extra = 0;
  for (unsigned c = 0; c < 29; ++c) extra += std::uint64_t{literal_counts_[257 + c]} * kLengthExtra[c];
  for (unsigned c = 0; c < 30; ++c) extra += std::uint64_t{distance_counts_[c]} * kDistanceExtra[c];

  // Dynamic codes.
  std::array<std::uint8_t, 286 + 30> lengths{};
  const std::span<std::uint8_t> literal_lengths(lengths.data(), 286), distance_lengths(lengths.data() + 286, 30);
  CodeLengths(literal_counts_, 15, literal_lengths);
  CodeLengths(distance_counts_, 15, distance_lengths);
  std::size_t literals = 286, distances = 30;
  while (literals > 257 && literal_lengths[literals - 1] == 0) --literals;
  while (distances > 1 && distance_lengths[distances - 1] == 0) --distances;
  // The two tables' lengths are sent as one sequence.
  std::array<std::uint8_t, 286 + 30> sent{};
  std::copy_n(lengths.begin(), literals, sent.begin());
  std::copy_n(lengths.begin() + 286, distances, sent.begin() + static_cast<std::ptrdiff_t>(literals));
  std::array<LengthItem, 286 + 30> items{};
  const std::size_t item_count = RunLengths(std::span(sent.data(), literals + distances), items);
  std::array<std::uint32_t, 19> item_counts{};
  for (std::size_t i = 0; i < item_count; ++i) ++item_counts[items[i].Symbol];
  std::array<std::uint8_t, 19> item_lengths{};
  CodeLengths(item_counts, 7, item_lengths);
  std::size_t sent_item_lengths = 19;
  while (sent_item_lengths > 4 && item_lengths[kLengthOrder[sent_item_lengths - 1]] == 0) --sent_item_lengths;
  std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * sent_item_lengths + extra;
  for (unsigned s = 0; s < 19; ++s) dynamic_bits += std::uint64_t{item_counts[s]} * (item_lengths[s] + kLengthItemExtra[s]);
  for (unsigned s = 0; s < 286; ++s) dynamic_bits += std::uint64_t{literal_counts_[s]} * literal_lengths[s];
  for (unsigned s = 0; s < 30; ++s) dynamic_bits += std::uint64_t{distance_counts_[s]} * distance_lengths[s];

  // Fixed codes.
  std::array<std::uint8_t, 288> fixed_literal{};
  for (unsigned s = 0; s < 288; ++s) fixed_literal[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, 30> fixed_distance{};
  fixed_distance.fill(5);
  std::uint64_t fixed_bits = 3 + extra;
  for (unsigned s = 0; s < 286; ++s) fixed_bits += std::uint64_t{literal_counts_[s]} * fixed_literal[s];
  for (unsigned s = 0; s < 30; ++s) fixed_bits += std::uint64_t{distance_counts_[s]} * 5;

  // Stored: blocks of at most 65535 bytes, each its 3 header bits, then to the next byte, then
  // its length twice.
  const std::size_t raw = end - begin;
  const std::uint64_t stored_blocks = raw == 0 ? 1 : (raw + 65534) / 65535;
  const std::uint64_t stored_bits = 3 + (8 - (bits.Used() + 3) % 8) % 8 + 32 + (stored_blocks - 1) * 40 + 8 * std::uint64_t{raw};

  if (stored_bits <= fixed_bits && stored_bits <= dynamic_bits) {
    std::size_t at = begin;
    do {
      const std::size_t n = std::min<std::size_t>(end - at, 65535);
      const bool final_one = last && at + n == end;
      bits.Put(final_one ? 1 : 0, 3);  // type 00: stored
      bits.Align();
      bits.Put(static_cast<std::uint32_t>(n), 16);
      bits.Put(static_cast<std::uint32_t>(n ^ 0xFFFF), 16);
      bits.Out().insert(bits.Out().end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    } while (at < end);
  } else {
    std::array<std::uint16_t, 288> literal_codes{};
    std::array<std::uint16_t, 30> distance_codes{};
    std::span<const std::uint8_t> literal_table, distance_table;
    if (fixed_bits <= dynamic_bits) {
      bits.Put(last ? 1 : 0, 1);
      bits.Put(1, 2);  // fixed codes
      literal_table = fixed_literal;
      distance_table = fixed_distance;
    } else {
      bits.Put(last ? 1 : 0, 1);
      bits.Put(2, 2);  // dynamic codes
      bits.Put(static_cast<std::uint32_t>(literals - 257), 5);
      bits.Put(static_cast<std::uint32_t>(distances - 1), 5);
      bits.Put(static_cast<std::uint32_t>(sent_item_lengths - 4), 4);
      for (std::size_t i = 0; i < sent_item_lengths; ++i) bits.Put(item_lengths[kLengthOrder[i]], 3);
      std::array<std::uint16_t, 19> item_codes{};
      Codes(item_lengths, item_codes);
      for (std::size_t i = 0; i < item_count; ++i) {
        const LengthItem item = items[i];
        bits.Put(item_codes[item.Symbol], item_lengths[item.Symbol]);
        if (kLengthItemExtra[item.Symbol] != 0) bits.Put(item.Extra, kLengthItemExtra[item.Symbol]);
      }
      literal_table = literal_lengths;
      distance_table = distance_lengths;
    }
    Codes(literal_table, literal_codes);
    Codes(distance_table, distance_codes);
    for (const Symbol& s : symbols_) {
      if (s.Distance == 0) {
        bits.Put(literal_codes[s.LiteralOrLength], literal_table[s.LiteralOrLength]);
        continue;
      }
      const unsigned length_code = kLengthCode[s.LiteralOrLength], distance_code = DistanceCode(s.Distance);
      bits.Put(literal_codes[257 + length_code], literal_table[257 + length_code]);
      if (kLengthExtra[length_code] != 0) {
        bits.Put(s.LiteralOrLength - kLengthBase[length_code], kLengthExtra[length_code]);
      }
      bits.Put(distance_codes[distance_code], distance_table[distance_code]);
      if (kDistanceExtra[distance_code] != 0) {
        bits.Put(s.Distance - kDistanceBase[distance_code], kDistanceExtra[distance_code]);
      }
    }
    bits.Put(literal_codes[256], literal_table[256]);
  }
  symbols_.clear();
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
}

void ZlibEncoder::Encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  // Places of an earlier call lie before this one's; start afresh where the stored places would
  // run high.
  if (shift_ >= search_.MoveAt) {
    std::fill(head_.begin(), head_.end(), 0u);
    shift_ = 1;
  }
  symbols_.clear();
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
  out.push_back(0x78);  // deflate, a window of 32 kilobytes
  out.push_back(0xDA);  // the densest level; no preset dictionary; the header's check
  Bits bits(out);
  const std::size_t n = data.size();
  const std::uint8_t* d = data.data();
  std::size_t block_begin = 0;

  // The longest match at pos, at least the run of the byte before it (a match of distance 1,
  // which needs no search); pos goes into the hash chains.
  const auto find = [&](std::size_t pos, unsigned& distance) -> unsigned {
    if (pos >= n) return 0;
    Slide(pos);
    unsigned run = 0;
    if (pos > 0) run = MatchLength(d + pos - 1, d + pos, static_cast<unsigned>(std::min<std::size_t>(n - pos, kMaxMatch)));
    unsigned length = 0;
    if (run >= 3) {
      length = run;
      distance = 1;
    }
    if (run < search_.Nice) {
      unsigned far = 0;
      const unsigned longer = Longest(data, pos, std::max(length, kMinHashed - 1), far);
      if (longer > length) {
        length = longer;
        distance = far;
      }
    }
    Insert(data, pos);
    return length;
  };
  // Places first to end - 1 of a match of `length` bytes into the hash chains: all of them in a
  // short match, the last few in a long one.
  const auto insert_match = [&](std::size_t first, std::size_t end, unsigned length) {
    if (length > search_.InsertAll && end - first > search_.Tail) first = end - search_.Tail;
    InsertRange(data, first, end);
  };
  const auto block_full = [&](std::size_t pos) {
    if (symbols_.size() < search_.BlockSymbols) return;
    Block(data, block_begin, pos, false, bits);
    block_begin = pos;
  };

  std::size_t pos = 0;
  unsigned distance = 0;
  unsigned length = find(pos, distance);
  while (pos < n) {
    if (length == 0) {
      Literal(d[pos]);
      ++pos;
      block_full(pos);
      length = find(pos, distance);
      continue;
    }
    if (length < search_.Lazy && pos + 1 < n) {
      unsigned next_distance = 0;
      const unsigned next = find(pos + 1, next_distance);
      if (next > length) {
        Literal(d[pos]);
        ++pos;
        block_full(pos);
        length = next;
        distance = next_distance;
        continue;
      }
      Match(length, distance);
      insert_match(pos + 2, pos + length, length);
    } else {
      Match(length, distance);
      insert_match(pos + 1, pos + length, length);
    }
    pos += length;
    block_full(pos);
    length = find(pos, distance);
  }
  Block(data, block_begin, n, true, bits);
  bits.Align();
  // The Adler-32 sum of the data, highest byte first.
  std::uint32_t sum = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  for (std::size_t at = 0; at < n;) {
    const std::size_t piece = std::min<std::size_t>(n - at, std::size_t{1} << 30);
    sum = static_cast<std::uint32_t>(adler32(sum, d + at, static_cast<uInt>(piece)));
    at += piece;
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  // The next call's places follow this one's.
  shift_ += static_cast<std::int64_t>(n);
}

}  // namespace mirotel::host
