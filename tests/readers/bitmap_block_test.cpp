// SPDX-License-Identifier: GPL-3.0-or-later
// Block sizes and layout, row placement and 15-bit colour expansion.
#include <gtest/gtest.h>

#include <vector>

#include "platform/global_memory.h"
#include "platform/heap.h"
#include "readers/bitmap_block.h"
#include "readers/colour.h"

namespace mirotel::readers {
namespace {

TEST(BitmapBlock, PaddedWidthRoundsUpToFourPixels) {
  const struct { std::uint16_t Width; std::uint64_t Padded; } cases[] = {
      {0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {294, 296}, {320, 320}, {65535, 65536},
  };
  for (const auto& c : cases) EXPECT_EQ(PaddedWidth(c.Width), c.Padded) << c.Width;
}

TEST(BitmapBlock, LayoutByPixelFormat) {
  const struct {
    unsigned Format;
    std::uint16_t Width, Height;
    std::uint64_t PixelOffset, Stride, Size;
  } cases[] = {
      {2, 320, 224, 1064, 320, 72744},
      {1, 320, 224, 1064, 320, 72744},
      {2, 294, 82, 1064, 296, 25336},  // 2 zero bytes behind each row
      {2, 0, 10, 1064, 0, 1064},       // header and colour table only
      {2, 7, 0, 1064, 8, 1064},
      {0, 320, 224, 104, 160, 35944},
      {0, 8, 1, 104, 4, 108},
      {0, 5, 2, 104, 4, 112},  // 3 bytes of pixels, rows kept 4-byte aligned
      {0, 1, 1, 104, 4, 108},
      {0, 9, 1, 104, 8, 112},
      {3, 320, 224, 40, 960, 215080},
      {3, 4, 1, 40, 12, 52},
      {3, 5, 2, 40, 16, 72},  // 15 bytes of pixels, 16-byte rows
      {3, 1, 3, 40, 4, 52},
      // Computed in 64 bits: far beyond what a block may be, but not wrapped around.
      {2, 65535, 65535, 1064, 65536, 1064 + 65536ull * 65535},
      {3, 65535, 65535, 40, 196608, 40 + 196608ull * 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.Format << ", " << c.Width << "x" << c.Height);
    const auto layout = LayoutFor(c.Format, c.Width, c.Height);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->PixelOffset, c.PixelOffset);
    EXPECT_EQ(layout->Stride, c.Stride);
    EXPECT_EQ(layout->Size, c.Size);
    EXPECT_EQ(layout->Rows, c.Height);
  }
  for (unsigned format = 4; format < 8; ++format) EXPECT_FALSE(LayoutFor(format, 320, 224).has_value()) << format;
}

TEST(BitmapBlock, RowsAreStoredBottomUp) {
  const BlockLayout tall = *LayoutFor(2, 294, 82);
  EXPECT_EQ(tall.RowOffset(0), 1064u + 81 * 296);  // the top row is the last row of the pixel area
  EXPECT_EQ(tall.RowOffset(81), 1064u);
  EXPECT_EQ(LayoutFor(2, 10, 1)->RowOffset(0), 1064u);
  EXPECT_EQ(LayoutFor(3, 10, 1)->RowOffset(0), 40u);
  EXPECT_EQ(LayoutFor(0, 10, 1)->RowOffset(0), 104u);
}

TEST(ColourExpansion, ChannelsScaleWithTheRemainderDropped) {
  const struct { unsigned V; std::uint8_t Scaled; } cases[] = {
      {0, 0}, {1, 8}, {2, 16}, {15, 123}, {16, 131}, {30, 246}, {31, 255},
  };
  for (const auto& c : cases) EXPECT_EQ(ScaleChannel(c.V), c.Scaled) << c.V;
}

TEST(ColourExpansion, WordsGiveBlueGreenRed) {
  const struct { std::uint16_t Word; std::uint8_t Blue, Green, Red; } cases[] = {
      {0x7FFF, 255, 255, 255}, {0xFFFF, 255, 255, 255}, {0x8000, 0, 0, 0},   {0x001F, 0, 0, 255},
      {0x7C00, 255, 0, 0},     {0x03E0, 0, 255, 0},     {0x4210, 131, 131, 131}, {0x1F00, 57, 197, 0},
  };
  for (const auto& c : cases) {
    const Pixel24 pixel = ExpandColour(c.Word);
    EXPECT_EQ(pixel.Blue, c.Blue) << std::hex << c.Word;
    EXPECT_EQ(pixel.Green, c.Green) << std::hex << c.Word;
    EXPECT_EQ(pixel.Red, c.Red) << std::hex << c.Word;
  }
}

TEST(ColourExpansion, ByteOrder) {
  const std::uint8_t stored[2] = {0x00, 0x1F};
  EXPECT_EQ(ReadColourWord(stored, false), 0x001F);
  EXPECT_EQ(ReadColourWord(stored, true), 0x1F00);
}

// A block of 0xAA bytes: whatever a placement does not write keeps that value.
std::vector<std::uint8_t> Marked(const BlockLayout& layout) { return std::vector<std::uint8_t>(layout.Size, 0xAA); }

TEST(RowPlacement, ColourRowsChangeOnlyThePixelsOwnBytes) {
  // 5 pixels of 3 bytes in rows of 16: byte 15 of each row and header byte 39 are not pixels.
  const BlockLayout layout = *LayoutFor(3, 5, 2);
  std::vector<std::uint8_t> block = Marked(layout);
  const std::vector<std::uint8_t> words = {0x00, 0x1F, 0x7C, 0x00, 0x03, 0xE0, 0x80, 0x00, 0x42, 0x10,  // row 0
                                           0x1F, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  PlaceRowColours(block, layout, 0, words, 0, 5, false);
  PlaceRowColours(block, layout, 1, words, 10, 5, true);
  const std::vector<std::uint8_t> top = {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 131, 131, 131, 0xAA};
  const std::vector<std::uint8_t> bottom = {0, 0, 255, 57, 197, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 56, block.begin() + 72), top);  // the top row is last
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 40, block.begin() + 56), bottom);
  EXPECT_EQ(block[39], 0xAA);
}

TEST(RowPlacement, WordsTheSourceLacksLeaveTheirPixels) {
  const BlockLayout layout = *LayoutFor(3, 4, 1);
  std::vector<std::uint8_t> block = Marked(layout);
  const std::vector<std::uint8_t> words = {0x7F, 0xFF, 0x00, 0x00, 0x7F};  // two words and a half
  PlaceRowColours(block, layout, 0, words, 0, 4, false);
  const std::vector<std::uint8_t> row = {255, 255, 255, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 40, block.end()), row);
  PlaceRowColours(block, layout, 0, words, 100, 4, false);  // a start beyond the source
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 40, block.end()), row);
}

TEST(RowPlacement, ByteRowsStayWithinSourceRowAndBlock) {
  const BlockLayout layout = *LayoutFor(2, 6, 2);  // rows of 8 bytes
  std::vector<std::uint8_t> block = Marked(layout);
  const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  PlaceRowBytes(block, layout, 0, source, 0, 6);   // into the last row
  PlaceRowBytes(block, layout, 1, source, 8, 20);  // only 3 bytes are there
  const std::vector<std::uint8_t> rows = {9, 10, 11, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1, 2, 3, 4, 5, 6, 0xAA, 0xAA};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 1064, block.end()), rows);
  PlaceRowBytes(block, layout, 2, source, 0, 6);  // no such row
  PlaceRowBytes(block, layout, 0, source, 0, 64);  // no more than the stride
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 1064, block.end()),
            (std::vector<std::uint8_t>{9, 10, 11, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BlockOwner, AllocatesZeroFilledHandsOverUnlockedOrFrees) {
  const platform::LiveCounts before = platform::Live();
  HGLOBAL handed = nullptr;
  {
    BlockOwner owner;
    ASSERT_EQ(owner.Allocate(72744), 0);
    ASSERT_EQ(owner.Bytes().size(), 72744u);
    for (std::uint8_t b : owner.Bytes()) ASSERT_EQ(b, 0);
    owner.Bytes()[100] = 7;
    handed = owner.HandOver();
    EXPECT_TRUE(owner.Bytes().empty());
  }
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(platform::Live().Blocks, before.Blocks + 1);  // the new owner's now
  EXPECT_EQ(GlobalSize(handed), 72744u);
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(handed));
  EXPECT_EQ(bytes[100], 7);
  EXPECT_EQ(GlobalUnlock(handed), 0);  // ours was the only lock
  GlobalFree(handed);

  {
    BlockOwner owner;
    ASSERT_EQ(owner.Allocate(10), 0);
    EXPECT_EQ(platform::Live().Blocks, before.Blocks + 1);
  }
  EXPECT_EQ(platform::Live().Blocks, before.Blocks);
}

TEST(BlockOwner, RefusesSizesBeyondSigned32BitsBeforeAllocating) {
  BlockOwner owner;
  platform::FailAllocationAt(1);  // armed: an attempt to allocate would use it up
  EXPECT_EQ(owner.Allocate(kLargestSize + 1), kStatusOutOfMemory);
  EXPECT_EQ(owner.Allocate(1064 + 65536ull * 65535), kStatusOutOfMemory);
  EXPECT_FALSE(platform::HeapBuffer::Obtain(8));  // the seam was still armed
  EXPECT_TRUE(owner.Bytes().empty());
}

TEST(BlockOwner, FailedAllocationOrLockGivesOutOfMemoryAndLeavesNothing) {
  const platform::LiveCounts before = platform::Live();
  BlockOwner owner;
  platform::FailAllocationAt(1);
  EXPECT_EQ(owner.Allocate(64), kStatusOutOfMemory);
  platform::FailLockAt(1);
  EXPECT_EQ(owner.Allocate(64), kStatusOutOfMemory);  // the handle is freed
  EXPECT_EQ(platform::Live().Blocks, before.Blocks);
  EXPECT_EQ(owner.HandOver(), nullptr);
}

}  // namespace
}  // namespace mirotel::readers
