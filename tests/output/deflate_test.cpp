// SPDX-License-Identifier: GPL-3.0-or-later
// The deflate encoder's streams inflated again by zlib, a decoder that is not ours.
//
// What the inputs vary (the format leaves all of it to the encoder's data):
// - length: none, one to four bytes (below the hashed match length), around the longest match
//   (258), around a stored block's most (65535), past a window (32768) and past a block's symbols;
// - bytes: uniform random (nothing to match: stored blocks), a few values, text-like, all 256;
// - runs of one byte: 3, 4, 257 to 259 and thousands long, at the start, in the middle, at the end;
// - repeats: periods 1 to 20, a block repeated exactly one window back (distance 32768) and one
//   byte further (out of reach), rows like the PNG writer's (zeros, rows repeated, sparse bytes);
// - the encoder: one kept over many inputs in turn, and every search setting at its extremes,
//   the tables moved down many times within one input.
#include "output/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using mirotel::host::DeflateSearch;
using mirotel::host::ZlibEncoder;
using Bytes = std::vector<std::uint8_t>;

Bytes Inflate(const Bytes& stream, std::size_t expected, bool& ok) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  ok = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK;
  out.resize(ok ? size : 0);
  return out;
}

Bytes Random(std::size_t n, unsigned seed, unsigned values = 256) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % values);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Same(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes Periodic(std::size_t n, std::size_t period, unsigned seed) {
  const Bytes unit = Random(period, seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = unit[i % period];
  return out;
}

// Rows as the PNG writer gives them: a filter byte, mostly zeros, some rows repeated, a few
// bytes here and there, and 8-row cells repeated across the picture.
Bytes FilteredRows(std::size_t row_bytes, std::size_t rows, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes cell(8 * (row_bytes + 1));
  for (std::size_t i = 0; i < cell.size(); ++i) cell[i] = i % (row_bytes + 1) == 0 ? 4 : (rng() % 7 == 0 ? rng() % 256 : 0);
  Bytes out;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t kind = rng() % 4;
    const std::size_t at = out.size();
    out.resize(at + row_bytes + 1);
    if (kind == 0) continue;  // filter none, a row of zeros
    if (kind == 1) {          // the cell's row
      std::copy_n(cell.begin() + static_cast<std::ptrdiff_t>((y % 8) * (row_bytes + 1)), row_bytes + 1, out.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    out[at] = 4;
    if (kind == 3) {
      for (std::size_t k = 0; k < 3; ++k) out[at + 1 + rng() % row_bytes] = static_cast<std::uint8_t>(rng());
    }
  }
  return out;
}

// The first block's type from its header bits (after the zlib stream's two bytes).
int FirstBlockType(const Bytes& stream) { return (stream.at(2) >> 1) & 3; }

struct Case {
  std::string Name;
  std::function<Bytes()> Input;
  int FirstBlock;  // the first block's type (0 stored, 1 fixed, 2 dynamic); -1 where any will do
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Empty", [] { return Bytes{}; }, 1},
      {"OneByte", [] { return Bytes{0x41}; }, 1},
      {"TwoBytes", [] { return Bytes{0, 0}; }, 1},
      {"ThreeSame", [] { return Bytes{7, 7, 7}; }, 1},
      {"FourSame", [] { return Bytes{7, 7, 7, 7}; }, 1},
      {"RunOf3", [] { return Concat({Bytes{1, 2}, Same(3, 9), Bytes{5}}); }, -1},
      {"RunOf257", [] { return Same(257, 0); }, -1},
      {"RunOf258", [] { return Same(258, 0); }, -1},
      {"RunOf259", [] { return Same(259, 0); }, -1},
      {"RunOf260", [] { return Same(260, 0xFF); }, -1},
      {"LongRun", [] { return Same(100000, 0); }, -1},
      {"RunsBetweenBytes", [] { return Concat({Same(1000, 0), Bytes{1}, Same(259, 0), Bytes{2, 3}, Same(4, 0), Bytes{4}, Same(70000, 5)}); }, -1},
      {"RandomSmall", [] { return Random(100, 1); }, -1},
      {"Random65535", [] { return Random(65535, 2); }, 0},
      {"Random65536", [] { return Random(65536, 3); }, 0},
      {"Random200000", [] { return Random(200000, 4); }, 0},
      {"FewValues", [] { return Random(100000, 5, 3); }, 2},
      {"AllByteValues", [] { Bytes b(256 * 3); for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i); return b; }, -1},
      {"Text", [] {
         const std::string t = "the quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ";
         Bytes b;
         std::mt19937 rng(6);
         for (int i = 0; i < 3000; ++i) b.push_back(static_cast<std::uint8_t>(t[rng() % t.size()]));
         return b;
       }, 2},
      {"Period1To20", [] { Bytes b; for (std::size_t p = 1; p <= 20; ++p) { const Bytes part = Periodic(1000 + p, p, static_cast<unsigned>(p)); b.insert(b.end(), part.begin(), part.end()); } return b; }, -1},
      {"RepeatAtWindow", [] { const Bytes block = Random(32768, 7); return Concat({block, block}); }, -1},
      {"RepeatPastWindow", [] { const Bytes block = Random(32769, 8); return Concat({block, block}); }, -1},
      {"RepeatWindowAfterRun", [] { const Bytes block = Concat({Same(600, 0), Random(32168, 9)}); return Concat({block, block, block}); }, -1},
      {"FilteredRows", [] { return FilteredRows(320, 240, 10); }, -1},
      {"FilteredRowsNarrow", [] { return FilteredRows(3, 5000, 11); }, -1},
      {"FilteredRowsWide", [] { return FilteredRows(3 * 704, 480, 12); }, -1},
      {"ManySymbols", [] { return Random(300000, 13, 16); }, -1},
  };
  return cases;
}

class DeflateCases : public testing::TestWithParam<std::size_t> {};

TEST_P(DeflateCases, InflatesToItsData) {
  const Case& c = Cases()[GetParam()];
  const Bytes data = c.Input();
  ZlibEncoder encoder;
  Bytes stream;
  encoder.Encode(data, stream);
  bool ok = false;
  EXPECT_EQ(Inflate(stream, data.size(), ok), data);
  EXPECT_TRUE(ok);
  if (c.FirstBlock >= 0) {
    EXPECT_EQ(FirstBlockType(stream), c.FirstBlock);
  }
  // No block is larger than its bytes stored (at most six bytes more each: a block begins after
  // every so many symbols).
  EXPECT_LE(stream.size(), data.size() + 6 * (data.size() / DeflateSearch{}.BlockSymbols + 1) + 6);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeflateCases, testing::Range<std::size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) { return Cases()[info.param].Name; });

// One encoder over every input in turn, each input twice: the tables kept from the inputs before
// never reach into the next one's stream.
TEST(Deflate, KeptEncoderStartsEachStreamAfresh) {
  ZlibEncoder encoder;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : Cases()) {
      const Bytes data = c.Input();
      Bytes stream{0xEE};  // appended after what is there
      encoder.Encode(data, stream);
      ASSERT_EQ(stream.front(), 0xEE);
      stream.erase(stream.begin());
      bool ok = false;
      EXPECT_EQ(Inflate(stream, data.size(), ok), data) << c.Name;
      EXPECT_TRUE(ok) << c.Name;
    }
  }
}

// Every search setting at its extremes still gives streams that inflate to their data.
TEST(Deflate, EverySearchSettingInflates) {
  std::vector<DeflateSearch> searches;
  const auto with = [&](auto change) {
    DeflateSearch s;
    change(s);
    searches.push_back(s);
  };
  with([](DeflateSearch& s) { s.Chain = 0; });
  with([](DeflateSearch& s) { s.Chain = 1; s.Lazy = 0; });
  with([](DeflateSearch& s) { s.Chain = 3000; s.Lazy = 1000; s.Nice = 1000; });
  with([](DeflateSearch& s) { s.Nice = 0; });
  with([](DeflateSearch& s) { s.InsertAll = 0; s.Tail = 0; });
  with([](DeflateSearch& s) { s.InsertAll = 0; s.Tail = 1000; });
  with([](DeflateSearch& s) { s.FarFour = 0; });
  with([](DeflateSearch& s) { s.FarFour = 40000; });
  with([](DeflateSearch& s) { s.BlockSymbols = 0; });
  with([](DeflateSearch& s) { s.BlockSymbols = 1; });
  with([](DeflateSearch& s) { s.BlockSymbols = std::size_t{1} << 40; });
  with([](DeflateSearch& s) { s.MoveAt = 0; });
  for (std::size_t i = 0; i < searches.size(); ++i) {
    ZlibEncoder encoder(searches[i]);
    for (const Case& c : Cases()) {
      const Bytes data = c.Input();
      // A block for every symbol (a code built for each) only on the smaller inputs, for time.
      if (searches[i].BlockSymbols <= 1 && data.size() > 40000) continue;
      Bytes stream;
      encoder.Encode(data, stream);
      bool ok = false;
      EXPECT_EQ(Inflate(stream, data.size(), ok), data) << c.Name << " with setting " << i;
      EXPECT_TRUE(ok) << c.Name << " with setting " << i;
    }
  }
}

// Moving the tables down (after four gigabytes of one encoder's data; here made to happen every
// 128 kilobytes) keeps every match within reach: the very same streams.
TEST(Deflate, MovingTheTablesKeepsTheStreams) {
  DeflateSearch often;
  often.MoveAt = 0;  // at its least
  for (const Case& c : Cases()) {
    const Bytes data = c.Input();
    ZlibEncoder plain, moved(often);
    Bytes a, b;
    for (int round = 0; round < 3; ++round) {  // the later rounds start where the earlier left the tables
      a.clear();
      b.clear();
      plain.Encode(data, a);
      moved.Encode(data, b);
      EXPECT_EQ(a, b) << c.Name << " round " << round;
    }
  }
}

// The encoder finds what a run of zeros and repeated rows leave: a megabyte of zeros is a few
// hundred bytes, and a random block repeated a window back costs little more than once.
TEST(Deflate, FindsRunsAndFarRepeats) {
  ZlibEncoder encoder;
  Bytes stream;
  encoder.Encode(Same(1 << 20, 0), stream);
  EXPECT_LT(stream.size(), 1200u);
  const Bytes block = Random(32000, 14);
  Bytes once, twice;
  encoder.Encode(block, once);
  encoder.Encode(Concat({block, block}), twice);
  EXPECT_LT(twice.size(), once.size() + 1000);
}

}  // namespace
