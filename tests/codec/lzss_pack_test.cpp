// SPDX-License-Identifier: GPL-3.0-or-later
// LzssPack: everything it packs unpacks to the same bytes, and it packs tightly where the
// data repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Unpack(const Bytes& packed, std::size_t expected_size) {
  Bytes out(expected_size + 64, 0xCD);
  const std::size_t count = LzssExpand(out, packed, 0);
  out.resize(std::min(count, out.size()));
  return out;
}

// A picture-like 8-bit image: flat bands, gradients, dithered detail and noise.
Bytes Picture(std::size_t width, std::size_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes pixels(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t v;
      if (y < height / 3) {
        v = static_cast<std::uint8_t>(16 + y / 8);  // flat sky bands
      } else if (x < width / 2) {
        v = static_cast<std::uint8_t>(((x / 4) ^ (y / 4)) & 1 ? 40 : 41);  // dither
      } else {
        v = static_cast<std::uint8_t>(rng() % 6 == 0 ? rng() % 256 : 100 + (x + y) / 16);  // detail
      }
      pixels[y * width + x] = v;
    }
  }
  return pixels;
}

struct Case {
  std::string Name;
  Bytes Data;
  std::size_t MaxPacked;  // the packed stream is at most this long
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

Bytes Random(std::size_t count, unsigned seed, unsigned range) {
  std::mt19937 rng(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % range);
  return bytes;
}

Bytes Periodic(std::size_t count, std::size_t period) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % period * 37 + 1);
  return bytes;
}

std::vector<Case> Cases() {
  Bytes window_apart = Random(4096, 3, 256);  // the same 4096 bytes twice: references 4096 back
  const Bytes twice = [&] {
    Bytes b = window_apart;
    b.insert(b.end(), window_apart.begin(), window_apart.end());
    return b;
  }();
  return {
      {"Empty", {}, 0},
      {"OneByte", {0x41}, 2},
      {"TwoBytes", {0x41, 0x42}, 3},
      {"EighteenZerosAreOneReferenceIntoTheClearedWindow", Bytes(18, 0), 3},
      {"NineteenZeros", Bytes(19, 0), 4},
      {"RunOfOneByteOverlaps", Bytes(18 * 8 + 1, 0x41), 2 + 1 + 8 * 2 + 1},
      {"ShortPeriodOverlaps", Periodic(3000, 5), 3000 / 8 + 16},
      {"PeriodLongerThanAMatch", Periodic(20000, 300), 300 * 9 / 8 + 20000 / 8 + 8},
      {"SameBlock4096Apart", twice, 4096 * 9 / 8 + 1 + 4096 * 17 / 8 / 18 + 8},
      {"Incompressible", Random(10000, 1, 256), 10000 * 9 / 8 + 1},
      {"FewValues", Random(50000, 2, 4), 50000},
      {"Picture", Picture(320, 224, 5), 320 * 224 / 3},
      {"FlatPicture", Bytes(320 * 224, 0x17), 320 * 224 / 8},
  };
}

class PackCases : public testing::TestWithParam<Case> {};

TEST_P(PackCases, UnpacksToTheSameBytes) {
  const Case& c = GetParam();
  const Bytes packed = LzssPack(c.Data);
  EXPECT_LE(packed.size(), c.MaxPacked);
  EXPECT_EQ(Unpack(packed, c.Data.size()), c.Data);
}

INSTANTIATE_TEST_SUITE_P(Data, PackCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

// Every length from 0 to a few groups, with and without repeats, so that streams end on
// every item of a group.
TEST(LzssPack, EveryShortLengthRoundTrips) {
  const Bytes pool = Random(400, 9, 3);
  for (std::size_t n = 0; n <= pool.size(); ++n) {
    const Bytes data(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(Unpack(LzssPack(data), n), data) << "length " << n;
  }
}

// Unpacking with a skip gives the packed data from that byte on: the piece-by-piece use
// of one stream.
TEST(LzssPack, PiecesOfOneStreamComeOutBySkip) {
  const Bytes a = Picture(64, 48, 1), b = Random(3000, 4, 16), c = Picture(320, 224, 2);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  const Bytes packed = LzssPack(all);
  Bytes piece(b.size());
  EXPECT_EQ(LzssExpand(piece, packed, static_cast<std::int32_t>(a.size())), b.size() + c.size());
  EXPECT_EQ(piece, b);
  piece.resize(c.size());
  EXPECT_EQ(LzssExpand(piece, packed, static_cast<std::int32_t>(a.size() + b.size())), c.size());
  EXPECT_EQ(piece, c);
}

TEST(LzssPack, LargePicturesRoundTrip) {
  Bytes all;
  for (unsigned seed = 0; seed < 12; ++seed) {
    const Bytes p = Picture(320, 224, seed);
    all.insert(all.end(), p.begin(), p.end());
  }
  const Bytes packed = LzssPack(all);
  EXPECT_EQ(Unpack(packed, all.size()), all);
}

}  // namespace
}  // namespace mirotel::codec
