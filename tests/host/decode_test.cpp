// SPDX-License-Identifier: GPL-3.0-or-later
// The entries the host decodes itself, and opening entries through a module's readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "host/open_entry.h"
#include "host/services.h"
#include "platform/global_memory.h"
#include "readers/host_string.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

using testing_host::TempDir;
using testing_host::WriteBytes;

// Big-endian colour words, one per palette entry.
std::vector<std::uint8_t> Palette(int entries, std::uint16_t (*word)(int)) {
  std::vector<std::uint8_t> bytes(2 * entries);
  for (int i = 0; i < entries; ++i) {
    // The high byte goes first. GreenRamp(9) is 9 << 5 = 0x0120, stored as 01 20.
    bytes[2 * i] = static_cast<std::uint8_t>(word(i) >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(word(i));
  }
  return bytes;
}
// Red sits in the lowest five bits, and the ramp starts again every 32 entries.
std::uint16_t RedRamp(int i) { return static_cast<std::uint16_t>(i & 31); }
// Green sits in bits 5 to 9 and so spans both bytes of the word; reading the bytes in the wrong
// order would give another colour.
std::uint16_t GreenRamp(int i) { return static_cast<std::uint16_t>((i & 31) << 5); }

// The first list is taken by value, so the caller's copy is untouched and calls can be nested to
// lay out a file part by part.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fields not set here keep their value-initialised state. The case without a strip list relies on
// that, as it never sets Params.
TCatalogNode Entry(std::uint32_t flags, std::uint16_t width, std::uint16_t height) {
  TCatalogNode node{};
  node.Flags = flags;
  node.Width = width;
  node.Height = height;
  node.Caption = "x";
  return node;
}

// Decoding finds its files through the session and not through an argument, so each test runs with
// a session set on its own folder.
class HostDecoded : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The folder is still empty at this point. Tests add their files later with Put, so the source
    // has to look for a file when it is asked for, not when it is opened.
    source_ = OpenDirectorySource(dir_.path(), error);
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
    // source.
    ASSERT_TRUE(source_) << error;
    SetSession(source_.get());
  }
  // Runs before the members are destroyed, so the session never points at a source that is gone.
  void TearDown() override { SetSession(nullptr); }
  void Put(const char* name, const std::vector<std::uint8_t>& bytes) { WriteBytes(dir_ / name, bytes); }

  // Declared before source_, so it is destroyed after it: the folder outlives the source that
  // reads from it.
  TempDir dir_;
  std::unique_ptr<GameSource> source_;
};

// The header the block starts with, as MakeBitmapHeader writes it.
std::vector<std::uint8_t> HeaderFor(const TCatalogNode& node) {
  std::vector<std::uint8_t> header(40);
  THeaderArgs args{header.data(), &node};
  // The ASSERT macros return without a value and cannot be used in a function that returns one.
  EXPECT_EQ(MakeBitmapHeader(&args, nullptr, nullptr), kStatusOk);
  return header;
}

TEST_F(HostDecoded, UnpackedPictureTakesTheTopRowsBottomUpWithItsPalette) {
  // 6x3 picture; four rows stored (ImageSize 24 > 18), palette of 256 big-endian words.
  std::vector<std::uint8_t> pixels(24);
  for (int i = 0; i < 24; ++i) pixels[i] = static_cast<std::uint8_t>(10 + i);
  // Four filler bytes come first, so a decoder that ignored the palette offset would read 0xAA as
  // colours.
  Put("pic.bin", Concat(Concat(std::vector<std::uint8_t>(4, 0xAA), Palette(256, RedRamp)), pixels));
  TCatalogNode node = Entry(0x0040, 6, 3);
  node.PaletteFile = "pic.bin";
  node.PaletteOffset = 4;
  node.ImageFile = "pic.bin";
  // The pixels follow the filler and 256 palette words of two bytes.
  node.ImageOffset = 4 + 512;
  // The fourth stored row, values 28 to 33, must not appear in the picture: the height decides how
  // many rows are used, not the stored size.
  node.ImageSize = 24;

  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  const std::vector<std::uint8_t>& block = result.Image.Block;
  ASSERT_EQ(block.size(), 1064u + 8 * 3);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 40, HeaderFor(node).begin()));
  for (int i = 0; i < 256; ++i) {
    // Five bits are stretched to eight with integer division: 31 gives 255, and 16 gives 4080 / 31
    // = 131.
    ASSERT_EQ(block[40 + 4 * i + 2], (i & 31) * 255 / 31) << "red of entry " << i;
    // The OR of blue, green and the spare byte is zero only when all three are.
    ASSERT_EQ(block[40 + 4 * i + 0] | block[40 + 4 * i + 1] | block[40 + 4 * i + 3], 0);
  }
  // Picture row y at 1064 + (2 - y) * 8: six pixels, then two zero bytes.
  const std::uint8_t expected[24] = {22, 23, 24, 25, 26, 27, 0, 0,   // row 2 (bottom)
                                     16, 17, 18, 19, 20, 21, 0, 0,   // row 1
                                     10, 11, 12, 13, 14, 15, 0, 0};  // row 0 (top)
  EXPECT_TRUE(std::equal(block.begin() + 1064, block.end(), expected));
}

// Running out of stored pixels is not a failure here. Row 0 gets 1 to 4, row 1 gets 5, 6 and two
// zeros, and row 2 stays zero; stored bottom-up, row 2 comes first.
TEST_F(HostDecoded, UnpackedPictureWithFewerStoredBytesLeavesTheRestZero) {
  std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6};  // a row and a half of 4x3
  Put("pic.bin", Concat(Palette(256, RedRamp), pixels));
  TCatalogNode node = Entry(0x0040, 4, 3);
  node.PaletteFile = node.ImageFile = "pic.bin";
  node.ImageOffset = 512;
  node.ImageSize = 6;
  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  const std::uint8_t expected[12] = {0, 0, 0, 0, 5, 6, 0, 0, 1, 2, 3, 4};
  EXPECT_TRUE(std::equal(result.Image.Block.begin() + 1064, result.Image.Block.end(), expected));
}

TEST_F(HostDecoded, TiledPictureComposesUnpackedCellsByItsMap) {
  // 16x16 of 8x8 cells: map (cell 2, cell 0 / cell 1, cell 2), palette after the map.
  std::vector<std::uint8_t> cells(3 * 64);
  // Cell 0 holds 0x40 to 0x7F, cell 1 0x80 to 0xBF and cell 2 0xC0 to 0xFF. No value occurs twice,
  // so a wrong pixel tells which cell and position it came from.
  for (int n = 0; n < 3; ++n)
    for (int k = 0; k < 64; ++k) cells[64 * n + k] = static_cast<std::uint8_t>(0x40 * (n + 1) + k);
  Put("cells.bin", Concat(std::vector<std::uint8_t>(8, 0), cells));
  // Map words name cell w >> 1; bit 0 is not part of the number.
  const std::vector<std::uint8_t> map = {0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x05};
  Put("map.bin", Concat(Concat(std::vector<std::uint8_t>(2, 0), map), Palette(256, GreenRamp)));
  // The map is 8 bytes at offset 2, after two filler bytes, and 0x200 is the palette's size in
  // bytes.
  const TTiledParams params{"map.bin", 2, 8, 0, 0x200, 0, 0};
  TCatalogNode node = Entry(0x2241, 16, 16);
  node.PaletteFile = "map.bin";
  // Two filler bytes and the 8 bytes of the map come before the palette.
  node.PaletteOffset = 10;
  node.ImageFile = "cells.bin";
  node.ImageOffset = 8;
  node.ImageSize = 3 * 64;
  node.Params = TNodeParams(&params);

  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  const Picture& picture = result.Image;
  EXPECT_EQ(picture.Block.size(), 1064u + 16 * 16);
  EXPECT_EQ(picture.Colour(7).Green, 7 * 255 / 31);
  // The map words 4, 1, 2 and 5, halved without their lowest bit, give cells 2, 0, 1 and 2, laid
  // row by row.
  const int cell_at[2][2] = {{2, 0}, {1, 2}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int n = cell_at[y / 8][x / 8];
      // Row counts from the top, whatever the storage order. Pixel (9, 2) is column 1, row 2 of
      // cell 0: 0x40 + 16 + 1 = 81.
      ASSERT_EQ(picture.Row(static_cast<std::uint32_t>(y))[x], 0x40 * (n + 1) + 8 * (y % 8) + x % 8)
          << x << "," << y;
    }
  }
}

TEST_F(HostDecoded, TiledPictureWithAShortPaletteKeepsTheLaterEntriesBlack) {
  Put("t.bin", Concat(Palette(4, GreenRamp), std::vector<std::uint8_t>(2 + 64, 0)));
  // The palette is 8 bytes, or four entries. The map is the single word after it, at offset 8, and
  // the cell begins at 10.
  const TTiledParams params{"t.bin", 8, 2, 0, 8, 0, 0};
  TCatalogNode node = Entry(0x2241, 8, 8);
  node.PaletteFile = node.ImageFile = "t.bin";
  node.ImageOffset = 10;
  node.ImageSize = 64;
  node.Params = TNodeParams(&params);
  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  // Entry 3 is the last one stored; 3 * 255 / 31 gives 24.
  EXPECT_EQ(result.Image.Colour(3).Green, 3 * 255 / 31);
  // The block still has room for 256 entries, and those beyond the stored four must be zero, not
  // left undefined.
  for (std::uint32_t i = 4; i < 256; ++i) ASSERT_EQ(result.Image.Colour(i).Green, 0) << i;
}

TEST_F(HostDecoded, StripPictureFillsStripsInListOrderRowByRow) {
  // 6x2 from strips (4,0,2,2) then (0,0,4,2): words 0-3 fill x 4-5, words 4-11 fill x 0-3.
  std::vector<std::uint8_t> words(2 + 24);
  for (int k = 0; k < 12; ++k) {
    const std::uint16_t w = static_cast<std::uint16_t>(k + 1);  // red k + 1
    words[2 + 2 * k] = static_cast<std::uint8_t>(w >> 8);
    words[2 + 2 * k + 1] = static_cast<std::uint8_t>(w);
  }
  Put("s.bin", words);
  // A record of zeros ends the list. The two strips take 4 and 8 words, which is exactly the 24
  // bytes of ImageSize.
  const TStripRec strips[] = {{4, 0, 2, 2}, {0, 0, 4, 2}, {0, 0, 0, 0}};
  TCatalogNode node = Entry(0x0062, 6, 2);
  node.ImageFile = "s.bin";
  node.ImageOffset = 2;
  node.ImageSize = 24;
  node.Params = TNodeParams(strips);

  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  const Picture& picture = result.Image;
  // Rows are 4-byte aligned, as the header states them: 6 pixels take 20 bytes.
  ASSERT_EQ(picture.Block.size(), 40u + 20 * 2);
  EXPECT_EQ(picture.Layout.Stride, 20u);
  // The first strip puts words 1 and 2 on its top row and 3 and 4 below. The second goes on with 5
  // to 8 and then 9 to 12, so the words follow the strip list and not the picture's rows.
  const int word_at[2][6] = {{5, 6, 7, 8, 1, 2}, {9, 10, 11, 12, 3, 4}};  // red value of each pixel
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      const std::uint8_t* p = picture.Row(y) + 3 * x;
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], word_at[y][x] * 255 / 31) << x << "," << y;
    }
  }
  // The top row is stored last.
  EXPECT_EQ(picture.Row(0), picture.Block.data() + 40 + 20);
}

TEST_F(HostDecoded, StripPictureClipsStripsOutsideThePictureAndStopsWhereTheWordsEnd) {
  std::vector<std::uint8_t> words(2 * 5);
  for (int k = 0; k < 5; ++k) words[2 * k + 1] = 31;  // white-ish red
  Put("s.bin", words);
  // A strip hanging over the right edge, then one that the five words cannot finish.
  const TStripRec strips[] = {{3, 0, 2, 1}, {0, 1, 4, 1}, {0, 0, 0, 0}};
  TCatalogNode node = Entry(0x0062, 4, 2);
  node.ImageFile = "s.bin";
  node.ImageSize = 10;
  node.Params = TNodeParams(strips);
  const OpenResult result = DecodeOnHost(node);
  ASSERT_TRUE(result.ok()) << result.Message;
  // A clipped pixel still uses up its word. Word 0 lands at x 3, word 1 falls beyond the right
  // edge and is dropped, and words 2 to 4 fill x 0 to 2 of the next row. Its last pixel has no
  // word left and stays zero.
  const int red_at[2][4] = {{0, 0, 0, 255}, {255, 255, 255, 0}};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(result.Image.Row(y)[3 * x + 2], red_at[y][x]) << x << "," << y;
}

TEST_F(HostDecoded, FailuresNameTheFileOffsetAndSize) {
  Put("short.bin", std::vector<std::uint8_t>(560));
  struct Case {
    const char* Name;
    TCatalogNode Node;
    Status Expected;
    const char* Message;
  };
  TCatalogNode missing = Entry(0x0040, 8, 8);
  // The palette is read before the pixels, so the message names the palette's range, 0x200 bytes
  // at offset 0.
  missing.PaletteFile = missing.ImageFile = "gone.bin";
  missing.ImageSize = 64;
  TCatalogNode too_short = Entry(0x0040, 8, 8);
  too_short.PaletteFile = too_short.ImageFile = "short.bin";
  // The palette's 512 bytes fit within the 560, so the read that fails is that of the pixels.
  too_short.ImageOffset = 0x200;
  too_short.ImageSize = 100;  // 64 bytes are read: 0x200 + 64 > 560
  TCatalogNode no_file = Entry(0x0040, 8, 8);
  no_file.PaletteFile = "short.bin";
  no_file.ImageSize = 64;
  // Just the map's file is missing. The palette is read from short.bin without trouble, so the
  // failure comes from the map, one word for a single 8x8 cell.
  const TTiledParams params{"gone.bin", 0, 2, 0, 0x200, 0, 0};
  TCatalogNode map_missing = Entry(0x2241, 8, 8);
  map_missing.PaletteFile = map_missing.ImageFile = "short.bin";
  map_missing.ImageSize = 64;
  map_missing.Params = TNodeParams(&params);
  TCatalogNode strips_without_list = Entry(0x0062, 8, 8);
  // The lowest bits of the flags choose the kind, and the host has no decoder for 3.
  TCatalogNode slot_three = Entry(0x0043, 8, 8);
  const Case cases[] = {
      {"missing file", missing, kHostNoSuchFile, "cannot read gone.bin at offset 0x0, size 0x200: no such file"},
      {"past the end", too_short, kHostPastEnd, "cannot read short.bin at offset 0x200, size 0x40: file is 560 bytes"},
      {"no image file", no_file, kHostBadArguments, "no file for its pixels"},
      {"map missing", map_missing, kHostNoSuchFile, "gone.bin at offset 0x0, size 0x2"},
      {"no strip list", strips_without_list, kHostUnsupported, "strip list"},
      {"unknown slot", slot_three, kHostUnsupported, "slot 3"},
  };
  for (const Case& c : cases) {
    const OpenResult result = DecodeOnHost(c.Node);
    EXPECT_EQ(result.Code, c.Expected) << c.Name;
    EXPECT_NE(result.Message.find(c.Message), std::string::npos) << c.Name << ": " << result.Message;
    // A failed result must carry no block, so a half-decoded picture cannot be taken for a whole
    // one.
    EXPECT_TRUE(result.Image.Block.empty()) << c.Name;
  }
}

// --- Entries through a module's readers ---------------------------------------------------

// In-process readers standing in for a module's.
std::atomic<int> g_reader_calls{0};

// Hands its block over through cell, and from then on the caller has to free it. Four bytes a row
// suit 8-bit pictures up to 4 wide, which is why the tests that expect it to succeed use widths 3
// and 4.
Status MIROTEL_STDCALL GoodReader(const TReadRequest* request, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = nullptr;
  const TCatalogNode& node = *request->Node;
  HGLOBAL block = GlobalAlloc(0x42, 1064 + 4 * node.Height);
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  THeaderArgs header{bytes, &node};
  // Called through the service table, the way a module reaches the host.
  ServiceTable().MakeBitmapHeader(&header, nullptr, nullptr);
  bytes[1064] = 0x5A;  // the bottom row's first pixel
  // The pointer is given up before the handle is handed over; bytes is not used after this.
  GlobalUnlock(block);
  *cell = block;
  return 0;
}
// Passes the service's status on unchanged. The message expected for this case is the service's
// own, with file, offset and size, so the host has to keep it until the reader returns.
Status MIROTEL_STDCALL FailingReader(const TReadRequest*, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = nullptr;
  std::uint8_t buffer[4];
  // A named object, not a temporary: args holds what Text returned, and the name has to live until
  // the call is over.
  HostString name = HostString::Copy("gone.bin");
  TArgs_CGVwReadFile00 args{buffer, name.Text(), 0x10, 4};
  return ServiceTable().CGVwReadFile(&args, nullptr, nullptr);
}
// Claims success without a block, so the host cannot go by the status alone.
Status MIROTEL_STDCALL NoBlockReader(const TReadRequest*, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = nullptr;
  return 0;
}
Status MIROTEL_STDCALL ShortBlockReader(const TReadRequest*, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = GlobalAlloc(0x42, 100);
  return 0;
}
// The size passes, so the block can be refused only by looking at its header.
Status MIROTEL_STDCALL NoHeaderReader(const TReadRequest* request, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = GlobalAlloc(0x42, 1064 + 4 * request->Node->Height);  // right size, header never written
  return 0;
}
Status MIROTEL_STDCALL LeakyFailingReader(const TReadRequest*, std::uint32_t, HGLOBAL* cell) {
  ++g_reader_calls;
  *cell = GlobalAlloc(0x42, 100);  // a faulty reader: fails and leaves a block in the cell
  // The same value as kStatusOutOfMemory, which the test expects to come through. The block left
  // in the cell belongs to the host even so.
  return -3;
}

TEST_F(HostDecoded, OpenEntryCopiesAndFreesTheReadersBlock) {
  // The reader sits in slot 1, the one the entry's flags ask for.
  const TPluginDescriptor descriptor{kDescriptorMagic, nullptr, nullptr, "", {nullptr, GoodReader, nullptr}};
  const TCatalogNode node = Entry(0x0051, 3, 2);  // ReaderSlot 1, PluginDecoded, PixelFormat 2
  // The count of live blocks is taken before and compared after, so a block that was copied but
  // not freed shows up.
  const long before = platform::Live().Blocks;
  const OpenResult result = OpenEntry(descriptor, node);
  ASSERT_TRUE(result.ok()) << result.Message;
  EXPECT_EQ(platform::Live().Blocks, before) << "the block is freed once copied";
  ASSERT_EQ(result.Image.Block.size(), 1064u + 8);
  // In a picture of two rows, row 1 is the bottom one and is stored first, right where the reader
  // wrote its pixel.
  EXPECT_EQ(result.Image.Row(1)[0], 0x5A);
  EXPECT_EQ(result.Image.Layout.BitsPerPixel, 8u);
}

TEST_F(HostDecoded, OpenEntryReportsEveryWayAReaderCanFail) {
  struct Case {
    const char* Name;
    TReadImageProc Reader;
    Status Expected;
    const char* Message;
  };
  // The first and last readers fail by their status. The three between report success and must be
  // caught by checking what they handed over, where 1072 is 1064 plus two rows of four bytes.
  const Case cases[] = {
      {"service failure", FailingReader, kHostNoSuchFile, "cannot read gone.bin at offset 0x10, size 0x4: no such file"},
      {"no block", NoBlockReader, kHostBadBlock, "handed over no block"},
      {"short block", ShortBlockReader, kHostBadBlock, "holds 100 bytes, 1072 expected"},
      {"no header", NoHeaderReader, kHostBadBlock, "bitmap header"},
      {"block left on failure", LeakyFailingReader, kStatusOutOfMemory, "the reader failed"},
  };
  // Slot 0 this time, where each case puts its reader.
  const TCatalogNode node = Entry(0x0050, 4, 2);
  for (const Case& c : cases) {
    const TPluginDescriptor descriptor{kDescriptorMagic, nullptr, nullptr, "", {c.Reader, nullptr, nullptr}};
    const long before = platform::Live().Blocks;
    const OpenResult result = OpenEntry(descriptor, node);
    EXPECT_EQ(result.Code, c.Expected) << c.Name;
    EXPECT_NE(result.Message.find(c.Message), std::string::npos) << c.Name << ": " << result.Message;
    // This holds for refused blocks and for the one left behind with a failing status.
    EXPECT_EQ(platform::Live().Blocks, before) << c.Name << ": every block received is freed";
  }
}

TEST_F(HostDecoded, OpenEntryChoosesByPluginDecodedAndReaderSlot) {
  Put("pic.bin", Concat(Palette(256, RedRamp), std::vector<std::uint8_t>(16, 9)));
  // Slot 0 holds a reader that fails and slot 1 is empty, so choosing the wrong slot cannot go
  // unnoticed.
  const TPluginDescriptor descriptor{kDescriptorMagic, nullptr, nullptr, "", {FailingReader, nullptr, GoodReader}};
  // The counter is shared by all the readers and keeps its value between tests, so it has to start
  // from zero here.
  g_reader_calls = 0;

  TCatalogNode host_decoded = Entry(0x0040, 4, 4);  // PluginDecoded clear: no reader is called
  host_decoded.PaletteFile = host_decoded.ImageFile = "pic.bin";
  host_decoded.ImageOffset = 512;
  host_decoded.ImageSize = 16;
  const OpenResult decoded = OpenEntry(descriptor, host_decoded);
  ASSERT_TRUE(decoded.ok()) << decoded.Message;
  EXPECT_EQ(decoded.Image.Row(0)[0], 9);
  EXPECT_EQ(g_reader_calls.load(), 0);

  EXPECT_TRUE(OpenEntry(descriptor, Entry(0x0052, 4, 4)).ok());  // slot 2
  EXPECT_EQ(g_reader_calls.load(), 1);

  // An empty slot and a slot past the table's three, such as 5, get the same answer; the number
  // has to be checked before the table is indexed.
  const OpenResult empty_slot = OpenEntry(descriptor, Entry(0x0051, 4, 4));
  EXPECT_EQ(empty_slot.Code, kHostUnsupported);
  EXPECT_NE(empty_slot.Message.find("no reader in slot 1"), std::string::npos) << empty_slot.Message;
  const OpenResult beyond = OpenEntry(descriptor, Entry(0x0055, 4, 4));
  EXPECT_NE(beyond.Message.find("no reader in slot 5"), std::string::npos) << beyond.Message;

  TCatalogNode folder{};
  folder.Flags = kFolderFlags;
  EXPECT_EQ(OpenEntry(descriptor, folder).Code, kHostUnsupported);
  // Still the one call from slot 2: the refusals were made without running a reader.
  EXPECT_EQ(g_reader_calls.load(), 1);
}

// The ranges come from the node alone. No file is opened, so this test needs neither a session nor
// the files it names.
TEST(StoredRanges, FollowWhatEachKindReads) {
  // 0x254 is the packed palette's size, the 596 bytes expected below.
  const TDirectParams packed{0x254, 0x14, 0x220};
  const TTiledParams tiled{"m.bin", 0x40, 0x8C0, 0, 0x200, 0, 0};
  struct Case {
    const char* Name;
    std::uint32_t Flags;
    // Untyped, because the parameters have a different type for each kind; the loop stores the
    // pointer in Params.Raw as it is.
    const void* Params;
    std::vector<std::string> Expected;  // "file offset size what"
  };
  // An unpacked palette of 256 words takes 512 bytes and one of 16 colours takes 32, while a
  // packed one takes its size from the parameters. Pixels normally take ImageSize, 1000, but the
  // plain unpacked kind reads 32 * 20 = 640. Strips have no palette to read.
  const Case cases[] = {
      {"direct", 0x8050, &packed, {"p.bin 16 512 palette", "i.bin 32 1000 pixels"}},
      {"direct, packed palette", 0x9050, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
      {"direct, 16 colours", 0x0010, &packed, {"p.bin 16 32 palette", "i.bin 32 1000 pixels"}},
      {"tiled", 0x0251, &tiled, {"p.bin 16 512 palette", "m.bin 64 2240 map", "i.bin 32 1000 cells"}},
      {"pitched", 0x9152, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
      {"unpacked", 0x0040, nullptr, {"p.bin 16 512 palette", "i.bin 32 640 pixels"}},  // Width * Height
      {"unpacked tiled", 0x2241, &tiled, {"p.bin 16 512 palette", "m.bin 64 2240 map", "i.bin 32 1000 cells"}},
      {"strips", 0x0062, nullptr, {"i.bin 32 1000 pixels"}},
      // A 15-bit direct picture: its packed palette is read and unpacked (though not converted);
      // an unpacked one is not read at all.
      {"direct 15-bit, packed palette", 0x1070, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
      {"direct 15-bit", 0x0070, &packed, {"i.bin 32 1000 pixels"}},
      // The pitched reader reads its palette for every format, 15-bit included.
      {"pitched 15-bit", 0x0072, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
      {"pitched 15-bit, packed palette", 0x1072, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
      {"pitched 8-bit, unpacked palette", 0x0052, &packed, {"p.bin 16 596 palette", "i.bin 32 1000 pixels"}},
  };
  for (const Case& c : cases) {
    TCatalogNode node = Entry(c.Flags, 32, 20);
    node.PaletteFile = "p.bin";
    node.PaletteOffset = 16;
    node.ImageFile = "i.bin";
    node.ImageOffset = 32;
    node.ImageSize = 1000;
    node.Params.Raw = c.Params;
    std::vector<std::string> got;
    for (const StoredRange& r : StoredRanges(node)) {
      got.push_back(std::string(r.File) + " " + std::to_string(r.Offset) + " " + std::to_string(r.Size) + " " +
                    r.What);
    }
    // The lists are compared in order, so the palette has to come first, then the map, then the
    // pixels or cells.
    EXPECT_EQ(got, c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace mirotel::host
