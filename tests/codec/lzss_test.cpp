// SPDX-License-Identifier: GPL-3.0-or-later
// LzssExpand: hand-made streams with known output, then long random streams against the
// step-by-step decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "testkit/lzss_model.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::StepwiseLzssExpand;

Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The step-by-step decoder's output, up to capacity, and its count.
std::size_t ModelExpand(Bytes& out, std::size_t capacity, const Bytes& in, std::int64_t skip) {
  const auto s = static_cast<std::int32_t>(skip);
  const std::size_t count = StepwiseLzssExpand({}, in, s);
  out.assign(std::min(capacity, count), 0);
  StepwiseLzssExpand(out, in, s);
  return count;
}

struct Case {
  std::string Name;
  Bytes Stream;
  std::int32_t Skip;
  Bytes Expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

// 0x01: item 0 a literal, item 1 a reference; 0x41; a reference to 0xFEE of 5 bytes.
const Bytes kLiteralThenOverlap = {0x01, 0x41, 0xEE, 0xF2};

// 18 literals fill window positions 0xFEE..0xFFF; the 19th goes to position 0. Then
// references to 0xFFF (crossing the ring's end: 0xFFF, 0, 1) and to 0xFEE (the first byte).
const Bytes kEighteenThenWrap = Join({
    {0xFF}, {1, 2, 3, 4, 5, 6, 7, 8},
    {0xFF}, {9, 10, 11, 12, 13, 14, 15, 16},
    {0x07}, {17, 18, 19}, {0xFF, 0xF0}, {0xEE, 0xF0},
});

std::vector<Case> Cases() {
  return {
      {"Empty", {}, 0, {}},
      {"LiteralThenOverlappingReference", kLiteralThenOverlap, 0, Repeat(0x41, 6)},
      {"NegativeSkipStoresEverything", kLiteralThenOverlap, -7, Repeat(0x41, 6)},
      {"SkippedLiteralStillFeedsTheReference", kLiteralThenOverlap, 1, Repeat(0x41, 5)},
      {"ReferenceStraddlesTheSkip", kLiteralThenOverlap, 3, Repeat(0x41, 3)},
      {"SkipOfEverything", kLiteralThenOverlap, 6, {}},
      {"SkipBeyondEverything", kLiteralThenOverlap, 1000, {}},
      {"ReferenceFirstReadsTheClearedWindow", {0x00, 0x00, 0xF0}, 0, Repeat(0x00, 3)},
      {"EightLiterals", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"NineLiteralsTakeTwoFlagBytes", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"FlagBitsOfMissingItemsIgnored", {0x01, 0x41}, 0, {0x41}},
      {"LengthEighteenRepeatsTheLastByte", {0x01, 0x41, 0xEE, 0xFF}, 0, Repeat(0x41, 19)},
      {"HighNibbleGivesPositionBitsEightToEleven", {0x03, 0x41, 0x42, 0xEE, 0xF0}, 0, {0x41, 0x42, 0x41, 0x42, 0x41}},
      {"WritePositionWrapsAfterEighteenBytes", kEighteenThenWrap, 0,
       Join({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {18, 19, 18}, {1, 2, 3}})},
      {"WrapWithSkipAcrossIt", kEighteenThenWrap, 17, {18, 19, 18, 19, 18, 1, 2, 3}},
      {"LoneFlagByteAtTheEndYieldsNothing", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"LoneFlagByte", {0x00}, 0, {}},
      {"CutReferenceYieldsNothing", {0x01, 0x41, 0xEE}, 0, {0x41}},
      {"CutReferenceAfterWholeOnes", {0x00, 0x00, 0x00, 0x00}, 0, Repeat(0x00, 3)},
  };
}

class LzssCases : public testing::TestWithParam<Case> {};

TEST_P(LzssCases, StoresTheDecodedBytesFromTheSkipOn) {
  const Case& c = GetParam();
  // Room to spare, marked, so that stray writes show.
  Bytes out(c.Expected.size() + 64, 0xCD);
  const std::size_t count = LzssExpand(out, c.Stream, c.Skip);
  EXPECT_EQ(count, c.Expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + c.Expected.size()), c.Expected);
  EXPECT_EQ(Bytes(out.begin() + c.Expected.size(), out.end()), Repeat(0xCD, 64));
  // Measuring with no destination gives the same count.
  EXPECT_EQ(LzssExpand({}, c.Stream, c.Skip), c.Expected.size());
}

TEST_P(LzssCases, ShortDestinationKeepsTheFirstBytesAndCountsAll) {
  const Case& c = GetParam();
  for (std::size_t capacity = 0; capacity < c.Expected.size(); ++capacity) {
    Bytes buffer(capacity + 8, 0xCD);
    const std::size_t count = LzssExpand(std::span(buffer).first(capacity), c.Stream, c.Skip);
    EXPECT_EQ(count, c.Expected.size()) << "capacity " << capacity;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + capacity),
              Bytes(c.Expected.begin(), c.Expected.begin() + capacity))
        << "capacity " << capacity;
    EXPECT_EQ(Bytes(buffer.begin() + capacity, buffer.end()), Repeat(0xCD, 8)) << "capacity " << capacity;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LzssCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

// A window position read before anything was written there holds 0, also after the write
// position has gone round once: position W itself is the byte 4096 back.
TEST(Lzss, ReferenceToTheWritePositionReadsTheByte4096Back) {
  Bytes stream;
  Bytes expected;
  // 4096 literals 0..255 repeated, then a reference to the current write position 0xFEE.
  for (std::size_t i = 0; i < 4096; i += 8) {
    stream.push_back(0xFF);
    for (std::size_t k = 0; k < 8; ++k) {
      stream.push_back(static_cast<std::uint8_t>((i + k) * 7));
      expected.push_back(static_cast<std::uint8_t>((i + k) * 7));
    }
  }
  stream.insert(stream.end(), {0x00, 0xEE, 0xFF});
  for (std::size_t i = 0; i < 18; ++i) expected.push_back(expected[i]);
  Bytes out(expected.size());
  EXPECT_EQ(LzssExpand(out, stream, 0), expected.size());
  EXPECT_EQ(out, expected);
}

// Random streams in three flavours (literal-heavy, reference-heavy with any distance,
// reference-heavy with short periods) and half literals, long enough to pass the window many
// times.
Bytes RandomStream(std::mt19937& rng, std::size_t groups, unsigned literal_percent, bool short_distances) {
  Bytes stream;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::uniform_int_distribution<unsigned> percent(0, 99);
  std::size_t write = 0xFEE;
  for (std::size_t g = 0; g < groups; ++g) {
    unsigned flags = 0;
    Bytes items;
    for (unsigned k = 0; k < 8; ++k) {
      if (percent(rng) < literal_percent) {
        flags |= 1u << k;
        items.push_back(static_cast<std::uint8_t>(byte(rng) & 0x0F));
        write = (write + 1) % 4096;
      } else {
        const std::size_t length = 3 + byte(rng) % 16;
        std::size_t p = byte(rng) | (byte(rng) << 8);
        if (short_distances) p = write - 1 - byte(rng) % 24;
        p %= 4096;
        items.push_back(static_cast<std::uint8_t>(p));
        items.push_back(static_cast<std::uint8_t>(((p >> 8) << 4) | (length - 3)));
        write = (write + length) % 4096;
      }
    }
    stream.push_back(static_cast<std::uint8_t>(flags));
    stream.insert(stream.end(), items.begin(), items.end());
  }
  return stream;
}

TEST(Lzss, MatchesTheStepByStepDecoderOnRandomStreams) {
  std::mt19937 rng(20240601);
  struct Flavour {
    unsigned LiteralPercent;
    bool ShortDistances;
  };
  // The last two half literals: groups of every mix of literals and references.
  for (const Flavour f : {Flavour{90, false}, Flavour{10, false}, Flavour{20, true}, Flavour{0, true}, Flavour{50, false},
                          Flavour{50, true}}) {
    const Bytes stream = RandomStream(rng, 6000, f.LiteralPercent, f.ShortDistances);
    Bytes all;
    const std::size_t total = ModelExpand(all, SIZE_MAX, stream, 0);
    ASSERT_EQ(total, all.size());
    ASSERT_GT(total, 40000u);
    // Skips and capacities around the chunk and window sizes and the end of the output.
    const std::int64_t skips[] = {0, 1, 17, 4095, 4096, 16383, 16384, 20000, static_cast<std::int64_t>(total) - 5};
    for (const std::int64_t skip : skips) {
      const std::size_t rest = total - static_cast<std::size_t>(skip);
      for (const std::size_t capacity : {rest + 100, rest, rest - 1, std::size_t{1}, std::size_t{4096},
                                         std::size_t{16384 + 7}}) {
        if (capacity > rest + 100) continue;
        Bytes want;
        ModelExpand(want, capacity, stream, skip);
        Bytes got(capacity, 0xCD);
        const std::size_t count = LzssExpand(got, stream, static_cast<std::int32_t>(skip));
        EXPECT_EQ(count, rest) << "skip " << skip << " capacity " << capacity;
        got.resize(want.size());
        ASSERT_EQ(got, want) << "literals " << f.LiteralPercent << "% skip " << skip << " capacity " << capacity;
      }
    }
    // Every cut of the stream's end.
    for (std::size_t cut = 1; cut <= 20; ++cut) {
      const Bytes shorter(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
      Bytes want;
      const std::size_t want_count = ModelExpand(want, SIZE_MAX, shorter, 3);
      Bytes got(want.size() + 40, 0xCD);
      EXPECT_EQ(LzssExpand(got, shorter, 3), want_count) << "cut " << cut;
      EXPECT_EQ(Bytes(got.begin(), got.begin() + want.size()), want) << "cut " << cut;
    }
  }
}

}  // namespace
}  // namespace mirotel::codec
