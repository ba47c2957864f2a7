// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the sample generator: run-length coder, cell tilers, LZSS fitting, painter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "codec/cells.h"
#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/run_length.h"
#include "sample/lzss_fit.h"
#include "sample/painter.h"
#include "sample/run_length_pack.h"
#include "sample/tiler.h"

namespace mirotel::sample {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts from zeroed pixels because a row's trailing zeros may be left unwritten, with the
// end-of-row command skipping them. A literal carries whole pairs, so an odd width such as 5 can
// write one byte too many; the spare 64 bytes take that on the last row and are cut off
// afterwards.
Bytes RunLengthDecode(const Bytes& stream, std::uint16_t width, std::size_t rows) {
  Bytes out(std::size_t{width} * rows + 64, 0);  // room for a literal's excess
  codec::RunLengthExpand(out, stream, width);
  out.resize(std::size_t{width} * rows);
  return out;
}

// Which commands a coded stream holds, walking it as the decoder does.
struct Commands {
  int Runs = 0, Literals = 0, EndsOfRow = 0, Others = 0;
};
// Each command starts with two bytes, the command and its argument. Runs and row ends take two
// more. A literal counts pairs downwards from 256, so argument 0xFE means 2 pairs and 4 bytes to
// step over. A wrong step would make pixel data count as commands. The loop stops when fewer than
// two bytes are left.
Commands Walk(const Bytes& s) {
  Commands c;
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    const std::uint8_t cmd = s[i], arg = s[i + 1];
    i += 2;
    if (cmd == 0x00) {
      ++c.Runs, i += 2;
    } else if (cmd == 0x80) {
      ++c.EndsOfRow, i += 2;
    } else if (cmd == 0xFF) {
      ++c.Literals, i += 2u * (256u - arg);
    } else {
      ++c.Others;
    }
  }
  return c;
}

TEST(RunLengthPack, RowsComeBackAndUseEveryCommand) {
  struct Case {
    const char* Name;
    std::uint16_t Width;
    Bytes Pixels;
  };
  Bytes long_run(600, 7);             // more than 255 pairs in one row
  Bytes long_literal(300);            // more than 128 pairs without a repeat
  // Steps of 7 modulo 256 keep neighbouring bytes and neighbouring pairs different, so the packer
  // finds no run and must code all 150 pairs as literals.
  for (std::size_t i = 0; i < long_literal.size(); ++i) long_literal[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Case cases[] = {
      {"run then literal", 8, {5, 5, 5, 5, 5, 5, 1, 2}},
      {"trailing zeros left to the end of row", 8, {9, 9, 9, 9, 0, 0, 0, 0}},
      {"all zero row", 4, {0, 0, 0, 0}},
      {"zeros inside the row are coded", 6, {3, 0, 0, 0, 0, 4}},
      {"odd width", 5, {1, 2, 3, 4, 5, 6, 6, 6, 6, 6}},
      {"two rows", 4, {1, 1, 1, 1, 2, 3, 4, 5}},
      {"long run", 600, long_run},
      {"long literal", 300, long_literal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t rows = c.Pixels.size() / c.Width;
    const Bytes coded = RunLengthPack(c.Pixels, c.Width);
    EXPECT_EQ(RunLengthDecode(coded, c.Width, rows), c.Pixels);
    // Each row closes with exactly one end-of-row command, even a row of zeros that needs no
    // pixels coded.
    EXPECT_EQ(Walk(coded).EndsOfRow, static_cast<int>(rows));
  }
  // 600 equal bytes are 300 pairs, more than a one-byte count can hold, so the run has to be
  // split. The 150 literal pairs below exceed 128 and are split likewise.
  EXPECT_GE(Walk(RunLengthPack(long_run, 600)).Runs, 2);
  EXPECT_GE(Walk(RunLengthPack(long_literal, 300)).Literals, 2);
}

TEST(RunLengthPack, PaddingWritesNothingAndFillsExactly) {
  const Bytes pixels = {4, 4, 4, 4, 1, 2, 0, 0};
  Bytes coded = RunLengthPack(pixels, 8);
  const std::size_t packed = coded.size();
  // Covers no padding at all, and both odd and even gaps, since an odd gap cannot be filled by
  // two-byte or four-byte commands alone.
  for (std::size_t size : {packed, packed + 1, packed + 2, packed + 7}) {
    Bytes padded = coded;
    ASSERT_TRUE(PadRunLength(padded, size));
    EXPECT_EQ(padded.size(), size);
    EXPECT_EQ(RunLengthDecode(padded, 8, 1), pixels);
    // Nothing beyond the one row either.
    Bytes wide(64, 0xEE);
    // Only the row's own 8 bytes are cleared. The rest keep 0xEE, so a padding command that writes
    // pixels behind the row shows up as a changed byte.
    std::fill(wide.begin(), wide.begin() + 8, 0);
    codec::RunLengthExpand(wide, padded, 8);
    EXPECT_TRUE(std::all_of(wide.begin() + 8, wide.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
  // A size below the packed length is refused, and the stream must be left as it was.
  EXPECT_FALSE(PadRunLength(coded, packed - 1));
  EXPECT_EQ(coded.size(), packed);
}

// Pixel values depend on x only through its place in the cell, so cells side by side are equal,
// while the cell row adds 16 and sets them apart vertically. The value 200 lies above what the
// pattern reaches at the sizes used here, which makes the bottom right cell unique.
Canvas Numbered(std::uint16_t w, std::uint16_t h, unsigned cell) {
  // Cells that repeat: a pattern that changes per cell row only, and one odd cell.
  Canvas c(w, h);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) c.At(x, y) = static_cast<std::uint8_t>((y / cell) * 16 + (x % cell) + y % 3);
  }
  c.At(w - 1, h - 1) = 200;
  return c;
}

// Runs the cells and map through the real composer and brings the result into canvas order for
// comparison. The composer writes the bottom row first and pads rows to a multiple of 4 bytes, so
// a width of 41 would take 44; the rows are therefore read backwards and cut to the picture's
// width.
Bytes Compose(const Canvas& picture, const CellPool& pool, const std::vector<std::uint32_t>& numbers) {
  const unsigned mode = pool.CellSize() == 16 ? codec::kCellMode16x16 : codec::kCellMode8x8;
  const std::size_t padded = (picture.Width + 3u) & ~3u;
  Bytes area(padded * picture.Height, 0);
  codec::ComposeCells(area, MapWords(numbers), pool.Bytes(), {2, mode, picture.Width, picture.Height});
  Bytes rows;  // top row first, without padding
  for (unsigned y = 0; y < picture.Height; ++y) {
    const auto* row = area.data() + (picture.Height - 1 - y) * padded;
    rows.insert(rows.end(), row, row + picture.Width);
  }
  return rows;
}

TEST(Tiler, CellsAndMapComposeBackToThePicture) {
  for (unsigned cell : {8u, 16u}) {
    SCOPED_TRACE(cell);
    const Canvas picture = Numbered(static_cast<std::uint16_t>(cell * 5), static_cast<std::uint16_t>(cell * 3), cell);
    CellPool pool(cell);
    const std::vector<std::uint32_t> numbers = Tile(picture, pool);
    ASSERT_EQ(numbers.size(), 15u);
    EXPECT_EQ(pool.Count(), 4u);  // one cell per cell row, and the odd corner cell
    EXPECT_EQ(Compose(picture, pool, numbers), picture.Pixels);
  }
}

TEST(Tiler, CellLayoutAndMapWords) {
  // A 16x16 cell is its four 8x8 quarters: top-left, top-right, bottom-left, bottom-right.
  Canvas c(16, 16);
  for (unsigned y = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 16; ++x) c.At(x, y) = static_cast<std::uint8_t>((y / 8) * 2 + x / 8);
  }
  const Bytes cell = CutCell(c, 0, 0, 16);
  ASSERT_EQ(cell.size(), 256u);
  // Each pixel holds the number of its quarter, and a quarter takes 64 bytes, so byte 64 * q must
  // be q. If the cell were stored as plain rows of 16, byte 8 would belong to the top right
  // quarter and be 1.
  for (int q = 0; q < 4; ++q) EXPECT_EQ(cell[64 * q], q) << q;
  EXPECT_EQ(cell[8], 0);  // row 1 of the top-left quarter
  // A map word is the cell number doubled, high byte first: 300 becomes 600, or 0x0258. The
  // largest number that fits is 32767, giving 0xFFFE.
  EXPECT_EQ(MapWords(std::vector<std::uint32_t>{0, 1, 300, 32767}),
            (Bytes{0x00, 0x00, 0x00, 0x02, 0x02, 0x58, 0xFF, 0xFE}));
}

TEST(Tiler, PoolsAreSharedAndFillerCellsAreNotMerged) {
  const Canvas a = Numbered(16, 16, 8), b = Numbered(24, 16, 8);
  CellPool pool(8);
  Tile(a, pool);
  const std::size_t after_a = pool.Count();
  pool.AddFillerCells(3, 0);
  pool.AddFillerCells(3, 0);  // the same pattern again still adds cells
  EXPECT_EQ(pool.Count(), after_a + 6);
  // Filler cells lie between the two pictures' uses of the pool, yet equal cells from the first
  // picture must still be found and their numbers stay valid.
  const std::vector<std::uint32_t> nb = Tile(b, pool);
  EXPECT_EQ(Compose(b, pool, nb), b.Pixels);
  EXPECT_EQ(nb[0], 0u);  // reuses a's first cell
}

// Drops the first `skip` decoded bytes and writes what follows. The output starts zeroed, and its
// size limits how much is seen: surplus decoded data behind `bytes` goes unnoticed here.
Bytes Decode(const Bytes& stream, std::size_t bytes, std::int32_t skip = 0) {
  Bytes out(bytes);
  codec::LzssExpand(out, stream, skip);
  return out;
}

// Within a band of 100 bytes the data repeats every 7, so it packs well and leaves many references
// that a fit can later replace. Band values wrap at 256.
Bytes Banded(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i / 100) * 3 + (i % 7 == 0));
  return data;
}

TEST(LzssFit, FillsEachReadAndDecodesWhatItNeeds) {
  const Bytes data = Banded(20000);
  const Bytes tight = codec::LzssPack(data);
  struct Case {
    const char* Name;
    std::vector<StoredNeed> Needs;
  };
  // Stored sizes are stated relative to the packed length, so the cases hold whatever the packer
  // achieves. The last case needs no such base: 20000 literals with one flag byte per 8 take 22500
  // bytes, and the read is 1000 longer still.
  const std::uint64_t t = tight.size();
  const Case cases[] = {
      {"as packed", {{t, 20000, "a"}}},
      {"one read with room", {{t + 500, 20000, "a"}}},
      {"two reads of one stream", {{t / 2 + 300, 9000, "a"}, {t + 900, 20000, "b"}}},
      {"two reads of the same length", {{t + 100, 12000, "a"}, {t + 100, 20000, "b"}}},
      {"a read of the whole stream, padded", {{20000 + 20000 / 8 + 1000, 20000, "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FittedStream f;
    std::string error;
    ASSERT_TRUE(FitLzss(data, c.Needs, f, error)) << error;
    std::uint64_t longest = 0;
    for (const StoredNeed& n : c.Needs) {
      longest = std::max(longest, n.Stored);
      // Every read starts at the beginning of the same stream and differs only in where it stops,
      // so a shorter read must get its piece from a prefix.
      EXPECT_GE(DecodedWithin(f.Bytes, n.Stored), n.Decoded);
      // The prefix of this read alone decodes to the data.
      const Bytes prefix(f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(n.Stored));
      EXPECT_EQ(Decode(prefix, n.Decoded), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n.Decoded)));
    }
    EXPECT_EQ(f.Bytes.size(), longest);
    EXPECT_EQ(Decode(f.Bytes, data.size()), data);
  }
}

TEST(LzssFit, ReadsStayWithinTheirBuffers) {
  const Bytes data = Banded(20000);
  const Bytes tight = codec::LzssPack(data);
  const std::uint64_t t = tight.size();
  FittedStream f;
  std::string error;
  // Without limits the packer's stream stays as it is and literals fill the read.
  ASSERT_TRUE(FitLzss(data, std::vector<StoredNeed>{{t + 400, 20000, "a"}}, f, error)) << error;
  EXPECT_EQ(f.Padding, 400u);
  std::vector<LzssItem> packed, fitted;
  ASSERT_TRUE(ParseLzss(tight, packed));
  ASSERT_TRUE(ParseLzss(f.Bytes, fitted));
  ASSERT_GE(fitted.size(), packed.size());
  // The packer's items must come first with the same kinds and lengths; only what follows them may
  // be new.
  for (std::size_t i = 0; i < packed.size(); ++i) {
    ASSERT_EQ(fitted[i].Literal, packed[i].Literal) << i;
    ASSERT_EQ(fitted[i].Length, packed[i].Length) << i;
  }
  // With limits: a read may decode past its piece, but no more than its buffer holds; the
  // padding of the last read too.
  const std::vector<StoredNeed> needs = {{t / 2 + 400, 10000, "a", 10000 + 100}, {t + 4000, 20000, "b", 20000 + 300}};
  // Literals alone would not do for the second read: 4000 extra bytes would decode to about 3555
  // bytes, 8 for every 9 stored, while the buffer has room for only 300 beyond the data.
  ASSERT_TRUE(FitLzss(data, needs, f, error)) << error;
  for (const StoredNeed& n : needs) {
    const std::uint64_t got = DecodedWithin(f.Bytes, n.Stored);
    EXPECT_GE(got, n.Decoded) << n.Who;
    EXPECT_LE(got, n.Capacity) << n.Who;
  }
  EXPECT_EQ(Decode(f.Bytes, data.size()), data);
  EXPECT_GT(f.Padding, 0u);
  std::vector<LzssItem> items;
  ASSERT_TRUE(ParseLzss(f.Bytes, items));
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const LzssItem& i) { return !i.Literal; }));
}

// Grown streams are as long as their code: every read decodes what it needs, the whole stream
// decodes to the data and not a byte more, whatever the last flag byte's unused bits say;
// padding only where spending references cannot reach the read.
TEST(LzssFit, GrownStreamsEndWithTheirData) {
  const Bytes data = Banded(20000);
  const std::uint64_t t = codec::LzssPack(data).size();
  struct Case {
    const char* Name;
    std::vector<StoredNeed> Needs;
    FitStyle::Bits Last;
    bool Padded;
  };
  const Case cases[] = {
      {"grown a little, last flags literal", {{t + 37, 20000, "a"}}, FitStyle::Bits::Literal, false},
      {"grown much, last flags reference", {{t + 5000, 20000, "a"}}, FitStyle::Bits::Reference, false},
      {"two reads, last flags random", {{t / 2 + 300, 9000, "a"}, {t + 2001, 20000, "b"}}, FitStyle::Bits::Random, false},
      {"beyond all literals: padded", {{20000 + 20000 / 8 + 1000, 20000, "a"}}, FitStyle::Bits::Reference, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FitStyle style;
    // Growing replaces references with the literals they stand for, which lengthens the code but
    // not the decoded data. A reference of 5 takes two bytes and one flag bit; as literals it
    // takes five bytes and five flag bits.
    style.Grow = true;
    style.LastFlags = c.Last;
    style.Padding = FitStyle::Fill::Random;
    style.Seed = 7;
    FittedStream f;
    std::string error;
    ASSERT_TRUE(FitLzss(data, c.Needs, f, error, style)) << error;
    for (const StoredNeed& n : c.Needs) {
      const Bytes prefix(f.Bytes.begin(), f.Bytes.begin() + static_cast<std::ptrdiff_t>(n.Stored));
      EXPECT_EQ(Decode(prefix, n.Decoded), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n.Decoded)));
    }
    // The needs are listed with the longest read last, so the last one gives the stream's length.
    EXPECT_EQ(f.Bytes.size(), c.Needs.back().Stored);
    EXPECT_EQ(Decode(f.Bytes, data.size()), data);
    // Decoding into a buffer of the data's size would hide surplus bytes. Expanding without an
    // output returns the full decoded count, which may exceed the data only where padding was
    // needed.
    EXPECT_EQ(codec::LzssExpand({}, f.Bytes, 0) > data.size(), c.Padded);
    EXPECT_EQ(f.Padding > 0, c.Padded);
  }
}

TEST(LzssFit, SkippedPrefixDecodesToThePieceBehindIt) {
  Bytes data = Banded(6000);
  FittedStream f;
  std::string error;
  ASSERT_TRUE(FitLzss(data, std::vector<StoredNeed>{{3000, 6000, "a"}}, f, error)) << error;
  EXPECT_EQ(Decode(f.Bytes, 1000, 5000), Bytes(data.begin() + 5000, data.end()));
}

TEST(LzssFit, ReadTooShortIsNamed) {
  Bytes noise(4000);
  std::uint32_t x = 1;
  // The generator's top byte is taken because its low bits repeat quickly. Such noise offers
  // hardly any references, so 4000 bytes need about 4500 as literals and cannot fit a read of
  // 3000.
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  FittedStream f;
  std::string error;
  EXPECT_FALSE(FitLzss(noise, std::vector<StoredNeed>{{3000, 4000, "the entry"}}, f, error));
  EXPECT_NE(error.find("the entry"), std::string::npos) << error;
  // Here the room is ample, but the need asks for one byte more than the data has, which must fail
  // as well.
  EXPECT_FALSE(FitLzss(noise, std::vector<StoredNeed>{{9000, 4001, "past the end"}}, f, error));
  EXPECT_NE(error.find("past the end"), std::string::npos) << error;
}

TEST(LzssFit, ParseAndDecodedWithin) {
  // 0x01, 0x41, 0xEE, 0xF2: a literal and a reference of 5.
  const Bytes s = {0x01, 0x41, 0xEE, 0xF2};
  std::vector<LzssItem> items;
  ASSERT_TRUE(ParseLzss(s, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].Literal);
  EXPECT_EQ(items[1].Position, 0xFEE);
  EXPECT_EQ(items[1].Length, 5);
  EXPECT_EQ(DecodedWithin(s, 2), 1u);
  EXPECT_EQ(DecodedWithin(s, 3), 1u);  // the reference is cut off
  EXPECT_EQ(DecodedWithin(s, 4), 6u);
  // The clear flag announces a two-byte reference but one byte follows. Parsing fails on this,
  // whereas DecodedWithin just leaves a cut-off item out of its count.
  EXPECT_FALSE(ParseLzss(Bytes{0x00, 0x12}, items));
}

TEST(Painter, PicturesDifferByIndexAndKeepTheirRoles) {
  Look a, b;
  a.Index = 7;
  b.Index = 8;
  const Canvas pa = PaintIndexed(160, 208, a), pb = PaintIndexed(160, 208, b);
  EXPECT_NE(pa.Pixels, pb.Pixels);
  EXPECT_EQ(pa.At(0, 0), kFrame);
  EXPECT_EQ(pa.At(159, 207), kFrame);
  EXPECT_TRUE(std::count(pa.Pixels.begin(), pa.Pixels.end(), kDigit) > 0);
  Look clear = a;
  clear.ClearRight = true;
  // With the right side clear, the frame is missing at the right edge but must remain at the left.
  const Canvas pc = PaintIndexed(320, 224, clear);
  EXPECT_EQ(pc.At(319, 100), kClear);
  EXPECT_EQ(pc.At(0, 100), kFrame);
}

TEST(Painter, TiledPicturesHaveFewDistinctCells) {
  // The "ユキ" menu pictures must manage with 79 cells of 16x16 each.
  for (int index : {99, 105, 112}) {
    Look look;
    look.Index = index;
    look.Grid = 16;
    look.Tiled = true;
    const Canvas p = PaintIndexed(176, 208, look);
    CellPool pool(16);
    Tile(p, pool);
    // The picture has 11 by 13 cells, 143 in all, so the painter must repeat cells for the pool to
    // stay within the limit.
    EXPECT_LE(pool.Count(), 79u) << index;
  }
}

TEST(Painter, ColourExpansion) {
  struct Case {
    std::uint16_t Word;
    std::array<std::uint8_t, 3> Bgr;
  };
  // Red is in the low five bits and blue in the high ones; bit 15 has no effect. Each field is
  // scaled by 255/31 and rounded down: 16 gives 131, where repeating the top bits would give 132.
  const Case cases[] = {{0x7FFF, {255, 255, 255}}, {0xFFFF, {255, 255, 255}}, {0x8000, {0, 0, 0}},
                        {0x001F, {0, 0, 255}},     {0x7C00, {255, 0, 0}},     {0x4210, {131, 131, 131}}};
  for (const Case& c : cases) EXPECT_EQ(ExpandColour(c.Word), c.Bgr) << c.Word;
  EXPECT_NE(MakePalette(1), MakePalette(2));
  EXPECT_EQ(MakePalette(5), MakePalette(5));
}

}  // namespace
}  // namespace mirotel::sample
