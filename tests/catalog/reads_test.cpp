// SPDX-License-Identifier: GPL-3.0-or-later
// What each kind of entry reads and yields: the pieces, where they lie, how they are coded, and
// the buffers each reader obtains for them, for one entry of every kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "catalog/walk.h"

namespace mirotel::catalog {
namespace {

std::string Describe(const Piece& p) {
  static constexpr const char* kBy[] = {"reader", "host-palette", "host"};
  static constexpr const char* kCode[] = {"stored", "lzss", "run-length"};
  std::string text = std::string(PieceName(p.What)) + " " + kBy[static_cast<int>(p.By)] + " " +
                     (p.File ? p.File : "-") + "@" + std::to_string(p.Offset) + " stored " + std::to_string(p.Stored);
  if (p.Read != p.Stored) text += " read " + std::to_string(p.Read);
  text += std::string(" ") + kCode[static_cast<int>(p.Code)];
  if (p.Code == Coding::Lzss) text += " skip " + std::to_string(p.Skip);
  text += " decoded " + std::to_string(p.Decoded) + " buffer " + std::to_string(p.Buffer);
  return text;
}

std::vector<std::string> Describe(const EntryReads& reads) {
  std::vector<std::string> out;
  for (const Piece& p : reads.All()) out.push_back(Describe(p));
  return out;
}

TEST(EntryReads, EachKindReadsItsPieces) {
  const TDirectParams direct{0x254, 0x14, 0x220};
  const TTiledParams tiled{"m.bin", 0x40, 0x8C0, 0x10, 0x300, 0x8, 0x30};
  const TStripRec strips[] = {{0, 0, 32, 20}, {}};
  struct Case {
    const char* Name;
    std::uint32_t Flags;
    TNodeParams Params;
    EntryKind Kind;
    std::vector<std::string> Expected;
  };
  // Every node: 32 x 20 pixels, Pitch 40, palette in p.bin at 16, picture in i.bin at 32, 1000 bytes.
  const Case cases[] = {
      {"direct, palette by the host", 0x8050, &direct, EntryKind::Direct,
       {"palette host-palette p.bin@16 stored 512 stored decoded 512 buffer 0",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 640 buffer 2728"}},  // 640 + 1064 + 1024
      {"direct, 128 colours", 0x0030, &direct, EntryKind::Direct,
       {"palette host-palette p.bin@16 stored 256 stored decoded 256 buffer 0",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 640 buffer 2728"}},
      {"direct, 4 bits, packed palette", 0x1010, &direct, EntryKind::Direct,
       {"palette reader p.bin@16 stored 596 lzss skip 20 decoded 512 buffer 1024",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 320 buffer 1448"}},  // 320 + 104 + 1024
      {"direct, run-length", 0x4050, &direct, EntryKind::Direct,
       {"palette host-palette p.bin@16 stored 512 stored decoded 512 buffer 0",
        "pixels reader i.bin@32 stored 1000 run-length decoded 640 buffer 2728"}},
      // A 15-bit picture has no colour table: an unpacked palette is not read, a packed one is
      // read and unpacked all the same.
      {"direct 15-bit", 0x0070, &direct, EntryKind::Direct,
       {"pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 1280 buffer 2344"}},  // 1280 + 40 + 1024
      {"direct 15-bit, packed palette", 0x1070, &direct, EntryKind::Direct,
       {"palette reader p.bin@16 stored 596 lzss skip 20 decoded 512 buffer 1024",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 1280 buffer 2344"}},
      {"tiled 8x8, map packed", 0x2251, &tiled, EntryKind::Tiled,
       {"palette reader p.bin@16 stored 768 stored decoded 512 buffer 768",
        "map reader m.bin@64 stored 2240 lzss skip 16 decoded 16 buffer 528",  // 2 * (4 * 2) + 512
        "cells reader i.bin@32 stored 1000 lzss skip 48 decoded 640 buffer 640"}},
      {"tiled 16x16, palette packed, map stored", 0x1651, &tiled, EntryKind::Tiled,
       {"palette reader p.bin@16 stored 768 lzss skip 8 decoded 512 buffer 1024",
        "map reader m.bin@64 stored 2240 stored decoded 4 buffer 2240",
        "cells reader i.bin@32 stored 1000 lzss skip 48 decoded 640 buffer 640"}},
      // The pitched reader reads its palette for every format, into at least 512 bytes.
      {"pitched", 0x0052, &direct, EntryKind::Pitched,
       {"palette reader p.bin@16 stored 596 stored decoded 512 buffer 596",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 800 buffer 8992"}},  // 40 * 20 + 8192
      {"pitched 15-bit, packed palette", 0x1072, &direct, EntryKind::Pitched,
       {"palette reader p.bin@16 stored 596 lzss skip 20 decoded 512 buffer 1024",
        "pixels reader i.bin@32 stored 1000 lzss skip 544 decoded 800 buffer 8992"}},
      // The host takes the top rows where more are stored, and 256 colour words of a longer palette.
      {"unpacked", 0x0040, nullptr, EntryKind::HostUnpacked,
       {"palette host-palette p.bin@16 stored 512 stored decoded 512 buffer 0",
        "pixels host i.bin@32 stored 1000 read 640 stored decoded 640 buffer 0"}},
      {"unpacked tiled", 0x0241, &tiled, EntryKind::HostTiled,
       {"palette host p.bin@16 stored 768 read 512 stored decoded 512 buffer 0",
        "map host m.bin@64 stored 2240 stored decoded 16 buffer 0",
        "cells host i.bin@32 stored 1000 stored decoded 640 buffer 0"}},
      {"strips", 0x0062, strips, EntryKind::HostStrips, {"pixels host i.bin@32 stored 1000 stored decoded 1280 buffer 0"}},
      {"no reader in slot 3", 0x0013, &direct, EntryKind::None, {}},
  };
  for (const Case& c : cases) {
    TCatalogNode node{};
    node.Flags = c.Flags;
    node.Width = 32;
    node.Height = 20;
    node.Pitch = 40;
    node.PaletteFile = "p.bin";
    node.PaletteOffset = 16;
    node.ImageFile = "i.bin";
    node.ImageOffset = 32;
    node.ImageSize = 1000;
    node.Params = c.Params;
    const EntryReads reads = ReadsOf(node);
    EXPECT_EQ(reads.Kind, c.Kind) << c.Name;
    EXPECT_EQ(Describe(reads), c.Expected) << c.Name;
  }
}

TEST(EntryReads, PiecesWithoutTheirRecordAreLeftOut) {
  // Where the record is missing, only the pieces placed by the node itself are there.
  TCatalogNode node{};
  node.Width = 32;
  node.Height = 16;
  node.ImageFile = "i.bin";
  node.ImageSize = 100;
  for (std::uint32_t flags : {0x0251u, 0x0241u, 0x1052u, 0x9050u}) {
    node.Flags = flags;
    const EntryReads reads = ReadsOf(node);
    ASSERT_EQ(reads.Count, 1u) << std::hex << flags;
    EXPECT_EQ(reads.Pieces[0].File, node.ImageFile) << std::hex << flags;
    EXPECT_EQ(reads.Pieces[0].Skip, 0u) << std::hex << flags;
  }
}

TEST(EntryReads, FoldersAndTerminatorsReadNothing) {
  TCatalogNode folder{};
  folder.Flags = kFolderFlags;
  EXPECT_EQ(ReadsOf(folder).Kind, EntryKind::None);
  EXPECT_EQ(ReadsOf(folder).Count, 0u);
  EXPECT_EQ(ReadsOf(TCatalogNode{}).Count, 0u);
}

// The catalogue's own entries, by the description: the counts of each kind as the game has
// them, and bit 15 set exactly where a reader drops leading decoded bytes.
TEST(EntryReads, TheCatalogueByKind) {
  int kinds[7] = {};
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const EntryReads reads = ReadsOf(*step.Node);
    ++kinds[static_cast<int>(reads.Kind)];
    EXPECT_EQ(reads.SkipsBytes(), step.Node->Bits().SkipInUse()) << step.Index;
    for (const Piece& piece : reads.All()) {
      EXPECT_NE(piece.File, nullptr) << step.Index;
      EXPECT_GT(piece.Stored, 0u) << step.Index;
      if (piece.By == ReadBy::Reader) {
        EXPECT_GT(piece.Buffer, 0u) << step.Index;
      }
    }
  });
  EXPECT_EQ(kinds[static_cast<int>(EntryKind::Direct)], 80);
  EXPECT_EQ(kinds[static_cast<int>(EntryKind::Tiled)], 40);
  EXPECT_EQ(kinds[static_cast<int>(EntryKind::Pitched)], 17);
  EXPECT_EQ(kinds[static_cast<int>(EntryKind::HostUnpacked)] + kinds[static_cast<int>(EntryKind::HostTiled)] +
                kinds[static_cast<int>(EntryKind::HostStrips)],
            26);
  EXPECT_EQ(kinds[static_cast<int>(EntryKind::None)], 0);
}

}  // namespace
}  // namespace mirotel::catalog
