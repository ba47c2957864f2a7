// SPDX-License-Identifier: GPL-3.0-or-later
// The checks that the catalogue passes at compile time must also catch trees that break the
// rules: each is run here on small trees, one fault at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/checks.h"

namespace mirotel {
namespace {

// A tree of one top folder holding the given entries.
class Tree {
 public:
  // The zeroed node is appended before list_.data() is taken, because push_back may move the
  // storage and would leave root_[0].Params pointing at freed memory. That node closes the entry
  // list, as the untouched root_[1] closes the top one.
  explicit Tree(std::vector<TCatalogNode> entries) : list_(std::move(entries)) {
    list_.push_back(TCatalogNode{});
    root_[0].Flags = kFolderFlags;
    root_[0].Params = TNodeParams(static_cast<const TCatalogNode*>(list_.data()));
    root_[0].Caption = "top";
  }
  // root_[0].Params holds the address of this object's list_ storage, so a member-wise copy would
  // walk the entries of the original tree and dangle once that is gone.
  Tree(const Tree&) = delete;
  const TCatalogNode* Root() const { return root_; }
  const TCatalogNode& operator[](std::size_t i) const { return list_[i]; }
  // For links between entries, whose addresses exist only once the tree is built. list_ does not
  // grow after the constructor, so an address taken through operator[] stays valid as long as the
  // tree does.
  TCatalogNode& At(std::size_t i) { return list_[i]; }

 private:
  std::vector<TCatalogNode> list_;
  TCatalogNode root_[2] = {};
};

// PaletteFile stays null here, so for a 0x0040 entry the image range is the sole stored data
// unless a test names a palette. The 32 by 16 size and the caption "picture" are relied on by the
// backdrop and path tests below.
TCatalogNode Picture(std::uint32_t flags, const char* file, std::uint32_t offset, std::uint32_t size,
                     TNodeParams params = nullptr) {
  TCatalogNode node{};
  node.Flags = flags;
  node.Width = 32;
  node.Height = 16;
  node.ImageFile = file;
  node.ImageOffset = offset;
  node.ImageSize = size;
  node.Params = params;
  node.Caption = "picture";
  return node;
}

// ---- Overlapping data ----------------------------------------------------------------------

TEST(CatalogueChecks, FindsStoredDataThatOverlaps) {
  struct Stored {
    const char* File;
    std::uint32_t Offset, Size;
  };
  // Ranges are half open: 0 + 0x100 meets 0x100 without overlap, 0x101 does not. Ranges with the
  // same start pass as prefixes of one stream, but the longest still counts against what follows:
  // 4 + 0x2000 ends at 0x2004, so data at 0x1000 clashes with entry 1, not with entry 0, which
  // ends at 0x104.
  const struct {
    const char* Name;
    std::vector<Stored> Entries;
    // First is the range that starts lower in the file, whatever the listing order: in "listed in
    // reverse" entry 1 starts at 0x7F0 and reaches 0x810, over entry 0 at 0x800, so the pair is 1,
    // 0.
    int First, Second;  // the entries reported, or -1
  } cases[] = {
      {"back to back", {{"a.bin", 0, 0x100}, {"a.bin", 0x100, 0x100}}, -1, -1},
      {"one byte into the next", {{"a.bin", 0, 0x101}, {"a.bin", 0x100, 0x100}}, 0, 1},
      {"inside a longer one", {{"a.bin", 0, 0x1000}, {"a.bin", 0x10, 0x10}}, 0, 1},
      {"listed in reverse", {{"a.bin", 0x800, 0x10}, {"a.bin", 0x7F0, 0x20}}, 1, 0},
      {"other files", {{"a.bin", 0, 0x100}, {"b.bin", 0x10, 0x100}}, -1, -1},
      {"prefixes of one stream", {{"a.bin", 4, 0x100}, {"a.bin", 4, 0x2000}, {"a.bin", 0x2004, 4}}, -1, -1},
      {"a stream reaching past its neighbour", {{"a.bin", 4, 0x100}, {"a.bin", 4, 0x2000}, {"a.bin", 0x1000, 4}}, 1, 2},
      {"zero sizes read nothing", {{"a.bin", 0, 0x100}, {"a.bin", 0x10, 0}}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TCatalogNode> entries;
    for (const Stored& stored : c.Entries) entries.push_back(Picture(0x0040, stored.File, stored.Offset, stored.Size));
    Tree tree(entries);
    const checks::Overlap overlap = checks::FindOverlap(tree.Root());
    if (c.First < 0) {
      EXPECT_TRUE(overlap.None());
    } else {
      // The check returns addresses of nodes in the tree, so the expected ones are taken from the
      // tree and not from the local vector it was copied from.
      EXPECT_EQ(overlap.First, &tree[static_cast<std::size_t>(c.First)]);
      EXPECT_EQ(overlap.Second, &tree[static_cast<std::size_t>(c.Second)]);
    }
  }
}

TEST(CatalogueChecks, PalettesAndMapsCountAsStoredData) {
  // A host-converted palette takes 512 bytes for 256 colours: a picture 0x1FF bytes behind
  // it overlaps, one 0x200 behind does not.
  for (std::uint32_t pixels : {0x1FFu, 0x200u}) {
    TCatalogNode node = Picture(0x0040, "p.bin", pixels, 0x10);
    node.PaletteFile = "p.bin";
    node.PaletteOffset = 0;
    // One entry is enough for a clash here: its own palette and its own image are compared as two
    // separate ranges.
    Tree tree({node});
    EXPECT_EQ(checks::FindOverlap(tree.Root()).None(), pixels == 0x200u) << pixels;
  }
  // A map read overlapping another entry's cells.
  const TTiledParams tiled = {"m.bin", 0x80, 0x100, 0, 0x200, 0, 0};
  // Cells, palette and map lie in three different files, so only the map can collide: it covers
  // 0x80 to 0x180 of m.bin, and the second entry starts inside that at 0x100.
  TCatalogNode map_entry = Picture(0x0251, "c.bin", 0, 0x40, TNodeParams(&tiled));
  map_entry.PaletteFile = "pal.bin";
  Tree tree({map_entry, Picture(0x0040, "m.bin", 0x100, 0x10)});
  const checks::Overlap overlap = checks::FindOverlap(tree.Root());
  EXPECT_EQ(overlap.First, &tree[0]);
  EXPECT_EQ(overlap.Second, &tree[1]);
}

// ---- Reader invariants and bit 15 ----------------------------------------------------------

TEST(CatalogueChecks, FindsEntriesThatBreakTheReaderInvariants) {
  // A direct record lists PaletteSize, PaletteSkip and ImageSkip. The skip in the case names is
  // the last one, the only value in which kSkip and kNoSkip differ.
  static constexpr TDirectParams kSkip = {0, 0, 0xA0C};
  static constexpr TDirectParams kNoSkip = {0, 0, 0};
  static constexpr TDirectParams kPitchedParams = {0x254, 0x14, 0x220};
  static constexpr TTiledParams kTiled8 = {"t.bin", 0, 0x10, 0, 0x200, 0, 0};
  // The fourth value is MapSkip. It is what the case "tiled 16x16 with a map skip" pairs with a
  // set bit 15, while kTiled8 has no skip and goes with the bit clear.
  static constexpr TTiledParams kTiled16 = {"t.bin", 0, 0x10, 0x100, 0x240, 0, 0};
  static constexpr TTiledParams kNoMap = {"t.bin", 0, 0, 0, 0x200, 0, 0};
  // Starts from an entry that has a palette file, a nonzero size and whole cells, so that a bad
  // case fails for the one thing it changes. The records are held by address and must outlive the
  // trees built from these nodes.
  auto entry = [](std::uint32_t flags, TNodeParams params, std::uint16_t width = 32, std::uint16_t height = 16) {
    TCatalogNode node = Picture(flags, "i.bin", 0, 0x100, params);
    node.PaletteFile = "i.bin";
    node.Width = width;
    node.Height = height;
    return node;
  };
  // Bit 15 is 0x8000, so 0x8050 and 0x0050 differ in it alone. Widths must be whole cells: 36 is
  // four and a half cells of 8, and 168 is a multiple of 8 but ten and a half cells of 16. A row
  // of 32 pixels needs a Pitch of 32 at one byte a pixel and 64 at two, which is why 0x9172 with
  // 32 is bad.
  const struct {
    const char* Name;
    TCatalogNode Node;
    bool Bad;
  } cases[] = {
      {"direct LZSS with a skip and bit 15", entry(0x8050, &kSkip), false},
      {"direct LZSS with a skip, bit 15 clear", entry(0x0050, &kSkip), true},
      {"direct LZSS without a skip, bit 15 set", entry(0x8050, &kNoSkip), true},
      {"run-length reads no skip: bit 15 clear", entry(0x4050, &kSkip), false},
      {"run-length with bit 15", entry(0xC050, &kSkip), true},
      {"direct without a record", entry(0x8050, nullptr), true},
      {"tiled 8x8", entry(0x0251, &kTiled8), false},
      {"tiled 8x8 of width 36", entry(0x0251, &kTiled8, 36), true},
      {"tiled 16x16 with a map skip", entry(0xB651, &kTiled16, 160, 208), false},
      {"tiled 16x16 of width 168", entry(0xB651, &kTiled16, 168, 208), true},
      {"tiled with CellMode 2", entry(0x0451, &kTiled8), true},
      {"tiled with PixelFormat 1", entry(0x0231, &kTiled8), true},
      {"tiled with MapSize 0", entry(0x0251, &kNoMap), true},
      {"pitched, Pitch at the row length", [&] { TCatalogNode n = entry(0x9152, &kPitchedParams); n.Pitch = 32; return n; }(), false},
      {"pitched, Pitch below the row length", [&] { TCatalogNode n = entry(0x9152, &kPitchedParams); n.Pitch = 31; return n; }(), true},
      {"pitched direct colour needs two bytes a pixel", [&] { TCatalogNode n = entry(0x9172, &kPitchedParams); n.Pitch = 32; return n; }(), true},
      {"PixelFormat 4", entry(0x8090, &kSkip), true},
      {"no palette file", [&] { TCatalogNode n = entry(0x8050, &kSkip); n.PaletteFile = nullptr; return n; }(), true},
      {"ImageSize 0", [&] { TCatalogNode n = entry(0x8050, &kSkip); n.ImageSize = 0; return n; }(), true},
      {"a reader slot that has no reader", entry(0x8053, &kSkip), true},
      {"bits 16-31 set", entry(0x18050, &kSkip), true},
      {"host entries are the host's", entry(0x0040, nullptr, 0, 0), false},
      {"but never carry bit 15", entry(0x8040, nullptr), true},
  };
  for (const auto& c : cases) {
    Tree tree({c.Node});
    // With a single entry in the tree, a non-null result can only mean that entry, so the case
    // table needs no index.
    EXPECT_EQ(checks::FirstBadEntry(tree.Root()) != nullptr, c.Bad) << c.Name;
  }
}

// ---- Backdrops -------------------------------------------------------------------------------

TEST(CatalogueChecks, FindsPicturesThatDoNotLieInsideTheirBackdrop) {
  // X and Y place the 32 by 16 picture on a backdrop of 320 by 224. 288 + 32 = 320 and 208 + 16 =
  // 224 just fit; 289 reaches 321 and 209 reaches 225.
  const struct {
    const char* Name;
    std::uint16_t X, Y;
    std::uint32_t BackdropFlags;
    bool BackdropHasBackdrop;
    bool Bad;
  } cases[] = {
      {"flush with the corner", 288, 208, 0x0040, false, false},
      {"one pixel too far right", 289, 0, 0x0040, false, true},
      {"one pixel too low", 0, 209, 0x0040, false, true},
      {"a backdrop for a reader", 0, 0, 0x8050, false, true},
      {"a backdrop on a backdrop", 0, 0, 0x0040, true, true},
  };
  static constexpr TDirectParams kSkip = {0, 0, 0xA0C};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A 0x8050 backdrop gets a record with a skip, which that kind needs to pass the reader
    // checks; its fault here is then only that a reader draws it.
    TCatalogNode backdrop = Picture(c.BackdropFlags, "b.bin", 0, 0x100, c.BackdropFlags == 0x8050 ? TNodeParams(&kSkip) : nullptr);
    backdrop.Width = 320;
    backdrop.Height = 224;
    Tree tree({Picture(0x0040, "p.bin", 0, 0x10), backdrop});
    // An entry with a backdrop keeps its position there in Pitch (across) and Aux (down), so Pitch
    // is no row length in this case.
    tree.At(0).Pitch = c.X;
    tree.At(0).Aux = c.Y;
    // The link must go to the node inside the tree. The local `backdrop` was copied in, and its
    // own address would count as a backdrop outside the tree.
    tree.At(0).Backdrop = &tree[1];
    // Pointing the backdrop at itself is enough to give it a backdrop of its own without adding a
    // third entry.
    if (c.BackdropHasBackdrop) tree.At(1).Backdrop = &tree[1];
    const TCatalogNode* bad = checks::FirstBadBackdrop(tree.Root());
    EXPECT_EQ(bad != nullptr, c.Bad);
  }
  // A backdrop outside the tree.
  TCatalogNode stray = Picture(0x0040, "s.bin", 0, 0x10);
  // Large enough for the picture at 0, 0, so that being absent from the tree is the only reason
  // left to report it.
  stray.Width = 320;
  stray.Height = 224;
  Tree tree({Picture(0x0040, "p.bin", 0, 0x10)});
  tree.At(0).Backdrop = &stray;
  EXPECT_EQ(checks::FirstBadBackdrop(tree.Root()), &tree[0]);
}

// ---- Paths and files ---------------------------------------------------------------------------

TEST(CatalogueChecks, FindsNodesByCaptionPathWhateverTheirBytes) {
  // Shift-JIS captions whose trail bytes include 0x5C (the backslash).
  const char* kSoramitsu = "\x83\x5C\x83\x89\x83\x7E\x83\x63";
  const char* kTable = "\x95\x5C";
  // Each array is one node longer than its content; the zeroed last node ends the list.
  TCatalogNode inner[2] = {};
  inner[0] = Picture(0x0040, "x.bin", 0, 1);
  inner[0].Caption = kTable;
  TCatalogNode list[3] = {};
  list[0].Flags = kFolderFlags;
  list[0].Params = TNodeParams(static_cast<const TCatalogNode*>(inner));
  list[0].Caption = kSoramitsu;
  list[1] = Picture(0x0040, "y.bin", 0, 1);
  TCatalogNode root[2] = {};
  root[0].Flags = kFolderFlags;
  root[0].Params = TNodeParams(static_cast<const TCatalogNode*>(list));
  root[0].Caption = "top";
  // Paths start below the root folder, so "top" is not part of them. The slash is the separator
  // and the 0x5C bytes inside the captions must not split them.
  EXPECT_EQ(checks::FindPath(root, std::string(kSoramitsu) + "/" + kTable), &inner[0]);
  EXPECT_EQ(checks::FindPath(root, kSoramitsu), &list[0]);
  EXPECT_EQ(checks::FindPath(root, "picture"), &list[1]);
  EXPECT_EQ(checks::FindPath(root, "picture/more"), nullptr) << "an entry has no list";
  EXPECT_EQ(checks::FindPath(root, std::string(kSoramitsu) + "/nothing"), nullptr);
  EXPECT_EQ(checks::FindPath(root, "\x83"), nullptr) << "a caption prefix is not the caption";

  // Files in order of first use, each once.
  const checks::FileList files = checks::CollectFiles(root);
  // x.bin comes first because the folder stands before y.bin's entry in the list and is entered
  // before the walk goes on. The null palette files add no names.
  ASSERT_EQ(files.Count, 2u);
  EXPECT_STREQ(files.Names[0], "x.bin");
  EXPECT_STREQ(files.Names[1], "y.bin");
  const std::string_view expected[] = {"x.bin", "y.bin"};
  const std::string_view swapped[] = {"y.bin", "x.bin"};
  EXPECT_TRUE(checks::SameFiles(files, expected));
  // The same names in another order do not match: SameFiles compares position by position.
  EXPECT_FALSE(checks::SameFiles(files, swapped));
}

}  // namespace
}  // namespace mirotel
