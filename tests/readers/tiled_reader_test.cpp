// SPDX-License-Identifier: GPL-3.0-or-later
// readers::ReadTiled, handed the scripted host's service table.
#include <gtest/gtest.h>

#include "tests/readers/reader_fixture.h"
#include "testkit/lzss_stream.h"

namespace mirotel::testkit {
namespace {

constexpr std::uint32_t k8x8Entry = 0x0251;    // PixelFormat 2, CellMode 1, nothing packed
// Compared with k8x8Entry this adds bits 10, 12, 13 and 15. Bits 9 and 10 together are the 3 of
// the cell mode; k8x8Entry has bit 9 alone.
constexpr std::uint32_t k16x16Entry = 0xB651;  // PixelFormat 2, CellMode 3, palette and map packed
constexpr std::uint32_t kIntelOrder = 1u << 8;
constexpr std::uint32_t kPalettePacked = 1u << 12;
constexpr std::uint32_t kMapPacked = 1u << 13;
constexpr std::uint32_t kFormatMask = 7u << 5;
// The bare format field, meant to be joined to an entry whose own field was cleared with
// kFormatMask: (0x0251 & ~0xE0) | Format(1) is 0x0231.
constexpr std::uint32_t Format(unsigned f) { return f << 5; }

// `count` cells of 64 bytes, every byte telling its cell, row and column.
std::vector<std::uint8_t> Cells(std::size_t count, unsigned seed = 0) {
  std::vector<std::uint8_t> cells(64 * count);
  // Neighbouring cells differ by 13 and neighbouring bytes by 1, modulo 256. With seed 0, byte 10
  // of cell 5 is 5 * 13 + 10 = 75.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i / 64 * 13 + i % 64 + seed);
  return cells;
}

// Map words, stored big-endian.
std::vector<std::uint8_t> MapBytes(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> bytes;
  // High byte first: 0x1234 is stored as 12 34.
  for (std::uint16_t w : words) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
  return bytes;
}

// The picture as the cells and the map describe it, top row first.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& cells, const std::vector<std::uint16_t>& map,
                                   unsigned cell_mode, std::size_t width, std::size_t height) {
  // Whatever lies to the right of or below the last whole cell keeps this zero.
  std::vector<std::uint8_t> picture(width * height, 0);
  const std::size_t size = cell_mode == 1 ? 8 : 16;
  const std::size_t across = width / size;
  // Rounds down to whole cells: a height of 20 with 8-pixel cells gives 16 rows.
  for (std::size_t y = 0; y < height / size * size; ++y) {
    for (std::size_t x = 0; x < across * size; ++x) {
      // The map runs row by row, with `across` words to a row. In a picture 160 wide with 16-pixel
      // cells, the pixel x 20, y 10 uses word 1.
      const std::uint16_t w = map[(y / size) * across + x / size];
      // Bit 0 is dropped in both modes. In 16x16 mode bits 1 to 9 name a group of four 8x8 cells,
      // stored top left, top right, bottom left, bottom right. The word 0xFC07 gives group 3, that
      // is cells 12 to 15, and the pixel x 20, y 10 lies in the bottom left quarter, so it comes
      // from cell 14.
      const std::size_t cell = cell_mode == 1 ? w >> 1 : 4 * ((w & 0x3FFu) >> 1) + (y % 16) / 8 * 2 + (x % 16) / 8;
      // Continuing that pixel: row 2 and column 4 of cell 14 is byte 64 * 14 + 8 * 2 + 4 = 916.
      picture[y * width + x] = cells[64 * cell + 8 * (y % 8) + x % 8];
    }
  }
  return picture;
}

// Compares a top-down picture with the bottom-up rows behind the header and the colour table. A
// failed ASSERT leaves this helper but not the test that called it, so callers have it as their
// last step.
void ExpectPixels(const Outcome& outcome, const std::vector<std::uint8_t>& picture, std::size_t width,
                  std::size_t height) {
  // Rounds up to a multiple of 4. For 160 x 208 the distance stays 160, and picture row 0 is
  // expected at 1064 + 207 * 160 = 34184.
  const std::size_t padded = (width + 3) & ~std::size_t{3};
  for (std::size_t r = 0; r < height; ++r)
    ASSERT_EQ(Slice(outcome.Block, 1064 + (height - 1 - r) * padded, width), Slice(picture, r * width, width))
        << "row " << r;
}

TEST(TiledReader, EightByEightEntryOf320x224) {
  // Both byte orders of the palette; the map is big-endian either way.
  for (bool intel : {false, true}) {
    SCOPED_TRACE(intel ? "IntelOrder" : "big-endian");
    const std::vector<std::uint8_t> cells = Cells(300);
    // 40 x 28 cells of 8x8 make 1120 words, the 2240 bytes given as the map's size below.
    std::vector<std::uint16_t> map(40 * 28);
    // 7 and 300 share no factor, so all 300 cells get used. Odd entries also set bit 0, which must
    // not matter: entry 43 is 301 % 300 = 1, stored as 3, and still names cell 1.
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>((i * 7 % 300) << 1 | (i & 1));
    const std::vector<std::uint8_t> packed_cells = PackRuns(cells);
    const std::vector<std::uint8_t> palette = PaletteWords(256, intel);
    // Map file, offset, stored size and skip, then palette size and skip, then the cells' skip.
    // The skips are zero because every piece has a place of its own in the file.
    const TTiledParams params{"prolog.bin", 0x7D404, 2240, 0, 0x200, 0, 0};
    const TCatalogNode node{.Flags = k8x8Entry | (intel ? kIntelOrder : 0), .Width = 320, .Height = 224,
                            .PaletteFile = "prolog.bin", .PaletteOffset = 0x84AB0, .ImageFile = "prolog.bin",
                            .ImageOffset = 0x2AFF4, .ImageSize = static_cast<std::uint32_t>(packed_cells.size()),
                            .Params = &params};
    ScriptedHost host;
    // The palette starts where the requested size ends, so FileWith grows the file by its 512
    // bytes.
    host.AddFile("prolog.bin", FileWith(0x84AB0, {{0x2AFF4, packed_cells}, {0x7D404, MapBytes(map)}, {0x84AB0, palette}}));
    const platform::LiveCounts before = platform::Live();
    const Outcome outcome = CallReader(readers::ReadTiled, host, node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_TRUE(outcome.Unlocked);
    EXPECT_EQ(platform::Live().Blocks, before.Blocks);
    EXPECT_EQ(platform::Live().Buffers, before.Buffers);

    using S = Service;
    // The map is read between the palette's conversion and the making of the header, and the cells
    // come last. The indices used below rely on these five calls.
    ASSERT_EQ(host.Kinds(), (std::vector<S>{S::ReadFile, S::ConvertPalette, S::ReadFile, S::MakeBitmapHeader, S::ReadFile}));
    const std::vector<HostCall>& calls = host.Calls();
    EXPECT_EQ(calls[0].FileName, "prolog.bin");
    EXPECT_EQ(calls[0].Offset, 0x84AB0u);
    EXPECT_EQ(calls[0].Size, 0x200u);
    EXPECT_EQ(calls[1].Source, calls[0].Buffer);  // the palette read buffer, as it was read
    EXPECT_EQ(calls[1].SourceIsBuffer, 1u);
    EXPECT_EQ(calls[1].ColourCount, 256u);
    EXPECT_EQ(calls[1].IntelOrder, intel ? 1u : 0u);
    // The colours are written into the block, behind the space for the header, two calls before
    // the header itself is made.
    EXPECT_EQ(calls[1].Dest, static_cast<const std::uint8_t*>(calls[3].Block) + 40);
    EXPECT_EQ(calls[2].Offset, 0x7D404u);
    EXPECT_EQ(calls[2].Size, 2240u);
    // The header call receives the caller's own node, not a copy of it.
    EXPECT_EQ(calls[3].Node, &node);
    EXPECT_EQ(calls[4].Offset, 0x2AFF4u);
    EXPECT_EQ(calls[4].Size, packed_cells.size());
    for (const HostCall& call : calls) {
      EXPECT_TRUE(call.StatusCellGiven);
      EXPECT_EQ(call.OptionsGiven, call.Kind == S::ConvertPalette);
      if (call.Kind == S::ReadFile) {
        EXPECT_TRUE(call.FileNameIsHostString);
      }
    }
    // A copy of the name for every read, none released before the reader returns.
    EXPECT_NE(calls[0].FileNamePointer, calls[2].FileNamePointer);
    EXPECT_NE(calls[2].FileNamePointer, calls[4].FileNamePointer);

    // 1064 bytes of header and colours plus 320 * 224 = 71680 pixels; a width of 320 needs no
    // padding.
    ASSERT_EQ(outcome.Block.size(), 72744u);
    EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(2, 320, 224));
    EXPECT_EQ(Slice(outcome.Block, 40, 1024), ColourTable(palette, intel));
    ExpectPixels(outcome, Expected(cells, map, 1, 320, 224), 320, 224);
  }
}

// One packed stream holding, one after the other, pieces of several 160 x 208 pictures:
// cells, then the map, the next cells at the next multiple of 4.
struct MenuStream {
  std::vector<std::uint8_t> Stream;
  // The skips count decoded bytes and the sizes stored bytes, all from the start of the stream.
  // Decoding has to begin there, so a size covers everything in front of the piece as well.
  std::uint32_t ImageSkip = 0, ImageSize = 0, MapSkip = 0, MapSize = 0;  // of the second picture
  std::vector<std::uint8_t> SecondCells = Cells(4 * 80, 3);
  std::vector<std::uint16_t> SecondMap;

  // Notes a skip just before a piece is written and its size just after; moving one of these steps
  // would describe the wrong stretch of the stream.
  MenuStream() {
    LzssWriter writer;
    const std::vector<std::uint8_t> first_cells = Cells(4 * 81, 9);
    std::vector<std::uint8_t> first_map(260, 0x11);
    writer.Bytes(first_cells);
    writer.Bytes(first_map);
    // 324 cells of 64 bytes and a 260-byte map end at 20736 + 260 = 20996, which is 0x5204 and
    // already a multiple of 4, so this adds nothing.
    writer.Bytes(std::vector<std::uint8_t>(0x5204 - first_cells.size() - first_map.size(), 0));
    ImageSkip = static_cast<std::uint32_t>(writer.produced());
    writer.Bytes(SecondCells);
    ImageSize = static_cast<std::uint32_t>(writer.size());
    MapSkip = static_cast<std::uint32_t>(writer.produced());
    // 160 x 208 has 10 * 13 = 130 cells of 16x16. Entry 3 is group 9, 18 after the shift, and with
    // the extra bits 0xFC13; it must still draw group 9.
    for (std::size_t i = 0; i < 130; ++i) {
      // Bits 10 to 15 and bit 0 name nothing.
      SecondMap.push_back(static_cast<std::uint16_t>((i * 3 % 80) << 1 | (i % 3 == 0 ? 0xFC01 : 0)));
    }
    writer.Bytes(MapBytes(SecondMap));
    MapSize = static_cast<std::uint32_t>(writer.size());
    // Neither ImageSize nor MapSize reaches these cells, so both reads break off inside the packed
    // stream, and decoding has to cope with that.
    writer.Bytes(Cells(4 * 80, 77));  // the third picture's cells
    Stream = writer.stream();
  }
};

// The map and the cells come from the same offset and are told apart by their stored sizes and
// skips alone. The checks at the top pin down the stream's layout, so a change in the writer is
// not taken for a fault of the reader.
TEST(TiledReader, SixteenBySixteenEntryOutOfASharedStream) {
  const MenuStream menus;
  ASSERT_EQ(menus.ImageSkip, 0x5204u);
  // The second picture's 320 cells take 0x5000 decoded bytes, and 0x5204 + 0x5000 = 0xA204.
  ASSERT_EQ(menus.MapSkip, 0xA204u);
  ASSERT_LT(menus.ImageSize, menus.MapSize);
  const std::vector<std::uint8_t> palette = PaletteWords(256, false);
  const std::vector<std::uint8_t> packed_palette = PackLiterals(palette);
  ASSERT_EQ(packed_palette.size(), 0x240u);  // 576 stored bytes
  // The palette follows directly behind the stream, which itself starts after four filler bytes.
  const std::size_t palette_at = 4 + menus.Stream.size();
  const TTiledParams params{"ykbin", 4, menus.MapSize, menus.MapSkip, 0x240, 0, menus.ImageSkip};
  const TCatalogNode node{.Flags = k16x16Entry, .Width = 160, .Height = 208, .PaletteFile = "ykbin",
                          .PaletteOffset = static_cast<std::uint32_t>(palette_at), .ImageFile = "ykbin",
                          .ImageOffset = 4, .ImageSize = menus.ImageSize, .Params = &params};
  ScriptedHost host;
  host.AddFile("ykbin", FileWith(4, {{4, menus.Stream}, {palette_at, packed_palette}}));
  const Outcome outcome = CallReader(readers::ReadTiled, host, node);
  ASSERT_EQ(outcome.Result, 0);

  const std::vector<HostCall>& calls = host.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].Offset, palette_at);
  EXPECT_EQ(calls[0].Size, 0x240u);
  // The host gets the 512 decoded bytes, not the 576 that were read.
  EXPECT_EQ(calls[1].SourceWords, palette);
  EXPECT_EQ(calls[2].FileName, "ykbin");
  EXPECT_EQ(calls[2].Offset, 4u);
  EXPECT_EQ(calls[2].Size, menus.MapSize);
  EXPECT_EQ(calls[4].FileName, "ykbin");
  EXPECT_EQ(calls[4].Offset, 4u);
  EXPECT_EQ(calls[4].Size, menus.ImageSize);

  ASSERT_EQ(outcome.Block.size(), 34344u);
  EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(2, 160, 208));
  EXPECT_EQ(Slice(outcome.Block, 40, 1024), ColourTable(palette, false));
  ExpectPixels(outcome, Expected(menus.SecondCells, menus.SecondMap, 3, 160, 208), 160, 208);
}

TEST(TiledReader, PackedEightByEightMapHasRoomForEveryWord) {
  // 160 x 160 in 8x8 cells: a map of 800 bytes, more than 2 * (160 * 160 / 256) + 512.
  const std::vector<std::uint8_t> cells = Cells(400);
  std::vector<std::uint16_t> map(400);
  // The cells are used in reverse order: word 0 names cell 399 and the last word cell 0. A map cut
  // short or shifted would thus change the picture.
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>((399 - i) << 1);
  // Ten bytes in front of the map, to be dropped by the MapSkip of 10, so 810 decoded bytes have
  // to pass through.
  const std::vector<std::uint8_t> packed_map = PackLiterals(Concat({std::vector<std::uint8_t>(10, 0), MapBytes(map)}));
  const std::vector<std::uint8_t> packed_cells = PackRuns(cells);
  const TTiledParams params{"map", 0, static_cast<std::uint32_t>(packed_map.size()), 10, 512, 0, 0};
  const TCatalogNode node{.Flags = k8x8Entry | kMapPacked, .Width = 160, .Height = 160, .PaletteFile = "pal",
                          .ImageFile = "cells", .ImageSize = static_cast<std::uint32_t>(packed_cells.size()),
                          .Params = &params};
  ScriptedHost host;
  host.AddFile("pal", PaletteWords(256, false));
  host.AddFile("map", packed_map);
  host.AddFile("cells", packed_cells);
  const Outcome outcome = CallReader(readers::ReadTiled, host, node);
  ASSERT_EQ(outcome.Result, 0);
  ExpectPixels(outcome, Expected(cells, map, 1, 160, 160), 160, 160);
}

TEST(TiledReader, UnpackedPaletteShorterThan256WordsIsPaddedWithZeros) {
  const std::vector<std::uint8_t> cells = PackLiterals(Cells(1));
  const std::vector<std::uint8_t> words = PaletteWords(50, false);
  // The map is the first two bytes of the palette file, the word 0x1234. It names cell 0x91A
  // although one cell is stored, and the read still has to succeed; the test looks at the palette
  // alone.
  const TTiledParams params{"f", 0, 2, 0, 100, 0, 0};
  const TCatalogNode node{.Flags = k8x8Entry, .Width = 8, .Height = 8, .PaletteFile = "f", .ImageFile = "c",
                          .ImageSize = static_cast<std::uint32_t>(cells.size()), .Params = &params};
  ScriptedHost host;
  host.AddFile("f", words);
  host.AddFile("c", cells);
  const Outcome outcome = CallReader(readers::ReadTiled, host, node);
  ASSERT_EQ(outcome.Result, 0);
  EXPECT_EQ(host.Calls()[0].Size, 100u);
  // 50 words are 100 bytes, so 412 zeros fill up the 512 that the host is given.
  EXPECT_EQ(host.Calls()[1].SourceWords, Concat({words, std::vector<std::uint8_t>(412, 0)}));
}

TEST(TiledReader, SkipsOfUnpackedPaletteAndMapAreNotApplied) {
  // A record shared with packed entries: its PaletteSkip and MapSkip would drop the whole
  // palette and map, but this entry stores both unpacked.
  const std::vector<std::uint8_t> cells = Cells(4);
  // Names cells 3, 2, 1, 0. Had the map been dropped, its zeros would draw cell 0 four times.
  const std::vector<std::uint16_t> map = {6, 4, 2, 0};
  const std::vector<std::uint8_t> packed_cells = PackLiterals(cells);
  const std::vector<std::uint8_t> palette = PaletteWords(256, false);
  const TTiledParams params{"m", 0, 8, 0xFFFF, 512, 0xFFFF, 0};
  const TCatalogNode node{.Flags = k8x8Entry, .Width = 16, .Height = 16, .PaletteFile = "p", .ImageFile = "c",
                          .ImageSize = static_cast<std::uint32_t>(packed_cells.size()), .Params = &params};
  ScriptedHost host;
  host.AddFile("p", palette);
  host.AddFile("m", MapBytes(map));
  host.AddFile("c", packed_cells);
  const Outcome outcome = CallReader(readers::ReadTiled, host, node);
  ASSERT_EQ(outcome.Result, 0);
  EXPECT_EQ(host.Calls()[1].SourceWords, palette);
  ExpectPixels(outcome, Expected(cells, map, 1, 16, 16), 16, 16);
}

// Format 1 passes through the same five host calls as format 2, but the 16 * 16 = 256 pixel bytes
// behind the colour table stay zero.
TEST(TiledReader, PixelFormatOneRunsThroughAndDrawsNoCells) {
  const std::vector<std::uint8_t> cells = PackLiterals(Cells(4));
  const TTiledParams params{"f", 0, 8, 0, 512, 0, 0};
  const TCatalogNode node{.Flags = (k8x8Entry & ~kFormatMask) | Format(1), .Width = 16, .Height = 16,
                          .PaletteFile = "f", .ImageFile = "c", .ImageSize = static_cast<std::uint32_t>(cells.size()),
                          .Params = &params};
  ScriptedHost host;
  host.AddFile("f", Concat({MapBytes({0, 2, 4, 6}), PaletteWords(256, false)}));
  host.AddFile("c", cells);
  const Outcome outcome = CallReader(readers::ReadTiled, host, node);
  ASSERT_EQ(outcome.Result, 0);
  EXPECT_EQ(host.Calls().size(), 5u);
  ASSERT_EQ(outcome.Block.size(), 1064u + 256);
  for (std::size_t i = 1064; i < outcome.Block.size(); ++i) ASSERT_EQ(outcome.Block[i], 0) << i;
}

TEST(TiledReader, FormatsWithoutCellsAreRefusedBeforeAnything) {
  const TTiledParams params{"f", 0, 8, 0, 512, 0, 0};
  // 0 and 3: a 1024-byte colour table does not belong into their blocks; 4 to 7: no format.
  for (unsigned format : {0u, 3u, 4u, 5u, 6u, 7u}) {
    ScriptedHost host;
    const TCatalogNode node{.Flags = (k8x8Entry & ~kFormatMask) | Format(format), .Width = 16, .Height = 16,
                            .PaletteFile = "f", .ImageFile = "c", .ImageSize = 8, .Params = &params};
    platform::FailAllocationAt(1);
    const Outcome outcome = CallReader(readers::ReadTiled, host, node);
    // Obtaining a byte must fail, which shows that the failure armed for the next allocation was
    // still unused after the call. It also uses that failure up before the next format is tried.
    EXPECT_FALSE(platform::HeapBuffer::Obtain(1)) << "nothing was allocated";
    EXPECT_EQ(outcome.Result, kStatusNoFormat) << format;
    EXPECT_TRUE(outcome.CellZero);
    EXPECT_TRUE(host.Calls().empty());
  }
  const TReadRequest request{nullptr};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{1});
  // The answer has to come before the request's null node is read.
  EXPECT_EQ(readers::ReadTiled(nullptr, &request, &cell), kStatusNoHost);  // no host
  EXPECT_EQ(cell, nullptr);
}

// The host's code is passed on for the palette read, the conversion, the header and the cell read.
// A failed map read gives -3 whatever the host said, as the rows with -1 and -99 show. A zero
// width or height is refused after all five calls, whereas ReadPitched accepts empty pictures.
TEST(TiledReader, EveryFailureReleasesEverything) {
  // A 16 x 16 picture in one 16x16 cell, palette and map packed.
  const std::vector<std::uint8_t> palette = PackLiterals(PaletteWords(256, false));
  // The word 2 names group 1, which is cells 4 to 7, so eight cells have to be stored.
  const std::vector<std::uint8_t> map = PackLiterals(MapBytes({2}));
  const std::vector<std::uint8_t> cells = PackLiterals(Cells(8));
  const TTiledParams params{"m", 0, static_cast<std::uint32_t>(map.size()), 0,
                            static_cast<std::uint32_t>(palette.size()), 0, 0};
  // Differs from `params` in the map size alone. The palette is handled first, so this failure
  // comes after the palette's read and conversion, while `zero_palette` fails before any host
  // call.
  const TTiledParams zero_map{"m", 0, 0, 0, static_cast<std::uint32_t>(palette.size()), 0, 0};
  const TTiledParams zero_palette{"m", 0, static_cast<std::uint32_t>(map.size()), 0, 0, 0, 0};
  const TCatalogNode entry{.Flags = k16x16Entry, .Width = 16, .Height = 16, .PaletteFile = "p", .ImageFile = "c",
                           .ImageSize = static_cast<std::uint32_t>(cells.size()), .Params = &params};
  const auto serve = [&](ScriptedHost& host) {
    host.AddFile("p", palette);
    host.AddFile("m", map);
    host.AddFile("c", cells);
  };
  using S = Service;
  const S H = S::MakeBitmapHeader, R = S::ReadFile, C = S::ConvertPalette;
  // Allocations in order: 1 block, 2 palette read buffer, 3 its name copy, 4 palette buffer,
  // 5 map read buffer, 6 its name copy, 7 map buffer, 8 cell read buffer, 9 its name copy,
  // 10 cell buffer.
  WalkFailures(readers::ReadTiled, entry, serve,
               {
                   {"GlobalAlloc fails", {}, 1, 0, 0, 0, -3, {}},
                   {"GlobalLock fails", {}, 0, 1, 0, 0, -3, {}},
                   {"palette read buffer not obtained", {}, 2, 0, 0, 0, -3, {}},
                   {"zero PaletteSize", [&](TCatalogNode& n) { n.Params = &zero_palette; }, 0, 0, 0, 0, -3, {}},
                   {"palette file-name copy not obtained", {}, 3, 0, 0, 0, -3, {}},
                   {"reading the palette negative", {}, 0, 0, 1, -4711, -4711, {R}},
                   {"palette buffer not obtained", {}, 4, 0, 0, 0, -3, {R}},
                   {"ConvertPalette negative", {}, 0, 0, 2, -8, -8, {R, C}},
                   {"map read buffer not obtained", {}, 5, 0, 0, 0, -3, {R, C}},
                   {"zero MapSize", [&](TCatalogNode& n) { n.Params = &zero_map; }, 0, 0, 0, 0, -3, {R, C}},
                   {"map file-name copy not obtained", {}, 6, 0, 0, 0, -3, {R, C}},
                   {"reading the map negative", {}, 0, 0, 3, -1, -3, {R, C, R}},
                   {"reading the map: another code", {}, 0, 0, 3, -99, -3, {R, C, R}},
                   {"map buffer not obtained", {}, 7, 0, 0, 0, -3, {R, C, R}},
                   {"MakeBitmapHeader negative", {}, 0, 0, 4, -6, -6, {R, C, R, H}},
                   {"cell read buffer not obtained", {}, 8, 0, 0, 0, -3, {R, C, R, H}},
                   {"zero ImageSize", [](TCatalogNode& n) { n.ImageSize = 0; }, 0, 0, 0, 0, -3, {R, C, R, H}},
                   {"cell file-name copy not obtained", {}, 9, 0, 0, 0, -3, {R, C, R, H}},
                   {"reading the cells negative", {}, 0, 0, 5, -2, -2, {R, C, R, H, R}},
                   {"cell buffer not obtained", {}, 10, 0, 0, 0, -3, {R, C, R, H, R}},
                   {"zero Width", [](TCatalogNode& n) { n.Width = 0; }, 0, 0, 0, 0, -3, {R, C, R, H, R}},
                   {"zero Height", [](TCatalogNode& n) { n.Height = 0; }, 0, 0, 0, 0, -3, {R, C, R, H, R}},
                   {"no failure", {}, 0, 0, 0, 0, 0, {R, C, R, H, R}},
               });
}

}  // namespace
}  // namespace mirotel::testkit
