// SPDX-License-Identifier: GPL-3.0-or-later
// readers::ReadPitched, handed the scripted host's service table.
#include <gtest/gtest.h>

#include "tests/readers/reader_fixture.h"
#include "testkit/lzss_stream.h"

namespace mirotel::testkit {
namespace {

// Bits 1, 4, 6, 8, 12 and 15 are set. The format sits in bits 5 to 7: 0x9152 & 0xE0 is 0x40, and
// 0x40 >> 5 gives 2.
constexpr std::uint32_t kDataModeEntry = 0x9152;  // PixelFormat 2, IntelOrder, PalettePacked
constexpr std::uint32_t kIntelOrder = 1u << 8;
constexpr std::uint32_t kPalettePacked = 1u << 12;
constexpr std::uint32_t kFormatMask = 7u << 5;
// Flags for format `f` with the low bits of kDataModeEntry, but without a packed palette or
// IntelOrder; tests add those bits where they need them. Format(3) is 0x60 | 0x12 = 0x72. `f` has
// to stay within 0 to 7, since 8 would land on bit 8, which is IntelOrder.
constexpr std::uint32_t Format(unsigned f) { return (f << 5) | 0x12; }

// "ｴｸｾﾘｵﾝ・ﾀｲﾄﾙﾛｺﾞ": 294 x 82, rows 512 bytes apart; palette and pixels from one packed
// stream at 0x32AC of "dtexbin", the palette from decoded byte 0x14, the rows from 0x220.
struct TitleLogo {
  // The stored size of the palette read, then the decoded bytes to drop before the palette and
  // before the rows. Node points at this member, so a TitleLogo has to stay where it was built:
  // the Node of a copy would still point into the original.
  TDirectParams Params{0x254, 0x14, 0x220};
  std::vector<std::uint8_t> Pixels = Picture(294, 82, 9);
  // Little-endian words, to agree with the IntelOrder bit in kDataModeEntry.
  std::vector<std::uint8_t> Palette = PaletteWords(256, true);
  std::vector<std::uint8_t> Stream;
  std::size_t StoredToPalette = 0;  // stored bytes that decode up to the palette's end
  std::size_t StoredToPixels = 0;   // and to the last row's end
  TCatalogNode Node{};

  // Writes the decoded layout front to back and notes the stored size at two points. Both reads
  // start at the head of the stream and differ in how far they go, so a position inside it is
  // given as a count of decoded bytes, not as a file offset.
  TitleLogo() {
    LzssWriter writer;
    writer.Bytes(std::vector<std::uint8_t>(0x14, 0));
    writer.Bytes(Palette, false);
    // Has to be taken before the next bytes are written: the test holds it against 0x254, the
    // stored size that the palette read asks for.
    StoredToPalette = writer.size();
    // The palette ends at 0x14 + 512 = 0x214, so 12 filler bytes bring the decoded position to
    // 0x220, where the rows begin.
    writer.Bytes(std::vector<std::uint8_t>(0x220 - 0x214, 0));
    for (std::size_t r = 0; r < 82; ++r) {
      writer.Bytes(Slice(Pixels, 294 * r, 294));
      // 218 bytes behind the 294 visible ones make up the distance of 512, so row 1 starts at
      // decoded byte 0x220 + 0x200 = 0x420.
      writer.Bytes(std::vector<std::uint8_t>(512 - 294, 0xEE));  // never shown
    }
    // Counts the 218 unused bytes behind the last row too, so the check against 0x328E asks for
    // slightly more than the visible pixels need.
    StoredToPixels = writer.size();
    while (writer.size() < 0x328E) writer.Literal(0x5A);  // decodes into the spare room
    // The loop above adds nothing when the stream is already 0x328E bytes or longer; the test's
    // size checks catch one that overshoots.
    Stream = writer.stream();
    // Palette and image name the same file and offset, so both reads fetch from the start of the
    // same stream, and the skips in Params tell the two parts apart.
    Node = TCatalogNode{.Flags = kDataModeEntry, .Width = 294, .Height = 82, .Pitch = 512, .PaletteFile = "dtexbin",
                        .PaletteOffset = 0x32AC, .ImageFile = "dtexbin", .ImageOffset = 0x32AC,
                        .ImageSize = static_cast<std::uint32_t>(Stream.size()), .Params = &Params};
  }
};

// Checks the host calls first, because they show what was asked for and where it was put, and then
// the finished block byte by byte.
TEST(PitchedReader, TitleLogoFromEndToEnd) {
  TitleLogo entry;
  // These three checks concern the test data, not the reader. With a less tightly packed stream
  // the reads would end too early, and the failures further down would point to the wrong place.
  ASSERT_LE(entry.StoredToPalette, 0x254u);
  ASSERT_LE(entry.StoredToPixels, 0x328Eu);
  ASSERT_EQ(entry.Stream.size(), 0x328Eu);
  ScriptedHost host;
  // FileWith makes 0x32AC filler bytes and then grows to take the stream, so the file ends at
  // 0x32AC + 0x328E = 0x653A, exactly where the image read ends.
  host.AddFile("dtexbin", FileWith(0x32AC, {{0x32AC, entry.Stream}}));
  const platform::LiveCounts before = platform::Live();
  const Outcome outcome = CallReader(readers::ReadPitched, host, entry.Node);
  ASSERT_EQ(outcome.Result, 0);
  EXPECT_TRUE(outcome.Unlocked);
  // Collect has copied and freed the block by now, so the counts have to be back at their old
  // values after a successful read as well.
  EXPECT_EQ(platform::Live().Blocks, before.Blocks);
  EXPECT_EQ(platform::Live().Buffers, before.Buffers);

  using S = Service;
  // The colours are converted before the header is made. This is an ASSERT because the lines below
  // index calls 0 to 3.
  ASSERT_EQ(host.Kinds(), (std::vector<S>{S::ReadFile, S::ConvertPalette, S::MakeBitmapHeader, S::ReadFile}));
  const std::vector<HostCall>& calls = host.Calls();
  EXPECT_EQ(calls[0].FileName, "dtexbin");
  EXPECT_EQ(calls[0].Offset, 0x32ACu);
  EXPECT_EQ(calls[0].Size, 0x254u);
  EXPECT_EQ(calls[1].SourceIsBuffer, 1u);
  EXPECT_EQ(calls[1].ColourCount, 256u);
  EXPECT_EQ(calls[1].IntelOrder, 1u);
  EXPECT_EQ(calls[1].SourceWords, entry.Palette);
  // The colours go straight into the block: the destination lies 40 bytes into the memory that the
  // later header call receives, right behind the header.
  EXPECT_EQ(calls[1].Dest, static_cast<const std::uint8_t*>(calls[2].Block) + 40);
  EXPECT_EQ(calls[2].Node, &entry.Node);
  EXPECT_EQ(calls[3].FileName, "dtexbin");
  EXPECT_EQ(calls[3].Offset, 0x32ACu);
  EXPECT_EQ(calls[3].Size, 0x328Eu);
  for (const HostCall& call : calls) {
    EXPECT_TRUE(call.StatusCellGiven);
    EXPECT_EQ(call.OptionsGiven, call.Kind == S::ConvertPalette);
  }
  EXPECT_TRUE(calls[0].FileNameIsHostString && calls[3].FileNameIsHostString);
  // Equal names at different addresses: each read gets a copy of its own.
  EXPECT_NE(calls[0].FileNamePointer, calls[3].FileNamePointer);

  // 40 header bytes, 256 colours of 4 bytes and 82 rows of 296 bytes (294 rounded up to a multiple
  // of 4) make 40 + 1024 + 24272 = 25336.
  ASSERT_EQ(outcome.Block.size(), 25336u);
  EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(2, 294, 82));
  EXPECT_EQ(Slice(outcome.Block, 40, 1024), ColourTable(entry.Palette, true));
  for (std::size_t r = 0; r < 82; ++r) {
    // Block rows run bottom up. Source row 0 lands at 1064 + 81 * 296 = 25040 and source row 81 at
    // 1064.
    const std::size_t row = 1064 + (81 - r) * 296;
    ASSERT_EQ(Slice(outcome.Block, row, 294), Slice(entry.Pixels, 294 * r, 294)) << "row " << r;
    // The two bytes that round the row up must be zero, not the 0xEE that follows the visible
    // pixels in the source.
    ASSERT_EQ(Slice(outcome.Block, row + 294, 2), (std::vector<std::uint8_t>{0, 0})) << "row " << r;
  }
}

TEST(PitchedReader, UnpackedPaletteGoesToTheHostAsRead) {
  // Row 0 is four bytes of 1, row 1 four bytes of 2. The stream ends with the pixels of row 1: 12
  // decoded bytes, not 2 * 8 = 16, so the last row needs no gap behind it.
  const std::vector<std::uint8_t> rows = PackLiterals(Concat({Slice(Picture(4, 1), 0, 4), std::vector<std::uint8_t>(4, 0xEE),
                                                              Slice(Picture(4, 1, 1), 0, 4)}));
  const struct { const char* Name; unsigned Format; std::uint32_t PaletteSize; } cases[] = {
      {"256 colours", 2, 512},
      {"128 colours: 256 are asked for all the same", 1, 512},
      {"a short palette: zeros behind it", 2, 40},
  };
  const std::vector<std::uint8_t> words = PaletteWords(256, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // PaletteSkip would drop the whole palette: it must not be read.
    const TDirectParams params{c.PaletteSize, 0xFFFF, 0};
    const TCatalogNode node{.Flags = Format(c.Format), .Width = 4, .Height = 2, .Pitch = 8, .PaletteFile = "p",
                            .ImageFile = "i", .ImageSize = static_cast<std::uint32_t>(rows.size()), .Params = &params};
    ScriptedHost host;
    host.AddFile("p", words);
    host.AddFile("i", rows);
    const Outcome outcome = CallReader(readers::ReadPitched, host, node);
    ASSERT_EQ(outcome.Result, 0);
    const std::vector<HostCall>& calls = host.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Size, c.PaletteSize);
    // An unpacked palette is handed over in the very buffer it was read into. That buffer
    // therefore has to hold 512 bytes even for a 40-byte read, with zeros in the remaining 472.
    EXPECT_EQ(calls[1].Source, calls[0].Buffer);
    EXPECT_EQ(calls[1].SourceIsBuffer, 1u);
    EXPECT_EQ(calls[1].ColourCount, 256u);
    EXPECT_EQ(calls[1].IntelOrder, 0u);
    EXPECT_EQ(calls[1].SourceWords, Concat({Slice(words, 0, c.PaletteSize), std::vector<std::uint8_t>(512 - c.PaletteSize, 0)}));
    // Row 1 comes first in the block. The 0xEE gap is gone, and a width of 4 needs no padding.
    EXPECT_EQ(Slice(outcome.Block, 1064, 8), Concat({Slice(Picture(4, 1, 1), 0, 4), Slice(Picture(4, 1), 0, 4)}));
  }
}

TEST(PitchedReader, FifteenBitRowsAreBigEndianAndTheColourTableDoesNotStay) {
  // 5 x 2, source rows 12 bytes apart; block rows of 16 bytes, of which 15 are pixels.
  const std::vector<std::uint8_t> source = {0x00, 0x1F, 0x7C, 0x00, 0x42, 0x10, 0x00, 0x00, 0x7F, 0xFF, 0xAB, 0xCD,
                                            0x1F, 0x00, 0x00, 0x00, 0x03, 0xE0, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
  // Each word gives blue, green, red from its high, middle and low five bits, scaled by 255 / 31
  // and cut off: 0x001F becomes 0, 0, 255, and 0x4210 has 16 in all three, 16 * 255 / 31 = 131.
  const std::vector<std::uint8_t> top = {0, 0, 255, 255, 0, 0, 131, 131, 131, 0, 0, 0, 255, 255, 255, 0};
  // The first word, 0x1F00, has blue 7 and green 24, hence 57 and 197. Read in the other byte
  // order it would be 0x001F, pure red, so this pixel settles the order.
  const std::vector<std::uint8_t> bottom = {57, 197, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> stream = PackLiterals(source);
  const std::vector<std::uint8_t> packed_palette = PackLiterals(PaletteWords(256, false, 7));
  // IntelOrder is switched while the pixels stay the same: it must not change how 15-bit rows are
  // read.
  for (bool intel : {false, true}) {
    SCOPED_TRACE(intel ? "IntelOrder" : "big-endian");
    const TDirectParams params{static_cast<std::uint32_t>(packed_palette.size()), 0, 0};
    const TCatalogNode node{.Flags = Format(3) | kPalettePacked | (intel ? kIntelOrder : 0), .Width = 5,
                            .Height = 2, .Pitch = 12, .PaletteFile = "p", .ImageFile = "i",
                            .ImageSize = static_cast<std::uint32_t>(stream.size()), .Params = &params};
    ScriptedHost host;
    host.AddFile("p", packed_palette);
    host.AddFile("i", stream);
    const Outcome outcome = CallReader(readers::ReadPitched, host, node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_EQ(host.Calls().size(), 4u);  // the colour table is converted, into room of its own
    // The rows need just 40 + 2 * 16 = 72 bytes, yet the block keeps the 1064 that a header and a
    // colour table take.
    ASSERT_EQ(outcome.Block.size(), 1064u);
    EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(3, 5, 2));
    EXPECT_EQ(Slice(outcome.Block, 40, 16), bottom);
    EXPECT_EQ(Slice(outcome.Block, 56, 16), top);
    for (std::size_t i = 72; i < 1064; ++i) ASSERT_EQ(outcome.Block[i], 0) << i;
  }
}

// The first 16 rows cover bytes 40 to 1063, the range a colour table fills in an 8-bit picture,
// and the last 4 rows lie beyond it.
TEST(PitchedReader, FifteenBitRowsOverTheColourTableKeepTheirPaddingZero) {
  // 21 x 20: 63 pixel bytes in rows of 64, the rows covering offsets 40 to 1320.
  std::vector<std::uint8_t> source;
  for (std::size_t i = 0; i < 20 * 21; ++i) source.insert(source.end(), {0x7F, 0xFF});
  const std::vector<std::uint8_t> stream = PackRuns(source);
  const std::vector<std::uint8_t> palette = PackLiterals(PaletteWords(256, false, 3));
  const TDirectParams params{static_cast<std::uint32_t>(palette.size()), 0, 0};
  const TCatalogNode node{.Flags = Format(3) | kPalettePacked, .Width = 21, .Height = 20, .Pitch = 42,
                          .PaletteFile = "p", .ImageFile = "i", .ImageSize = static_cast<std::uint32_t>(stream.size()),
                          .Params = &params};
  ScriptedHost host;
  host.AddFile("p", palette);
  host.AddFile("i", stream);
  const Outcome outcome = CallReader(readers::ReadPitched, host, node);
  ASSERT_EQ(outcome.Result, 0);
  ASSERT_EQ(outcome.Block.size(), 40u + 20 * 64);
  for (std::size_t row = 0; row < 20; ++row) {
    ASSERT_EQ(Slice(outcome.Block, 40 + 64 * row, 63), std::vector<std::uint8_t>(63, 255)) << row;
    ASSERT_EQ(outcome.Block[40 + 64 * row + 63], 0) << row;
  }
}

// One stream of eight bytes serves all cases. An empty picture is a success here: the block has a
// header and colour table and no rows, and Slice at its very end gives an empty row to compare.
TEST(PitchedReader, HeightOneAndEmptyPictures) {
  const std::vector<std::uint8_t> stream = PackLiterals(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<std::uint8_t> palette = PaletteWords(256, false);
  const struct {
    const char* Name;
    unsigned Format;
    std::uint16_t Width, Height;
    std::size_t BlockSize, RowAt;
    std::vector<std::uint8_t> Row;
  } cases[] = {
      {"8-bit, height 1", 2, 3, 1, 1068, 1064, {1, 2, 3, 0}},
      {"15-bit, height 1", 3, 1, 1, 1064, 40, {0, 65, 16, 0}},  // word 0x0102
      {"width 0", 2, 0, 5, 1064, 1064, {}},
      {"height 0", 2, 5, 0, 1064, 1064, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDirectParams params{512, 0, 0};
    const TCatalogNode node{.Flags = Format(c.Format), .Width = c.Width, .Height = c.Height, .Pitch = 8,
                            .PaletteFile = "p", .ImageFile = "i", .ImageSize = static_cast<std::uint32_t>(stream.size()),
                            .Params = &params};
    ScriptedHost host;
    host.AddFile("p", palette);
    host.AddFile("i", stream);
    const Outcome outcome = CallReader(readers::ReadPitched, host, node);
    ASSERT_EQ(outcome.Result, 0);
    ASSERT_EQ(outcome.Block.size(), c.BlockSize);
    EXPECT_EQ(Slice(outcome.Block, c.RowAt, c.Row.size()), c.Row);
  }
}

TEST(PitchedReader, FourBitAndNoFormatAreRefusedBeforeAnything) {
  const TDirectParams params{512, 0, 0};
  for (unsigned format : {0u, 4u, 5u, 6u, 7u}) {
    ScriptedHost host;
    const TCatalogNode node{.Flags = (kDataModeEntry & ~kFormatMask) | (format << 5), .Width = 16, .Height = 16,
                            .Pitch = 16, .PaletteFile = "p", .ImageFile = "i", .ImageSize = 8, .Params = &params};
    platform::FailAllocationAt(1);
    const Outcome outcome = CallReader(readers::ReadPitched, host, node);
    // The armed failure hits the first allocation after it was set. It has to be still pending
    // here; had the reader allocated anything, that attempt would have used it up and this one
    // would succeed.
    EXPECT_FALSE(platform::HeapBuffer::Obtain(1)) << "nothing was allocated";
    EXPECT_EQ(outcome.Result, kStatusNoFormat) << format;
    EXPECT_TRUE(outcome.CellZero);
    EXPECT_TRUE(host.Calls().empty());
  }
  const TReadRequest request{nullptr};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{1});
  // The request has no node either, so the missing table must be noticed before the node is looked
  // at. The cell starts at 1 to make its clearing visible.
  EXPECT_EQ(readers::ReadPitched(nullptr, &request, &cell), kStatusNoHost);  // no host
  EXPECT_EQ(cell, nullptr);
}

// The table follows the reader's steps, so the list of calls grows from row to row and shows how
// far each failure let it get. Inserting or reordering an allocation in the reader shifts the
// numbers used here.
TEST(PitchedReader, EveryFailureReleasesEverything) {
  const std::vector<std::uint8_t> palette = PackLiterals(PaletteWords(256, true));
  const std::vector<std::uint8_t> rows = PackLiterals(Picture(16, 4));
  const TDirectParams params{static_cast<std::uint32_t>(palette.size()), 0, 0};
  const TDirectParams zero_palette{0, 0, 0};
  const TCatalogNode entry{.Flags = kDataModeEntry, .Width = 12, .Height = 4, .Pitch = 16, .PaletteFile = "p",
                           .ImageFile = "i", .ImageSize = static_cast<std::uint32_t>(rows.size()), .Params = &params};
  const auto serve = [&](ScriptedHost& host) {
    host.AddFile("p", palette);
    host.AddFile("i", rows);
  };
  using S = Service;
  const S H = S::MakeBitmapHeader, R = S::ReadFile, C = S::ConvertPalette;
  // Allocations in order: 1 block, 2 palette read buffer, 3 its name copy, 4 palette buffer,
  // 5 image read buffer, 6 its name copy, 7 decode buffer.
  WalkFailures(readers::ReadPitched, entry, serve,
               {
                   {"GlobalAlloc fails", {}, 1, 0, 0, 0, -3, {}},
                   {"GlobalLock fails", {}, 0, 1, 0, 0, -3, {}},
                   {"palette read buffer not obtained", {}, 2, 0, 0, 0, -3, {}},
                   {"zero PaletteSize", [&](TCatalogNode& n) { n.Params = &zero_palette; }, 0, 0, 0, 0, -3, {}},
                   {"palette file-name copy not obtained", {}, 3, 0, 0, 0, -3, {}},
                   {"reading the palette negative: the host's own code", {}, 0, 0, 1, -2, -2, {R}},
                   {"reading the palette: missing file", [](TCatalogNode& n) { n.PaletteFile = "none"; }, 0, 0, 0, 0,
                    ScriptedHost::kNoSuchFile, {R}},
                   {"palette buffer not obtained", {}, 4, 0, 0, 0, -3, {R}},
                   {"ConvertPalette negative", {}, 0, 0, 2, -31, -31, {R, C}},
                   {"MakeBitmapHeader negative", {}, 0, 0, 3, -32, -32, {R, C, H}},
                   {"image read buffer not obtained", {}, 5, 0, 0, 0, -3, {R, C, H}},
                   {"zero ImageSize", [](TCatalogNode& n) { n.ImageSize = 0; }, 0, 0, 0, 0, -3, {R, C, H}},
                   {"image file-name copy not obtained", {}, 6, 0, 0, 0, -3, {R, C, H}},
                   {"reading the pixel data negative", {}, 0, 0, 4, -33, -33, {R, C, H, R}},
                   {"decode buffer not obtained", {}, 7, 0, 0, 0, -3, {R, C, H, R}},
                   {"decode buffer beyond signed 32 bits",
                    [](TCatalogNode& n) {
                      // The block stays small, 1064 + 40000 * 4 = 161064 bytes, so the read gets
                      // through all four calls. The decoded size does not: 65535 * 40000 is
                      // 2621400000, above 2147483647.
                      n.Width = 1;
                      n.Height = 40000;
                      n.Pitch = 65535;
                    },
                    0, 0, 0, 0, -3, {R, C, H, R}},
                   {"no failure", {}, 0, 0, 0, 0, 0, {R, C, H, R}},
               });
}

}  // namespace
}  // namespace mirotel::testkit
