// SPDX-License-Identifier: GPL-3.0-or-later
// The test images' raw sectors must be what a CD drive would read, or the disc tests prove little.
#include "tests/source/raw_sectors.h"

#include <gtest/gtest.h>

#include <numeric>

namespace mirotel::test {
namespace {

std::uint8_t TimesAlpha(std::uint8_t value) {
  return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1D : 0));
}

// Both syndromes of a Reed-Solomon code word over GF(2^8) (roots 1 and alpha), by Horner's rule.
void ExpectCodeWord(const std::vector<std::uint8_t>& word) {
  std::uint8_t plain = 0;
  std::uint8_t weighted = 0;
  for (std::uint8_t value : word) {
    plain ^= value;
    weighted = static_cast<std::uint8_t>(TimesAlpha(weighted) ^ value);
  }
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(weighted, 0);
}

void ExpectParity(const std::array<std::uint8_t, kRawBytes>& sector);

TEST(RawSectors, Mode1SectorChecksOut) {
  std::array<std::uint8_t, kUserBytes> data;
  std::iota(data.begin(), data.end(), std::uint8_t{7});
  const auto sector = EncodeMode1Sector(16, data);

  const std::array<std::uint8_t, 16> head = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0,    0x00, 0x02, 0x16, 1};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), sector.begin()));  // 00:02:16, block 16 + 150
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sector.begin() + 16));
  EXPECT_EQ(Edc(std::span(sector).first(2068)), 0u);  // the stored EDC completes the CRC
  for (std::size_t i = 2068; i < 2076; ++i) EXPECT_EQ(sector[i], 0);

  ExpectParity(sector);
}

TEST(RawSectors, Mode2Form1SectorChecksOut) {
  std::array<std::uint8_t, kUserBytes> data;
  std::iota(data.begin(), data.end(), std::uint8_t{3});
  auto sector = EncodeMode2Form1Sector(16, data);
  const std::array<std::uint8_t, 24> head = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                             0x00, 0x02, 0x16, 2, 0, 0, 0x08, 0, 0, 0, 0x08, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), sector.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sector.begin() + 24));
  EXPECT_EQ(Edc(std::span(sector).subspan(16, 2060)), 0u);  // subheader, data and the stored EDC
  std::fill_n(sector.begin() + 12, 4, 0);  // the parity of Mode 2 is over a zero header
  ExpectParity(sector);
}

void ExpectParity(const std::array<std::uint8_t, kRawBytes>& sector) {
  // Seen from offset 12 the sector is 1170 words of two bytes; each byte plane has 43 P code
  // words (columns of 26) and 26 Q code words (diagonals of 43 plus two parity words).
  const std::uint8_t* s = sector.data() + 12;
  for (int plane = 0; plane < 2; ++plane) {
    for (int column = 0; column < 43; ++column) {
      std::vector<std::uint8_t> word;
      for (int row = 0; row < 26; ++row) word.push_back(s[2 * (43 * row + column) + plane]);
      ExpectCodeWord(word);
    }
    for (int diagonal = 0; diagonal < 26; ++diagonal) {
      std::vector<std::uint8_t> word;
      for (int m = 0; m < 43; ++m) word.push_back(s[2 * ((44 * m + 43 * diagonal) % 1118) + plane]);
      word.push_back(s[2 * (1118 + diagonal) + plane]);
      word.push_back(s[2 * (1144 + diagonal) + plane]);
      ExpectCodeWord(word);
    }
  }
}

TEST(RawSectors, WrapsEveryWholeSector) {
  std::vector<std::uint8_t> cooked(3 * kUserBytes + 5, 0xAB);
  cooked[2 * kUserBytes] = 0xCD;
  const auto raw = WrapMode1(cooked);
  ASSERT_EQ(raw.size(), 3 * kRawBytes);  // the 5 bytes past the last whole sector are dropped
  EXPECT_EQ(raw[2 * kRawBytes + 13], 0x02);  // block 2 is frame 152, 00:02:02
  EXPECT_EQ(raw[2 * kRawBytes + 14], 0x02);
  EXPECT_EQ(raw[2 * kRawBytes + 16], 0xCD);
  EXPECT_EQ(raw[2 * kRawBytes + 17], 0xAB);

  std::array<std::uint8_t, kUserBytes> data{};
  const auto late = EncodeMode1Sector(4500 * 16 + 59 * 75 - 150 + 74, data);  // 16:59:74 in BCD
  EXPECT_EQ(late[12], 0x16);
  EXPECT_EQ(late[13], 0x59);
  EXPECT_EQ(late[14], 0x74);
}

}  // namespace
}  // namespace mirotel::test
