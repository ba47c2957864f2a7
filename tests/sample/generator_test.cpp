// SPDX-License-Identifier: GPL-3.0-or-later
// The generator on small catalogues of its own: where a stated size or place cannot be met,
// it says which entry and why; where it can, with less detail, it draws less.
#include <gtest/gtest.h>

#include <string>

#include "sample/sample.h"

namespace mirotel::sample {
namespace {

constexpr std::uint32_t kDirectLzss = 0x8050;     // ReaderSlot 0, PluginDecoded, PixelFormat 2, bit 15
constexpr std::uint32_t kDirectRunLength = 0x4050;
constexpr std::uint32_t kTiledShared = 0xB651;    // ReaderSlot 1, 16x16 cells, palette and map packed

constexpr TDirectParams kNoSkip{0, 0, 0};
constexpr TDirectParams kSkip{0, 0, 0x300};

constexpr TCatalogNode Direct(std::uint32_t flags, std::uint32_t offset, std::uint32_t size, const TDirectParams* params,
                              const char* caption) {
  return {flags, 64, 32, 0, 0, nullptr, "a.bin", 0, "a.bin", offset, size, TNodeParams(params), caption};
}

// Builds a catalogue of one folder holding `entries`.
template <std::size_t N>
bool Build(const TCatalogNode (&entries)[N], Sample& sample, std::string& error) {
  static TCatalogNode list[N + 1];
  for (std::size_t i = 0; i < N; ++i) list[i] = entries[i];
  list[N] = {};
  static TCatalogNode root[2];
  root[0] = {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(list), "top"};
  root[1] = {};
  return BuildSample(root, sample, error);
}

TEST(Generator, ASizeTooSmallIsNamed) {
  struct Case {
    const char* Name;
    TCatalogNode Entry;
    const char* Says;
  };
  const Case cases[] = {
      {"packed pixels", Direct(kDirectLzss, 0x200, 40, &kNoSkip, "tight lzss"), "001 tight lzss (pixels)"},
      {"packed pixels behind a skip", Direct(kDirectLzss, 0x200, 60, &kSkip, "tight skip"), "001 tight skip (pixels)"},
      {"run-length pixels", Direct(kDirectRunLength, 0x200, 50, &kNoSkip, "tight rle"), "001 tight rle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Sample sample;
    std::string error;
    const TCatalogNode entries[] = {c.Entry};
    EXPECT_FALSE(Build(entries, sample, error));
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_TRUE(sample.Files.empty());
  }
}

TEST(Generator, OverlappingDataIsNamed) {
  const TCatalogNode entries[] = {Direct(kDirectLzss, 0x200, 0x900, &kNoSkip, "first"),
                                  Direct(kDirectLzss, 0x600, 0x900, &kNoSkip, "second")};
  Sample sample;
  std::string error;
  EXPECT_FALSE(Build(entries, sample, error));
  EXPECT_NE(error.find("002 second"), std::string::npos) << error;
  EXPECT_NE(error.find("overlaps 001 first"), std::string::npos) << error;
}

TEST(Generator, SimplerPicturesWhereTheSizeIsTightAndNoneOtherwise) {
  auto build = [](std::uint32_t size, Sample& sample) {
    const TCatalogNode entries[] = {Direct(kDirectRunLength, 0x200, size, &kNoSkip, "rle")};
    std::string error;
    return Build(entries, sample, error);
  };
  Sample roomy;
  ASSERT_TRUE(build(0x4000, roomy));
  EXPECT_TRUE(roomy.Notes.empty());
  // The smallest size that still builds draws less than the most detail, and says so.
  std::uint32_t lo = 8, hi = 0x4000;
  while (lo < hi) {
    const std::uint32_t mid = (lo + hi) / 2;
    Sample s;
    if (build(mid, s)) hi = mid; else lo = mid + 1;
  }
  Sample tight;
  ASSERT_TRUE(build(lo, tight));
  ASSERT_EQ(tight.Notes.size(), 1u);
  EXPECT_NE(tight.Notes[0].find("001 rle"), std::string::npos) << tight.Notes[0];
  EXPECT_NE(tight.References[0].Pixels, roomy.References[0].Pixels);
  // Whatever the detail, the coded picture fills its size exactly and the file holds it.
  EXPECT_EQ(tight.Files.at("a.bin").size(), 0x200u + lo);
}

TEST(Generator, PicturesSharingAStreamMustFollowOneAnother) {
  // Two 32x32 pictures of 16x16 cells in one stream: 4 cells (1024 bytes), a map of 4 words,
  // the next picture's cells at the next multiple of 4 behind the map (1032).
  static constexpr TTiledParams kFirst{"s.bin", 4, 0x600, 0x400, 0x240, 0, 0};
  static constexpr TTiledParams kSecond{"s.bin", 4, 0xC00, 0x808, 0x240, 0, 0x408};
  static constexpr TTiledParams kSecondAstray{"s.bin", 4, 0xC00, 0x80C, 0x240, 0, 0x40C};
  auto tiled = [](const TTiledParams* params, std::uint32_t size, const char* caption) {
    return TCatalogNode{kTiledShared, 32, 32, 0, 0, nullptr, "s.bin", 0x4000, "s.bin", 4, size, TNodeParams(params),
                        caption};
  };
  Sample sample;
  std::string error;
  const TCatalogNode good[] = {tiled(&kFirst, 0x500, "one"), tiled(&kSecond, 0xB00, "two")};
  ASSERT_TRUE(Build(good, sample, error)) << error;
  ASSERT_EQ(sample.SharedStreams.size(), 2u);
  EXPECT_EQ(sample.SharedStreams[1].CellsAt, 0x408u);
  const TCatalogNode astray[] = {tiled(&kFirst, 0x500, "one"), tiled(&kSecondAstray, 0xB00, "two")};
  EXPECT_FALSE(Build(astray, sample, error));
  EXPECT_NE(error.find("002 two"), std::string::npos) << error;
  EXPECT_NE(error.find("0x408 follows"), std::string::npos) << error;
}

}  // namespace
}  // namespace mirotel::sample
