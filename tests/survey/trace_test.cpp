// SPDX-License-Identifier: GPL-3.0-or-later
// The survey's LZSS trace held against LzssExpand: on streams a packer wrote, on noise, on
// runs of one byte, on streams cut anywhere, with references into the window that no byte
// has written and items cut off by the end. The trace must decode what LzssExpand decodes,
// stop where it says it stops, and say truly where each item ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "survey/trace.h"

namespace mirotel::survey {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// Every decoded byte of `stream` (from the skip on), by LzssExpand.
Bytes Expand(const Bytes& stream, std::int32_t skip = 0) {
  const std::size_t count = codec::LzssExpand({}, stream, skip);
  Bytes out(count);
  EXPECT_EQ(codec::LzssExpand(out, stream, skip), count);
  return out;
}

Bytes Prefix(std::span<const std::uint8_t> bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

// What the trace says of its items: each ends behind the one before, a literal brings out its
// one byte and a reference 3 to 18, the last ends where the decoded bytes do.
void CheckItems(const LzssTrace& trace, std::size_t stream_size, const std::string& name) {
  std::uint32_t stored = 0, decoded = 0;
  for (const LzssItemEnd& item : trace.Items()) {
    ASSERT_GT(item.Stored, stored) << name;
    ASSERT_LE(item.Stored, stream_size) << name;
    const std::uint32_t out = item.Decoded - decoded;
    if (item.Literal >= 0) {
      ASSERT_EQ(out, 1u) << name;
      ASSERT_EQ(trace.Decoded()[item.Decoded - 1], item.Literal) << name;
    } else {
      ASSERT_GE(out, codec::kLzssMinMatch) << name;
      ASSERT_LE(out, codec::kLzssMaxMatch) << name;
    }
    stored = item.Stored;
    decoded = item.Decoded;
  }
  ASSERT_EQ(decoded, trace.Decoded().size()) << name;
}

void CheckAgainstExpand(const Bytes& stream, const std::string& name, bool packed) {
  const Bytes whole = Expand(stream);
  LzssTrace trace;
  trace.Run(stream, kAll);
  ASSERT_EQ(Prefix(trace.Decoded(), kAll), whole) << name;
  CheckItems(trace, stream.size(), name);
  if (packed) {
    EXPECT_EQ(trace.UnwrittenReads(), 0u) << name << ": a packer's stream reads only what it wrote";
  }

  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{4095}, std::size_t{4096},
                            whole.size() / 2, whole.size(), whole.size() + 1}) {
    const std::string at = name + ", limit " + std::to_string(limit);
    // Stops behind the item that brings out the limit: at most one reference's worth more.
    trace.Run(stream, limit);
    const std::size_t got = trace.Decoded().size();
    if (whole.size() <= limit) {
      EXPECT_EQ(got, whole.size()) << at;
    } else {
      EXPECT_GE(got, limit) << at;
      EXPECT_LT(got, limit + codec::kLzssMaxMatch) << at;
    }
    EXPECT_EQ(Prefix(trace.Decoded(), kAll), Prefix(whole, got)) << at;
    CheckItems(trace, stream.size(), at);
    // Behind the limit it may go on through padding, never past the stream's own bytes.
    trace.RunToEnd(stream, limit);
    EXPECT_GE(trace.Decoded().size(), std::min(limit, whole.size())) << at;
    EXPECT_EQ(Prefix(trace.Decoded(), kAll), Prefix(whole, trace.Decoded().size())) << at;
    CheckItems(trace, stream.size(), at);
    // A probe that is not rejected decoded what the whole stream begins with.
    trace.Probe(stream, limit);
    if (!trace.Rejected()) {
      EXPECT_EQ(Prefix(trace.Decoded(), kAll), Prefix(whole, trace.Decoded().size())) << at;
      EXPECT_EQ(trace.UnwrittenReads(), 0u) << at;
    }
  }
  for (std::int32_t skip : {1, 18, 4096, 5000}) {
    if (static_cast<std::size_t>(skip) > whole.size()) continue;
    EXPECT_EQ(Expand(stream, skip), Bytes(whole.begin() + skip, whole.end())) << name << ", skip " << skip;
  }
}

Bytes Noise(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

// Data a packer finds matches in: short words from a small alphabet, runs and noise.
Bytes Packable(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  Bytes b;
  while (b.size() < size) {
    switch (random() % 3) {
      case 0: b.insert(b.end(), 1 + random() % 300, static_cast<std::uint8_t>(random())); break;
      case 1:
        for (int i = 0; i < 40; ++i) b.push_back(static_cast<std::uint8_t>('a' + random() % 6));
        break;
      default:
        for (int i = 0; i < 20; ++i) b.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  b.resize(size);
  return b;
}

TEST(LzssTrace, DecodesAsLzssExpand) {
  const Bytes refs_unwritten = {0x00, 0x00, 0x0F, 0x10, 0x0F, 0xEE, 0xFF, 0xFF, 0xF0, 0x01, 0x00, 0x12, 0x34};
  const Bytes cut_reference = {0xFE, 0x41, 0x42};  // a literal, then one byte of a reference
  const Bytes lone_flags = {0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x00};  // a group, then a flag byte alone
  const struct {
    const char* Name;
    Bytes Stream;
    bool Packed;
  } cases[] = {
      {"empty", {}, false},
      {"a flag byte alone", {0xFF}, false},
      {"eight literals", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"references to unwritten positions", refs_unwritten, false},
      {"a reference cut by the end", cut_reference, false},
      {"a flag byte with nothing behind it", lone_flags, false},
      {"zeros: references of three zeros", Bytes(6000, 0x00), false},
      {"0xFF: literals of 0xFF", Bytes(6000, 0xFF), false},
      {"0xF0: longest references", Bytes(3000, 0xF0), false},
      {"noise, short", Noise(1, 100), false},
      {"noise, past the window", Noise(2, 9000), false},
      {"noise, odd length", Noise(3, 4097), false},
      {"packed", codec::LzssPack(Packable(4, 20000)), true},
      {"packed runs", codec::LzssPack(Bytes(50000, 0x5A)), true},
      {"packed noise", codec::LzssPack(Noise(5, 5000)), true},
  };
  for (const auto& c : cases) CheckAgainstExpand(c.Stream, c.Name, c.Packed);
}

// A packed stream cut at many places, and with other bytes behind it: the trace still reads
// what LzssExpand reads.
TEST(LzssTrace, DecodesCutAndExtendedStreamsAsLzssExpand) {
  const Bytes packed = codec::LzssPack(Packable(6, 12000));
  for (std::size_t cut = 0; cut < packed.size(); cut += 1 + cut / 3) {
    CheckAgainstExpand(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)),
                       "cut at " + std::to_string(cut), false);
  }
  for (std::uint32_t seed = 10; seed < 30; ++seed) {
    Bytes extended = packed;
    const Bytes tail = Noise(seed, 1 + seed * 37);
    extended.insert(extended.end(), tail.begin(), tail.end());
    CheckAgainstExpand(extended, "noise behind, seed " + std::to_string(seed), false);
    // Noise in front: the stream read from any of the first bytes.
    Bytes shifted = Noise(seed, seed % 7);
    shifted.insert(shifted.end(), packed.begin(), packed.end());
    CheckAgainstExpand(shifted, "noise in front, seed " + std::to_string(seed), false);
  }
}

// A reference of `length` bytes at window position `position`, as its two stored bytes.
Bytes Reference(unsigned position, unsigned length) {
  return {static_cast<std::uint8_t>(position & 0xFF),
          static_cast<std::uint8_t>(((position >> 8) << 4) | (length - codec::kLzssMinMatch))};
}

// Reads of window positions that no byte has written yet: counted, and the probe rejects the
// stream at the first; the kLzssMaxMatch positions in front of the first write position are
// the known zeros that packers match against.
TEST(LzssTrace, CountsReadsOfUnwrittenPositions) {
  const unsigned first = codec::kLzssFirstWritePosition;
  const unsigned zeros = first - codec::kLzssMaxMatch;  // the first of the known zeros
  const struct {
    const char* Name;
    unsigned Literals;  // literals in front of the reference
    unsigned Position;
    std::uint32_t Unwritten;
  } cases[] = {
      {"the first write position, nothing written", 0, first, 1},
      {"the first write position, written", 1, first, 0},
      {"one behind what is written", 1, first + 1, 1},
      {"the last written byte", 5, first + 4, 0},
      {"the first byte not written", 5, first + 5, 1},
      {"the first of the known zeros", 0, zeros, 0},
      {"the last of the known zeros", 0, first - 1, 0},
      {"one in front of the known zeros", 0, zeros - 1, 1},
      {"position 0, the window's first byte", 0, 0, 1},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.Literals, 7u);
    // One group: the literals (flag bits 1), then the reference (flag bit 0).
    Bytes stream = {static_cast<std::uint8_t>((1u << c.Literals) - 1)};
    for (unsigned i = 0; i < c.Literals; ++i) stream.push_back(static_cast<std::uint8_t>(0x41 + i));
    const Bytes reference = Reference(c.Position & (codec::kLzssWindowSize - 1), 3);
    stream.insert(stream.end(), reference.begin(), reference.end());
    LzssTrace trace;
    trace.Run(stream, kAll);
    EXPECT_EQ(trace.UnwrittenReads(), c.Unwritten) << c.Name;
    EXPECT_EQ(Prefix(trace.Decoded(), kAll), Expand(stream)) << c.Name;
    trace.Probe(stream, kAll);
    EXPECT_EQ(trace.Rejected(), c.Unwritten != 0) << c.Name;
  }
}

// A probe that takes some reads of the cleared window (as a packer may make them, reading its
// zeros) stops at the next one, and decodes what LzssExpand decodes up to there: zeros where
// the reads fall, then the literals and copies behind them.
TEST(LzssTrace, ProbeTakesTheReadsOfTheClearedWindowItIsGiven) {
  const unsigned first = codec::kLzssFirstWritePosition;
  const struct {
    const char* Name;
    std::vector<unsigned> Positions;  // each reference's window position, a literal behind each
    std::uint32_t Taken;              // reads of the cleared window the probe takes
    bool Rejected;
  } cases[] = {
      {"one deep read, none taken", {0x100}, 0, true},
      {"one deep read, one taken", {0x100}, 1, false},
      {"three reads, two taken", {0x100, 0x800, first - 100}, 2, true},
      {"three reads, three taken", {0x100, 0x800, first - 100}, 3, false},
      {"three reads, many taken", {0x100, 0x800, first - 100}, 64, false},
      {"reads of written bytes only", {first, first + 1}, 0, false},
      {"a read of a written byte, then an unwritten one taken", {first, 0x300}, 1, false},
  };
  for (const auto& c : cases) {
    // One literal first, so that written bytes exist; then each reference with a literal behind.
    Bytes stream;
    std::vector<std::uint8_t> items = {1};  // 1 a literal, 0 a reference
    for (std::size_t k = 0; k < c.Positions.size(); ++k) items.insert(items.end(), {0, 1});
    std::size_t next = 0, ref = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k % 8 == 0) {
        std::uint8_t flags = 0;
        for (std::size_t b = 0; b < 8 && k + b < items.size(); ++b) flags |= static_cast<std::uint8_t>(items[k + b] << b);
        stream.push_back(flags);
      }
      if (items[k]) {
        stream.push_back(static_cast<std::uint8_t>(0x41 + next++));
      } else {
        const Bytes r = Reference(c.Positions[ref++] & (codec::kLzssWindowSize - 1), 5);
        stream.insert(stream.end(), r.begin(), r.end());
      }
    }
    LzssTrace trace;
    trace.Probe(stream, kAll, c.Taken);
    EXPECT_EQ(trace.Rejected(), c.Rejected) << c.Name;
    const Bytes whole = Expand(stream);
    EXPECT_EQ(Prefix(trace.Decoded(), kAll), Prefix(whole, trace.Decoded().size())) << c.Name;
    if (!c.Rejected) {
      EXPECT_EQ(trace.Decoded().size(), whole.size()) << c.Name;
      EXPECT_LE(trace.UnwrittenReads(), c.Taken) << c.Name;
    }
  }
}

// The items of `stream` read one at a time, as the format lays them out: a flag byte's bits
// from the lowest, 1 a literal byte, 0 a reference of two bytes (its length in the low four
// bits of the second, less kLzssMinMatch). Reading stops where `limit` bytes are out; to the
// stream's end (`to_end`), one more item is read behind them, and on while items are literals
// of that item's value.
std::vector<LzssItemEnd> ItemsOneByOne(const Bytes& s, std::size_t limit, bool to_end) {
  std::vector<LzssItemEnd> items;
  std::size_t in = 0, out = 0, behind = 0;
  unsigned flags = 0, left = 0;
  while (in < s.size()) {
    if (out >= limit) {
      if (!to_end) break;
      if (behind > 0) {
        const LzssItemEnd& first = items[items.size() - behind];
        if (first.Literal < 0 || items.back().Literal != first.Literal || behind > LzssTrace::kPaddingMost) break;
      }
      ++behind;
    }
    if (left == 0) {
      flags = s[in++];
      left = 8;
      if (in >= s.size()) break;
    }
    if (flags & 1u) {
      ++out;
      items.push_back({static_cast<std::uint32_t>(in + 1), static_cast<std::uint32_t>(out), s[in]});
      ++in;
    } else {
      if (in + 2 > s.size()) break;
      out += (s[in + 1] & 0x0Fu) + codec::kLzssMinMatch;
      in += 2;
      items.push_back({static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out), -1});
    }
    flags >>= 1;
    --left;
  }
  return items;
}

// Streams made mostly of groups of eight literals (flag byte 0xFF), which the trace may take a
// group at a time. What varies, each on its own draw:
//   - the flag byte of each group: 0xFF, or any other (literals and references mixed);
//   - the literals: random bytes, or runs of one value that go on across groups (padding) and
//     end anywhere, in a group's middle or at its edge;
//   - the references' bytes (so their lengths and window positions);
//   - where the stream ends: at a group's edge, inside one, on a flag byte, inside a reference;
//   - the limit: every count of bytes up to past the end, so at and around every group's edge.
Bytes LiteralGroups(std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b;
  const unsigned groups = 1 + random() % 12;
  std::uint8_t run_value = static_cast<std::uint8_t>(random());
  for (unsigned g = 0; g < groups; ++g) {
    const std::uint8_t flags = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : 0xFF;
    b.push_back(flags);
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (flags & (1u << bit)) {
        if (random() % 8 == 0) run_value = static_cast<std::uint8_t>(random());
        b.push_back(random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : run_value);
      } else {
        b.push_back(static_cast<std::uint8_t>(random()));
        b.push_back(static_cast<std::uint8_t>(random()));
      }
    }
  }
  if (random() % 2 == 0) b.resize(random() % (b.size() + 1));
  return b;
}

TEST(LzssTrace, ItemsAreThoseReadOneByOne) {
  LzssTrace trace;
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    const Bytes stream = LiteralGroups(seed);
    const Bytes whole = Expand(stream);
    for (std::size_t limit = 0; limit <= whole.size() + 2; ++limit) {
      const std::string at = "seed " + std::to_string(seed) + ", limit " + std::to_string(limit);
      for (const bool to_end : {false, true}) {
        const std::vector<LzssItemEnd> expected = ItemsOneByOne(stream, limit, to_end);
        if (to_end) {
          trace.RunToEnd(stream, limit);
        } else {
          trace.Run(stream, limit);
        }
        const std::span<const LzssItemEnd> items = trace.Items();
        ASSERT_EQ(items.size(), expected.size()) << at << (to_end ? ", to the end" : "");
        for (std::size_t i = 0; i < items.size(); ++i) {
          ASSERT_EQ(items[i].Stored, expected[i].Stored) << at << ", item " << i;
          ASSERT_EQ(items[i].Decoded, expected[i].Decoded) << at << ", item " << i;
          ASSERT_EQ(items[i].Literal, expected[i].Literal) << at << ", item " << i;
        }
        ASSERT_EQ(Prefix(trace.Decoded(), kAll), Prefix(whole, trace.Decoded().size())) << at;
      }
      // A probe that is not rejected reads as far as a run does.
      trace.Probe(stream, limit);
      if (!trace.Rejected()) {
        ASSERT_EQ(trace.Items().size(), ItemsOneByOne(stream, limit, false).size()) << at;
      }
    }
  }
}

}  // namespace
}  // namespace mirotel::survey
