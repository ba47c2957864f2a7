// SPDX-License-Identifier: GPL-3.0-or-later
// readers::ReadDirect, handed the scripted host's service table.
#include <gtest/gtest.h>

#include "codec/lzss_pack.h"
#include "readers/readers.h"
#include "tests/readers/reader_fixture.h"
#include "testkit/lzss_stream.h"

namespace mirotel::testkit {
namespace {

// Both entry values hold 2 in format bits 5 to 7 (0x40) and leave bits 8 and 12 clear, so colour
// words are big-endian and the palette is stored unpacked. They differ in bits 14 and 15. The
// small pictures further down set neither bit and are still decoded from PackLiterals streams.
constexpr std::uint32_t kLzssEntry = 0x8050;      // PixelFormat 2, palette read by the host
constexpr std::uint32_t kRunLengthEntry = 0x4050;
// With this bit the reader fetches and unpacks the palette itself, then hands ConvertPalette a
// buffer. Without it ConvertPalette gets the catalogue node and there is no separate palette read.
constexpr std::uint32_t kPalettePacked = 1u << 12;
constexpr std::uint32_t kIntelOrder = 1u << 8;
// The field is three bits wide, so values up to 7 fit without touching kIntelOrder at bit 8.
// Format(3) also serves as a mask for the two low format bits, which is enough where formats 4 to
// 7 do not occur.
constexpr std::uint32_t Format(unsigned f) { return f << 5; }

// "stage1" of "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦": 320 x 224, palette at 0xA880 of "load00.chr", pixels from 0x14
// packed behind 0xA0C decoded bytes of something else.
struct Stage1 {
  // The fields are the packed palette's stored size, the decoded bytes to skip before the palette,
  // and the decoded bytes to skip before the pixels. The first two are 0 here because this palette
  // is not packed.
  TDirectParams Params{0, 0, 0xA0C};
  std::vector<std::uint8_t> Pixels = Picture(320, 224);
  std::vector<std::uint8_t> Palette = PaletteWords(256, false);
  std::vector<std::uint8_t> Stream;
  // Node points at this object's own Params, so a copied Stage1 would still refer to the record of
  // the one it came from. Build it in place and keep it alive while the reader runs.
  TCatalogNode Node{};

  // The stream made by the test's own writer (literals and runs) or by the game-style packer.
  explicit Stage1(bool packer) {
    // The skipped bytes are all 0x33 and sit in the same stream as the picture, so the decoder
    // must produce 0xA0C + 71680 = 74252 bytes to reach the last pixel. A reader that ignored the
    // skip would put 0x33 in the top rows.
    const std::vector<std::uint8_t> decoded = Concat({std::vector<std::uint8_t>(0xA0C, 0x33), Pixels});
    if (packer) {
      Stream = codec::LzssPack(decoded);
    } else {
      LzssWriter writer;
      writer.Bytes(decoded);
      Stream = writer.stream();
    }
    // Filled up to the entry's stored size with bytes that decode past the picture, most of
    // them past the decode buffer: they must not reach the picture, nor beyond the buffer.
    if (Stream.size() < 0xA866) Stream.resize(0xA866, 0x77);
    // This has to follow the resize, because ImageSize is the stored size with the filler
    // included, not the length of the useful stream.
    Node = TCatalogNode{.Flags = kLzssEntry, .Width = 320, .Height = 224, .PaletteFile = "load00.chr",
                        .PaletteOffset = 0xA880, .ImageFile = "load00.chr", .ImageOffset = 0x14,
                        .ImageSize = static_cast<std::uint32_t>(Stream.size()), .Params = &Params};
  }
  // Pixel data of 0xA866 bytes from 0x14 ends at 0xA87A, six bytes before the palette. The 512
  // palette bytes then run from 0xA880 to 0xAA80. A longer stream would run into the palette.
  void Serve(ScriptedHost& host) const { host.AddFile("load00.chr", FileWith(0xAA80, {{0x14, Stream}, {0xA880, Palette}})); }
};

void ExpectStage1(bool packer) {
  SCOPED_TRACE(packer ? "packer's stream" : "literals and runs");
  Stage1 entry(packer);
  // The resize can lengthen a stream but is skipped for one that is already longer, so this stops
  // the test if either packer needs more than the entry's stored size. The read size checked below
  // relies on it.
  ASSERT_EQ(entry.Stream.size(), 0xA866u);
  ScriptedHost host;
  entry.Serve(host);
  // Counted after the entry and the host are set up, so their own memory is not mistaken for
  // something the reader left behind.
  const platform::LiveCounts before = platform::Live();
  const Outcome outcome = CallReader(readers::ReadDirect, host, entry.Node);
  ASSERT_EQ(outcome.Result, 0);
  EXPECT_TRUE(outcome.Unlocked);
  EXPECT_EQ(platform::Live().Blocks, before.Blocks);  // the copy's freed; nothing else is left
  EXPECT_EQ(platform::Live().Buffers, before.Buffers);

  // An ASSERT, because the three references below index Calls() and would be out of range if a
  // call were missing. The order matters too: the header is made first, then the colour table, and
  // the pixels are read last.
  ASSERT_EQ(host.Kinds(), (std::vector<Service>{Service::MakeBitmapHeader, Service::ConvertPalette, Service::ReadFile}));
  const HostCall& header = host.Calls()[0];
  const HostCall& palette = host.Calls()[1];
  const HostCall& read = host.Calls()[2];
  EXPECT_EQ(header.Node, &entry.Node);
  EXPECT_FALSE(header.OptionsGiven);
  // The colour table starts right behind the 40-byte header, so with an unpacked palette and 8-bit
  // pixels the host writes straight into the block and no scratch table is needed.
  EXPECT_EQ(palette.Dest, static_cast<const std::uint8_t*>(header.Block) + 40);
  EXPECT_EQ(palette.Source, &entry.Node);
  EXPECT_EQ(palette.SourceIsBuffer, 0u);
  EXPECT_EQ(palette.ColourCount, 256u);
  EXPECT_EQ(palette.IntelOrder, 0u);
  EXPECT_EQ(read.FileName, "load00.chr");
  EXPECT_TRUE(read.FileNameIsHostString);
  EXPECT_FALSE(read.OptionsGiven);
  EXPECT_EQ(read.Offset, 0x14u);
  // The reader asks for the whole stored size, filler included, as it cannot tell from the entry
  // where the useful part of the stream ends.
  EXPECT_EQ(read.Size, 0xA866u);
  for (const HostCall& call : host.Calls()) EXPECT_TRUE(call.StatusCellGiven);

  // 40 bytes of header, 256 * 4 of colour table and 320 * 224 of pixels: 40 + 1024 + 71680 =
  // 72744.
  ASSERT_EQ(outcome.Block.size(), 72744u);
  EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(2, 320, 224));
  EXPECT_EQ(Slice(outcome.Block, 40, 1024), ColourTable(entry.Palette, false));
  // Rows are stored bottom up. Source row 0 is expected at 1064 + 223 * 320 = 72424, the last 320
  // bytes of the block, and row 223 at 1064.
  for (std::size_t r = 0; r < 224; ++r)
    ASSERT_EQ(Slice(outcome.Block, 1064 + (223 - r) * 320, 320), Slice(entry.Pixels, r * 320, 320)) << "row " << r;
}

TEST(DirectReader, Stage1FromEndToEnd) {
  ExpectStage1(false);
  ExpectStage1(true);
}

// Run-length rows: each row as runs of 8 equal pairs, then an end of row.
std::vector<std::uint8_t> RunLengthRows(const std::vector<std::uint8_t>& pixels, std::size_t width) {
  std::vector<std::uint8_t> stream;
  // The width must be a non-zero multiple of 16, since each run covers 16 pixels and a narrower
  // tail would make the row too long.
  for (std::size_t row = 0; row < pixels.size() / width; ++row) {
    for (std::size_t x = 0; x < width; x += 16) {
      // One pixel stands for its whole group of 16, so the stream reproduces the picture only if
      // those 16 pixels are equal. A 320-pixel row becomes 20 runs of 4 bytes and a 4-byte end
      // mark, 84 bytes in all.
      const std::uint8_t v = pixels[row * width + x];
      stream.insert(stream.end(), {0x00, 0x08, v, v});
    }
    stream.insert(stream.end(), {0x80, 0x00, 0x00, 0x00});
  }
  return stream;
}

TEST(DirectReader, RunLengthEntryReadsNoParameterAndUsesNoSkip) {
  const std::vector<std::uint8_t> pixels = Picture(320, 224, 5);
  const std::vector<std::uint8_t> stream = RunLengthRows(pixels, 320);
  // The pixel skip is deliberately not 0. If the run-length path applied it, the picture would
  // begin 2572 bytes late, which is 8 rows and 12 pixels, and the row comparison would fail.
  const TDirectParams shared{0, 0, 0xA0C};
  // With the parameter record and without one: the run-length path reads none of its fields.
  for (const TDirectParams* params : {&shared, static_cast<const TDirectParams*>(nullptr)}) {
    SCOPED_TRACE(params ? "shared record" : "no record");
    // A fresh host for each pass, so the recorded calls of the first do not show up in the second.
    ScriptedHost host;
    host.AddFile("misato.m_k", FileWith(0x10D8, {{4, PaletteWords(256, false)}, {0x10D8, stream}}));
    const TCatalogNode node{.Flags = kRunLengthEntry, .Width = 320, .Height = 224, .PaletteFile = "misato.m_k",
                            .PaletteOffset = 4, .ImageFile = "misato.m_k", .ImageOffset = 0x10D8,
                            .ImageSize = static_cast<std::uint32_t>(stream.size()), .Params = params};
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_EQ(host.Kinds(), (std::vector<Service>{Service::MakeBitmapHeader, Service::ConvertPalette, Service::ReadFile}));
    ASSERT_EQ(outcome.Block.size(), 72744u);
    for (std::size_t r = 0; r < 224; ++r)
      ASSERT_EQ(Slice(outcome.Block, 1064 + (223 - r) * 320, 320), Slice(pixels, r * 320, 320)) << "row " << r;
  }
}

// Small pictures: what the reader asks of the host and what lands in the block.
TEST(DirectReader, PaletteCallsByFormatAndPacking) {
  // An unpacked palette is converted with as many colours as the format has. A packed one is
  // converted with 256 whatever the format, even for 4-bit and 128-colour pictures.
  const struct {
    const char* Name;
    std::uint32_t Flags;
    std::vector<Service> Calls;
    std::uint32_t ColourCount;  // of the ConvertPalette call, 0 for none
    std::uint32_t SourceIsBuffer;
  } cases[] = {
      {"4-bit", Format(0), {Service::MakeBitmapHeader, Service::ConvertPalette, Service::ReadFile}, 16, 0},
      {"128 colours", Format(1), {Service::MakeBitmapHeader, Service::ConvertPalette, Service::ReadFile}, 128, 0},
      {"256 colours", Format(2), {Service::MakeBitmapHeader, Service::ConvertPalette, Service::ReadFile}, 256, 0},
      {"15-bit", Format(3), {Service::MakeBitmapHeader, Service::ReadFile}, 0, 0},
      {"4-bit packed", Format(0) | kPalettePacked,
       {Service::MakeBitmapHeader, Service::ReadFile, Service::ConvertPalette, Service::ReadFile}, 256, 1},
      {"128 colours packed", Format(1) | kPalettePacked,
       {Service::MakeBitmapHeader, Service::ReadFile, Service::ConvertPalette, Service::ReadFile}, 256, 1},
      {"256 colours packed", Format(2) | kPalettePacked,
       {Service::MakeBitmapHeader, Service::ReadFile, Service::ConvertPalette, Service::ReadFile}, 256, 1},
      // A 15-bit picture has no colour table: its packed palette is read but not converted.
      {"15-bit packed", Format(3) | kPalettePacked,
       {Service::MakeBitmapHeader, Service::ReadFile, Service::ReadFile}, 0, 0},
  };
  const std::vector<std::uint8_t> words = PaletteWords(256, false);
  // Six bytes of 0x99 stand ahead of the colour words and match the 6 in the parameter record.
  // Were the skip not applied, the words handed to ConvertPalette would start with 0x99.
  const std::vector<std::uint8_t> packed = PackLiterals(Concat({std::vector<std::uint8_t>(6, 0x99), words}));
  // 64 decoded bytes are enough for the largest case: 8 x 4 pixels of two bytes each in the 15-bit
  // format. The other formats need 32 or 16.
  const std::vector<std::uint8_t> image = PackLiterals(std::vector<std::uint8_t>(64, 0x11));
  const TDirectParams params{static_cast<std::uint32_t>(packed.size()), 6, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedHost host;
    host.AddFile("pal", Concat({words, packed}));  // stored words at 0, packed palette at 512
    host.AddFile("img", image);
    const bool is_packed = c.Flags & kPalettePacked;
    const TCatalogNode node{.Flags = c.Flags, .Width = 8, .Height = 4, .PaletteFile = "pal",
                            .PaletteOffset = is_packed ? 512u : 0u, .ImageFile = "img", .ImageOffset = 0,
                            .ImageSize = static_cast<std::uint32_t>(image.size()), .Params = &params};
    const platform::LiveCounts before = platform::Live();
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_EQ(platform::Live().Buffers, before.Buffers);
    ASSERT_EQ(host.Kinds(), c.Calls) << Describe(host.Kinds());
    // Found by kind and not by position, because the conversion is call 1 with an unpacked palette
    // and call 2 with a packed one. It stays null for the 15-bit cases, which leave the loop
    // before it is used.
    const HostCall* convert = nullptr;
    for (const HostCall& call : host.Calls())
      if (call.Kind == Service::ConvertPalette) convert = &call;
    if (c.ColourCount == 0) continue;
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert->ColourCount, c.ColourCount);
    EXPECT_EQ(convert->SourceIsBuffer, c.SourceIsBuffer);
    EXPECT_EQ(convert->SourceWords, Slice(words, 0, 2 * c.ColourCount));  // skip applied when packed
    // In the packed cases call 1 is the palette read. Its size is the stored size from the
    // parameter record, not the decoded one.
    if (is_packed) {
      EXPECT_EQ(host.Calls()[1].FileName, "pal");
      EXPECT_EQ(host.Calls()[1].Offset, 512u);
      EXPECT_EQ(host.Calls()[1].Size, packed.size());
    }
    // The colour table holds what fits the format: 16 entries before the 4-bit pixels at 104.
    const std::size_t entries = (c.Flags & Format(3)) == Format(0) ? 16 : c.ColourCount;
    // For the packed 4-bit palette 256 colours are converted but 16 may land here. The block is
    // just 104 + 4 * 4 = 120 bytes, so writing all 1024 bytes of converted colours at 40 would
    // overrun the pixels and the block's end.
    EXPECT_EQ(Slice(outcome.Block, 40, 4 * entries), Slice(ColourTable(words, false), 0, 4 * entries));
    const std::size_t pixel_area = (c.Flags & Format(3)) == Format(0) ? 104 : 1064;
    // This has bytes to look at in the unpacked 128-colour case: entries end at 40 + 512 = 552,
    // and the rest up to 1064 must still be 0. In the others the table ends where the pixels
    // begin.
    for (std::size_t i = 40 + 4 * entries; i < pixel_area; ++i) ASSERT_EQ(outcome.Block[i], 0) << i;
  }
}

TEST(DirectReader, PackedPaletteShorterOrLongerThanTheBuffer) {
  // Distinct lengths on both sides of the buffer: 100 words decode to 200 bytes, 600 words to
  // 1200.
  const std::vector<std::uint8_t> words = PaletteWords(600, false);  // more than 1024 bytes
  const std::vector<std::uint8_t> image = PackLiterals(std::vector<std::uint8_t>(16, 1));
  const struct { const char* Name; std::size_t Words; std::size_t Given; } cases[] = {
      {"100 words: zeros behind them", 100, 100},
      {"600 words: cut at 1024 bytes", 600, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> packed = PackLiterals(Slice(words, 0, 2 * c.Words));
    const TDirectParams params{static_cast<std::uint32_t>(packed.size()), 0, 0};
    ScriptedHost host;
    host.AddFile("pal", packed);
    host.AddFile("img", image);
    const TCatalogNode node{.Flags = Format(2) | kPalettePacked, .Width = 4, .Height = 4, .PaletteFile = "pal",
                            .ImageFile = "img", .ImageSize = static_cast<std::uint32_t>(image.size()),
                            .Params = &params};
    ASSERT_EQ(CallReader(readers::ReadDirect, host, node).Result, 0);
    // ConvertPalette is given 256 words, or 512 bytes. With 100 words that is 200 bytes of palette
    // and 312 zeros, so a short palette must not expose leftover memory; with 600 it is the first
    // 512 bytes.
    const std::vector<std::uint8_t> expected =
        Concat({Slice(words, 0, 2 * c.Given), std::vector<std::uint8_t>(512 - 2 * c.Given, 0)});
    // Call 2 is the conversion, after the header and the palette read.
    EXPECT_EQ(host.Calls()[2].SourceWords, expected);
  }
}

TEST(DirectReader, FifteenBitPixelsInBothByteOrders) {
  // 5 x 2 pixels, rows 16 bytes apart: stored bytes 0x1F, 0x00 at pixel 0 of the top row.
  const std::vector<std::uint8_t> words = {0x1F, 0x00, 0x7C, 0x00, 0x42, 0x10, 0x00, 0x00, 0xFF, 0xFF,
                                           0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE0};
  // Decoded rows are packed tightly at 10 bytes each, while block rows are 16 bytes apart, so
  // source and destination positions must be worked out separately.
  const std::vector<std::uint8_t> stream = PackLiterals(words);
  const TDirectParams params{0, 0, 0};
  const struct {
    const char* Name;
    std::uint32_t Flags;
    std::vector<std::uint8_t> Top, Bottom;  // 16 bytes each
  } cases[] = {
      {"big-endian", Format(3),
       {57, 197, 0, 255, 0, 0, 131, 131, 131, 0, 0, 0, 255, 255, 255, 0},
       {0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0}},
      {"IntelOrder", Format(3) | kIntelOrder,
       {0, 0, 255, 0, 24, 230, 32, 16, 16, 0, 0, 0, 255, 255, 255, 0},
       {57, 197, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 197, 0, 24, 0}},
  };
  // Traced for the first pixel, bytes 0x1F 0x00: big-endian gives 0x1F00, with blue 7, green 24
  // and red 0, scaled to 57, 197, 0. In IntelOrder it is 0x001F, which is red 31 alone, giving 0,
  // 0, 255.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedHost host;
    host.AddFile("img", stream);
    const TCatalogNode node{.Flags = c.Flags, .Width = 5, .Height = 2, .ImageFile = "img",
                            .ImageSize = static_cast<std::uint32_t>(stream.size()), .Params = &params};
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    ASSERT_EQ(outcome.Result, 0);
    ASSERT_EQ(outcome.Block.size(), 40u + 2 * 16);
    EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(3, 5, 2));  // byte 39 too
    // The top row is the second one in the pixel area, at 40 + 16. Its last byte is padding behind
    // 15 bytes of pixels and keeps the 0 of the fresh block.
    EXPECT_EQ(Slice(outcome.Block, 56, 16), c.Top);
    EXPECT_EQ(Slice(outcome.Block, 40, 16), c.Bottom);
  }
}

TEST(DirectReader, FourBitRowsAndShortOrLongDecodedData) {
  // 4-bit 16 x 3: rows of 8 bytes copied unchanged, nibbles as stored.
  const std::vector<std::uint8_t> nibbles = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                             0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Decoded;
    std::vector<std::uint8_t> Rows;  // the pixel area, bottom row first
  } cases[] = {
      {"whole", nibbles, Concat({Slice(nibbles, 16, 8), Slice(nibbles, 8, 8), Slice(nibbles, 0, 8)})},
      {"short: the rest stays 0", Slice(nibbles, 0, 12),
       Concat({std::vector<std::uint8_t>(8, 0), Slice(nibbles, 8, 4), std::vector<std::uint8_t>(4, 0),
               Slice(nibbles, 0, 8)})},
      {"long: 5000 more bytes change nothing", Concat({nibbles, std::vector<std::uint8_t>(5000, 0xCC)}),
       Concat({Slice(nibbles, 16, 8), Slice(nibbles, 8, 8), Slice(nibbles, 0, 8)})},
  };
  const TDirectParams params{0, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // ImageSize follows the packed stream's real length, so the file read succeeds in each case
    // and only the decoded length differs. Too little decoded data is not an error: with 12 bytes,
    // row 0 is whole, row 1 gets 4 bytes and row 2 none.
    const std::vector<std::uint8_t> stream = PackLiterals(c.Decoded);
    ScriptedHost host;
    host.AddFile("pal", PaletteWords(16, false));
    host.AddFile("img", stream);
    const TCatalogNode node{.Flags = Format(0), .Width = 16, .Height = 3, .PaletteFile = "pal", .ImageFile = "img",
                            .ImageSize = static_cast<std::uint32_t>(stream.size()), .Params = &params};
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    ASSERT_EQ(outcome.Result, 0);
    ASSERT_EQ(outcome.Block.size(), 104u + 24);
    EXPECT_EQ(Slice(outcome.Block, 0, 40), BitmapHeader(0, 16, 3));
    EXPECT_EQ(Slice(outcome.Block, 40, 64), ColourTable(PaletteWords(16, false), false));
    EXPECT_EQ(Slice(outcome.Block, 104, 24), c.Rows);
  }
}

TEST(DirectReader, HeightOrWidthZeroPlacesNothing) {
  const std::vector<std::uint8_t> stream = PackLiterals(std::vector<std::uint8_t>(40, 0x55));
  const TDirectParams params{0, 0, 0};
  // An empty picture is a success, not a failure. The block is then just header and colour table,
  // 40 + 1024 bytes, and the 40 decoded bytes have no row to go to.
  for (auto [width, height] : {std::pair<std::uint16_t, std::uint16_t>{0, 5}, {5, 0}}) {
    ScriptedHost host;
    host.AddFile("pal", PaletteWords(256, false));
    host.AddFile("img", stream);
    const TCatalogNode node{.Flags = Format(2), .Width = width, .Height = height, .PaletteFile = "pal",
                            .ImageFile = "img", .ImageSize = static_cast<std::uint32_t>(stream.size()),
                            .Params = &params};
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_EQ(outcome.Block.size(), 1064u);
  }
}

TEST(DirectReader, NoFormatNoServicesOrABlockTooLargeFailBeforeAnything) {
  const TDirectParams params{0, 0, 0};
  for (unsigned format = 4; format < 8; ++format) {
    ScriptedHost host;
    const platform::LiveCounts before = platform::Live();
    const TCatalogNode node{.Flags = Format(format), .Width = 8, .Height = 8, .Params = &params};
    // Armed anew for each format. The Obtain call after the reader both proves that the reader
    // allocated nothing and uses the seam up, so it cannot disturb the next pass.
    platform::FailAllocationAt(1);  // an allocation would use the seam up
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    EXPECT_FALSE(platform::HeapBuffer::Obtain(1));
    EXPECT_EQ(outcome.Result, kStatusNoFormat) << format;
    EXPECT_TRUE(outcome.CellZero);
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_EQ(platform::Live().Buffers, before.Buffers);
  }
  {
    // 65535 x 65535 at 8 bits needs more than 4 GiB: refused, not wrapped.
    ScriptedHost host;
    const TCatalogNode node{.Flags = Format(2), .Width = 65535, .Height = 65535, .Params = &params};
    platform::FailAllocationAt(1);
    const Outcome outcome = CallReader(readers::ReadDirect, host, node);
    EXPECT_FALSE(platform::HeapBuffer::Obtain(1));
    EXPECT_EQ(outcome.Result, kStatusOutOfMemory);
    EXPECT_TRUE(outcome.CellZero);
    EXPECT_TRUE(host.Calls().empty());
  }
  const TReadRequest request{nullptr};
  // A non-null starting value, so that finding null afterwards proves the reader cleared the cell
  // even when it gives up at once.
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{1});
  EXPECT_EQ(readers::ReadDirect(nullptr, &request, &cell), kStatusNoHost);  // no host
  EXPECT_EQ(cell, nullptr);
}

TEST(DirectReader, EveryFailureReleasesEverything) {
  const std::vector<std::uint8_t> packed = PackLiterals(PaletteWords(256, false));
  const std::vector<std::uint8_t> image = PackLiterals(Picture(16, 4));
  const TDirectParams params{static_cast<std::uint32_t>(packed.size()), 0, 0};
  // A zero stored size is refused like a buffer that could not be obtained, with -3, before the
  // file name is copied or any palette read is made.
  const TDirectParams zero_palette{0, 0, 0};
  const TCatalogNode entry{.Flags = Format(2) | kPalettePacked, .Width = 16, .Height = 4, .PaletteFile = "pal",
                           .ImageFile = "img", .ImageSize = static_cast<std::uint32_t>(image.size()),
                           .Params = &params};
  const auto serve = [&](ScriptedHost& host) {
    host.AddFile("pal", Concat({PaletteWords(256, false), packed}));
    host.AddFile("img", image);
  };
  // Clearing the packed bit makes ConvertPalette the second host call, working from the node, so
  // the failure set for call 2 hits the conversion instead of a read.
  const auto from_file = [](TCatalogNode& node) { node.Flags = Format(2); };
  // The 4-bit path needs one more allocation, the scratch table, which takes fifth place. That is
  // why 5 appears twice in the table below with different meanings.
  const auto four_bit = [](TCatalogNode& node) { node.Flags = Format(0) | kPalettePacked; };
  using S = Service;
  // Each row below gives the change to the entry, which allocation, lock and host call fails
  // (counted from 1, 0 for none), the status that call returns, the expected result and the
  // expected calls. Host statuses are passed on unchanged, as -1234 or -9, except for the
  // packed-palette read, where -77 becomes -2.
  const S H = S::MakeBitmapHeader, R = S::ReadFile, C = S::ConvertPalette;
  // Allocations of the packed-palette path, in order: 1 block, 2 packed palette,
  // 3 its file-name copy, 4 palette, 5 packed image, 6 its file-name copy, 7 decode buffer.
  WalkFailures(readers::ReadDirect, entry, serve,
               {
                   {"GlobalAlloc fails", {}, 1, 0, 0, 0, -3, {}},
                   {"GlobalLock fails", {}, 0, 1, 0, 0, -3, {}},
                   {"MakeBitmapHeader negative", {}, 0, 0, 1, -1234, -1234, {H}},
                   {"ConvertPalette with the node negative", from_file, 0, 0, 2, INT32_MIN, INT32_MIN, {H, C}},
                   {"packed-palette buffer not obtained", {}, 2, 0, 0, 0, -3, {H}},
                   {"zero PaletteSize", [&](TCatalogNode& n) { n.Params = &zero_palette; },
                    0, 0, 0, 0, -3, {H}},
                   {"palette file-name copy not obtained", {}, 3, 0, 0, 0, -3, {H}},
                   {"reading the packed palette negative", {}, 0, 0, 2, -77, -2, {H, R}},
                   {"reading the packed palette: missing file", [](TCatalogNode& n) { n.PaletteFile = "none"; },
                    0, 0, 0, 0, -2, {H, R}},
                   {"palette buffer not obtained", {}, 4, 0, 0, 0, -3, {H, R}},
                   {"4-bit scratch table not obtained", four_bit, 5, 0, 0, 0, -3, {H, R}},
                   {"ConvertPalette with the buffer negative", {}, 0, 0, 3, -5, -5, {H, R, C}},
                   {"packed-image buffer not obtained", {}, 5, 0, 0, 0, -3, {H, R, C}},
                   {"zero ImageSize", [](TCatalogNode& n) { n.ImageSize = 0; }, 0, 0, 0, 0, -3, {H, R, C}},
                   {"ImageSize beyond signed 32 bits", [](TCatalogNode& n) { n.ImageSize = 0x80000000u; },
                    0, 0, 0, 0, -3, {H, R, C}},
                   {"image file-name copy not obtained", {}, 6, 0, 0, 0, -3, {H, R, C}},
                   {"reading the pixel data negative", {}, 0, 0, 4, -9, -9, {H, R, C, R}},
                   {"decode buffer not obtained", {}, 7, 0, 0, 0, -3, {H, R, C, R}},
                   {"no failure", {}, 0, 0, 0, 0, 0, {H, R, C, R}},
               });
}

}  // namespace
}  // namespace mirotel::testkit
