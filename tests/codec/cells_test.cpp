// SPDX-License-Identifier: GPL-3.0-or-later
// ComposeCells: where each cell row lands, what the map word selects, what is cleared and
// what is left alone; then random pictures against a composer that works pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/cells.h"
#include "testkit/cells_model.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOld = 0xEE;  // what the destination held before

// Cell data in which every byte tells its cell, row and column: cell n's row k, column x
// holds (n * 8 + k) * 8 + x, truncated to 8 bits, so each 8-byte row is distinct for the
// first 32 cells.
Bytes NumberedCells(std::size_t count) {
  Bytes cells(count * 64);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i);
  return cells;
}

Bytes Row(const Bytes& cells, std::size_t cell, std::size_t k) {
  return Bytes(cells.begin() + static_cast<std::ptrdiff_t>(cell * 64 + k * 8),
               cells.begin() + static_cast<std::ptrdiff_t>(cell * 64 + k * 8 + 8));
}

Bytes At(const Bytes& area, std::size_t offset, std::size_t count = 8) {
  return Bytes(area.begin() + static_cast<std::ptrdiff_t>(offset),
               area.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

TEST(Cells, SingleCellIsDrawnBottomUp) {
  const Bytes cells = NumberedCells(2);
  Bytes area(64, kOld);
  ComposeCells(area, Bytes{0x00, 0x02}, cells, {2, kCellMode8x8, 8, 8});
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(At(area, 56 - 8 * k), Row(cells, 1, k)) << "row " << k;
}

TEST(Cells, SixteenBySixteenCellIsFourQuartersInOrder) {
  const Bytes cells = NumberedCells(8);
  Bytes area(256, kOld);
  ComposeCells(area, Bytes{0x00, 0x02}, cells, {2, kCellMode16x16, 16, 16});
  // Cells 4, 5, 6, 7: top-left, top-right, bottom-left, bottom-right.
  EXPECT_EQ(At(area, 240), Row(cells, 4, 0));
  EXPECT_EQ(At(area, 248), Row(cells, 5, 0));
  EXPECT_EQ(At(area, 112), Row(cells, 6, 0));
  EXPECT_EQ(At(area, 120), Row(cells, 7, 0));
  // The whole picture is cell-data bytes 256 to 511.
  Bytes seen;
  for (std::size_t y = 0; y < 16; ++y) {
    const Bytes row = At(area, (15 - y) * 16, 16);
    seen.insert(seen.end(), row.begin(), row.end());
  }
  Bytes taken;
  for (std::size_t y = 0; y < 16; ++y) {
    for (std::size_t x = 0; x < 16; ++x) taken.push_back(cells[256 + (y / 8) * 128 + (x / 8) * 64 + (y % 8) * 8 + x % 8]);
  }
  EXPECT_EQ(seen, taken);
}

struct WordCase {
  std::string Name;
  unsigned Mode;
  std::uint8_t High, Low;
  std::size_t Cell;  // the 8x8 cell drawn at the top left
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.Name; }

class MapWords : public testing::TestWithParam<WordCase> {};

TEST_P(MapWords, NameTheirCell) {
  const WordCase& c = GetParam();
  const std::uint16_t side = c.Mode == kCellMode8x8 ? 8 : 16;
  Bytes cells((c.Cell + 4) * 64, 0x00);
  for (std::size_t k = 0; k < 8; ++k) cells[c.Cell * 64 + k * 8] = static_cast<std::uint8_t>(0xA0 + k);
  Bytes area(side * side, kOld);
  ComposeCells(area, Bytes{c.High, c.Low}, cells, {2, c.Mode, side, side});
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(area[(side - 1 - k) * side], 0xA0 + k) << "row " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Words, MapWords,
    testing::Values(WordCase{"Mode1Word0002", kCellMode8x8, 0x00, 0x02, 1},
                    WordCase{"Mode1Bit0Dropped", kCellMode8x8, 0x00, 0x03, 1},
                    WordCase{"Mode1HighBit", kCellMode8x8, 0x80, 0x00, 16384},
                    WordCase{"Mode1AllBits", kCellMode8x8, 0xFF, 0xFF, 32767},
                    WordCase{"Mode3Word0002", kCellMode16x16, 0x00, 0x02, 4},
                    WordCase{"Mode3HighBitsDropped", kCellMode16x16, 0xFC, 0x02, 4},
                    WordCase{"Mode3LargestCell", kCellMode16x16, 0x03, 0xFF, 2044}),
    [](const testing::TestParamInfo<WordCase>& info) { return info.param.Name; });

TEST(Cells, NothingIsWrittenForOtherPixelFormatsOrModes) {
  const Bytes cells = NumberedCells(4);
  const Bytes map(8, 0x00);
  for (const unsigned format : {0u, 1u, 3u, 4u}) {
    for (const unsigned mode : {kCellMode8x8, kCellMode16x16}) {
      Bytes area(256, kOld);
      ComposeCells(area, map, cells, {format, mode, 16, 16});
      EXPECT_EQ(area, Bytes(256, kOld)) << "format " << format << " mode " << mode;
    }
  }
  for (const unsigned mode : {0u, 2u, 4u, 5u, 6u, 7u}) {
    Bytes area(256, kOld);
    ComposeCells(area, map, cells, {2, mode, 16, 16});
    EXPECT_EQ(area, Bytes(256, kOld)) << "mode " << mode;
  }
}

TEST(Cells, Mode1ClearsWhatNoWholeCellCovers) {
  const Bytes cells = NumberedCells(4);
  // 20 x 12: two cells across (bytes 16-19 of each row stay 0), one row of cells (picture
  // rows 8-11, the first four rows of the area, stay 0).
  Bytes area(20 * 12, kOld);
  ComposeCells(area, Bytes{0x00, 0x02, 0x00, 0x04}, cells, {2, kCellMode8x8, 20, 12});
  EXPECT_EQ(At(area, 0, 80), Bytes(80, 0));
  for (std::size_t y = 0; y < 8; ++y) {
    const std::size_t row = (11 - y) * 20;
    EXPECT_EQ(At(area, row), Row(cells, 1, y));
    EXPECT_EQ(At(area, row + 8), Row(cells, 2, y));
    EXPECT_EQ(At(area, row + 16, 4), Bytes(4, 0));
  }
}

TEST(Cells, Mode3LeavesWhatNoWholeCellCovers) {
  const Bytes cells = NumberedCells(4);
  // 21 x 20, padded 24: one cell; columns 16-23 and picture rows 16-19 keep their bytes.
  Bytes area(24 * 20, kOld);
  ComposeCells(area, Bytes{0x00, 0x00}, cells, {2, kCellMode16x16, 21, 20});
  EXPECT_EQ(At(area, 0, 4 * 24), Bytes(4 * 24, kOld));
  for (std::size_t y = 0; y < 16; ++y) EXPECT_EQ(At(area, (19 - y) * 24 + 16), Bytes(8, kOld)) << "row " << y;
  EXPECT_EQ(At(area, 19 * 24), Row(cells, 0, 0));
  EXPECT_EQ(At(area, 19 * 24 + 8), Row(cells, 1, 0));
}

TEST(Cells, PictureSmallerThanACell) {
  const Bytes cells = NumberedCells(4);
  Bytes area(8 * 7, kOld);
  ComposeCells(area, Bytes{0x00, 0x00}, cells, {2, kCellMode8x8, 5, 7});  // padded 8
  EXPECT_EQ(area, Bytes(8 * 7, 0));
  Bytes wide(16 * 15, kOld);
  ComposeCells(wide, Bytes{0x00, 0x00}, cells, {2, kCellMode16x16, 16, 15});
  EXPECT_EQ(wide, Bytes(16 * 15, kOld));
}

TEST(Cells, MissingWordsAndCellsLeaveTheirPositionsAlone) {
  const Bytes cells = NumberedCells(4);  // 8x8 cells 0-3, one 16x16 cell
  // Mode 1, 24 x 8: a word naming cell 4 (beyond the data), a good word, no third word.
  Bytes area(24 * 8, kOld);
  ComposeCells(area, Bytes{0x00, 0x08, 0x00, 0x06, 0x00}, cells, {2, kCellMode8x8, 24, 8});
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(At(area, (7 - k) * 24), Bytes(8, 0));
    EXPECT_EQ(At(area, (7 - k) * 24 + 8), Row(cells, 3, k));
    EXPECT_EQ(At(area, (7 - k) * 24 + 16), Bytes(8, 0));
  }
  // Mode 3, 48 x 16: a word naming 16x16 cell 1 (beyond), a good word, no third word.
  Bytes wide(48 * 16, kOld);
  ComposeCells(wide, Bytes{0x00, 0x02, 0x00, 0x00}, cells, {2, kCellMode16x16, 48, 16});
  for (std::size_t y = 0; y < 16; ++y) {
    EXPECT_EQ(At(wide, (15 - y) * 48, 16), Bytes(16, kOld));
    EXPECT_EQ(At(wide, (15 - y) * 48 + 32, 16), Bytes(16, kOld));
  }
  EXPECT_EQ(At(wide, 15 * 48 + 16), Row(cells, 0, 0));
  // Mode 3 with a 16x16 cell of which only three quarters are there.
  Bytes part(256, kOld);
  ComposeCells(part, Bytes{0x00, 0x00}, NumberedCells(3), {2, kCellMode16x16, 16, 16});
  EXPECT_EQ(part, Bytes(256, kOld));
}

TEST(Cells, ShortDestinationIsWrittenOnlyWithin) {
  const Bytes cells = NumberedCells(64);
  Bytes map(2 * 4 * 4);
  for (std::size_t i = 0; i < 16; ++i) map[2 * i + 1] = static_cast<std::uint8_t>(2 * i);
  for (const unsigned mode : {kCellMode8x8, kCellMode16x16}) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{33 * 16 + 5}, std::size_t{32 * 32 - 1}}) {
      Bytes full(32 * 32, kOld);
      ComposeCells(full, map, cells, {2, mode, 32, 32});
      Bytes buffer(size + 16, kOld);
      ComposeCells(std::span(buffer).first(size), map, cells, {2, mode, 32, 32});
      EXPECT_EQ(At(buffer, 0, size), At(full, 0, size)) << "mode " << mode << " size " << size;
      EXPECT_EQ(At(buffer, size, 16), Bytes(16, kOld)) << "mode " << mode << " size " << size;
    }
  }
}

TEST(Cells, MatchesThePixelByPixelComposerOnRandomPictures) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  struct Size {
    std::uint16_t Width, Height;
  };
  for (const unsigned mode : {kCellMode8x8, kCellMode16x16}) {
    for (const Size s : {Size{320, 224}, Size{160, 208}, Size{37, 45}, Size{8, 16}, Size{250, 9}}) {
      const std::size_t side = mode == kCellMode8x8 ? 8 : 16;
      const std::size_t positions = (s.Width / side) * (s.Height / side);
      Bytes cells(64 * 300);
      for (auto& b : cells) b = static_cast<std::uint8_t>(byte(rng));
      // Words naming cells in and beyond the data; some pictures have a short map.
      Bytes map(2 * positions);
      // Mode 1: high byte 0 or 2 (cells up to 415); mode 3: bits 10-15 anything, cells up to 127.
      for (auto& b : map) b = static_cast<std::uint8_t>(byte(rng) & (mode == kCellMode8x8 ? 0x02 : 0xFC));
      for (std::size_t i = 0; i < map.size(); i += 2) {
        map[i + 1] = static_cast<std::uint8_t>(byte(rng) % 2 + (mode == kCellMode8x8 ? byte(rng) % 160 * 2 : byte(rng) & 0xFE));
      }
      if (s.Width == 37) map.resize(map.size() / 2 + 1);
      const std::size_t area_size = ((s.Width + 3u) & ~3u) * s.Height;
      Bytes want(area_size, kOld), got(area_size, kOld);
      testkit::PixelwiseComposeCells(want, map, cells, {2, mode, s.Width, s.Height});
      ComposeCells(got, map, cells, {2, mode, s.Width, s.Height});
      EXPECT_EQ(got, want) << "mode " << mode << " " << s.Width << "x" << s.Height;
    }
  }
}

}  // namespace
}  // namespace mirotel::codec
