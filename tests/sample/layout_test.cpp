// SPDX-License-Identifier: GPL-3.0-or-later
// Layouts of the sample game: every picture opens through the native module from where the
// layout put it, every stated value and rule still holds, the stand-ins have moved, and each
// moved stream is exactly as long as its code.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "catalog/catalogue.h"
#include "catalog/checks.h"
#include "catalog/walk.h"
#include "codec/lzss.h"
#include "codec/run_length.h"
#include "source/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "host/services.h"
#include "sample/layout.h"
#include "tests/sample/picture_compare.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSeeds[] = {1, 2, 77, 20261221};

const LayoutSample& Layout(std::uint64_t seed) {
  static std::map<std::uint64_t, LayoutSample>* built = new std::map<std::uint64_t, LayoutSample>;
  auto it = built->find(seed);
  if (it == built->end()) {
    LayoutSample layout;
    std::string error;
    EXPECT_TRUE(BuildLayoutSample(seed, layout, error)) << error;
    it = built->emplace(seed, std::move(layout)).first;
  }
  return it->second;
}

std::vector<const TCatalogNode*> EntriesOf(const TCatalogNode* root) {
  std::vector<const TCatalogNode*> entries;
  for (const WalkNode& w : WalkCatalogue(root).Nodes) {
    if (!w.IsFolder()) entries.push_back(w.Node);
  }
  return entries;
}

TEST(Layout, EveryPictureOpensFromWhereTheLayoutPutIt) {
  std::string error;
  auto module = host::PluginModule::Load(MIROTEL_MODULE, &host::ServiceTable(), error);
  ASSERT_TRUE(module) << error;
  for (std::uint64_t seed : {kSeeds[0], kSeeds[1]}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LayoutSample& layout = Layout(seed);
    const fs::path dir = fs::temp_directory_path() / ("mirotel-layout-" + std::to_string(getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(WriteSample(layout.Game, dir, error)) << error;
    auto source = host::OpenDirectorySource(dir, error);
    ASSERT_TRUE(source) << error;
    host::SetSession(source.get());
    const std::vector<const TCatalogNode*> entries = EntriesOf(layout.Catalogue.Root());
    ASSERT_EQ(entries.size(), layout.Game.References.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Reference& r = layout.Game.References[i];
      SCOPED_TRACE(r.Label);
      ASSERT_EQ(r.Entry, entries[i]);
      const host::OpenResult result = host::OpenEntry(module->Descriptor(), *entries[i]);
      ASSERT_TRUE(result.ok()) << result.Message;
      EXPECT_EQ(Compare(result.Image, r), "");
    }
    host::SetSession(nullptr);
    fs::remove_all(dir);
  }
}

// Every value the catalogue states is the same in the layout, every stand-in entry has a
// true record, and the pieces are clear of each other.
TEST(Layout, KeepsTheStatedValuesAndCoversEveryStandIn) {
  const std::vector<const TCatalogNode*> stated = EntriesOf(kRootList);
  for (std::uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LayoutSample& layout = Layout(seed);
    ASSERT_EQ(layout.Truth.Entries.size(), StandIns().size());
    const std::vector<const TCatalogNode*> moved = EntriesOf(layout.Catalogue.Root());
    ASSERT_EQ(moved.size(), stated.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < stated.size(); ++i) {
      const TCatalogNode &a = *stated[i], &b = *moved[i];
      const StandIn* s = FindStandIn(static_cast<int>(i + 1));
      const std::uint32_t mask = s ? s->Mask : 0;
      if (s) {
        ASSERT_LT(k, layout.Truth.Entries.size());
        EXPECT_EQ(layout.Truth.Entries[k].Index, s->Index);
        EXPECT_EQ(layout.Truth.Entries[k].State, host::PositionStatus::Measured);
        EXPECT_EQ(layout.Truth.Entries[k].Method, "generator");
        ++k;
      }
      if (!(mask & kStandInPaletteOffset)) { EXPECT_EQ(a.PaletteOffset, b.PaletteOffset) << i + 1; }
      if (!(mask & kStandInImageOffset)) { EXPECT_EQ(a.ImageOffset, b.ImageOffset) << i + 1; }
      if (!(mask & kStandInImageSize)) { EXPECT_EQ(a.ImageSize, b.ImageSize) << i + 1; }
      EXPECT_TRUE(a.Flags == b.Flags && a.Width == b.Width && a.Height == b.Height && a.Pitch == b.Pitch)
          << i + 1;
      if (ParamsKindOf(a) == ParamsKind::Tiled) {
        const TTiledParams &ta = *a.Params.Tiled, &tb = *b.Params.Tiled;
        if (!(mask & kStandInMapOffset)) { EXPECT_EQ(ta.MapOffset, tb.MapOffset) << i + 1; }
        EXPECT_TRUE(ta.MapSize == tb.MapSize && ta.MapSkip == tb.MapSkip && ta.ImageSkip == tb.ImageSkip) << i + 1;
      }
      if (ParamsKindOf(a) == ParamsKind::Direct && !(mask & kStandInImageSkip)) {
        EXPECT_EQ(a.Params.Direct->ImageSkip, b.Params.Direct->ImageSkip) << i + 1;
      }
    }
    EXPECT_TRUE(checks::FindOverlap(layout.Catalogue.Root()).None());
    EXPECT_EQ(checks::FirstBadEntry(layout.Catalogue.Root()), nullptr);
  }
}

// The stated rules of the data, which the survey relies on.
TEST(Layout, FollowsTheStatedRules) {
  for (std::uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LayoutSample& layout = Layout(seed);
    const CatalogueWalk walk = WalkCatalogue(layout.Catalogue.Root());
    auto at = [&](int index) -> const TCatalogNode& { return *walk.Entry(index)->Node; };
    auto behind = [](const TCatalogNode& n) { return (std::uint64_t{n.ImageOffset} + n.ImageSize + 3) / 4 * 4 + 4; };
    // "ロード画面": the palette behind the picture at 0x14.
    for (int i = 27; i <= 49; ++i) {
      EXPECT_EQ(at(i).ImageOffset, 0x14u);
      EXPECT_EQ(at(i).PaletteOffset, behind(at(i))) << i;
    }
    // "モモコボンバー": chained from the stated starts, the last before the palette; skips in
    // range, equal neighbours only in the two stated pairs.
    for (auto [first, last] : {std::pair{50, 54}, std::pair{55, 66}}) {
      int equal = 0;
      for (int i = first; i <= last; ++i) {
        const std::uint32_t skip = at(i).Params.Direct->ImageSkip;
        EXPECT_TRUE(skip >= 0x5728 && skip <= 0xBCA8) << i << ": " << skip;
        if (i > first) {
          EXPECT_EQ(at(i).ImageOffset, behind(at(i - 1))) << i;
          equal += skip == at(i - 1).Params.Direct->ImageSkip;
        }
      }
      EXPECT_LE(behind(at(last)), at(last).PaletteOffset + 4u);
      EXPECT_EQ(equal, first == 50 ? 0 : 2);
    }
    // "みさと": back to back from the stated starts.
    for (int i = 69; i <= 106; ++i) {
      if (i == 104) continue;  // "ﾊﾟﾀｰﾝ5-1" starts misato4.m_k at its stated 0x21C
      EXPECT_EQ(at(i).ImageOffset, at(i - 1).ImageOffset + at(i - 1).ImageSize) << i;
    }
    // "データモード": palette and pixels from one stream, in catalogue order within each file.
    std::map<std::string, std::uint64_t> end;
    for (int i = 139; i <= 155; ++i) {
      const TCatalogNode& n = at(i);
      EXPECT_EQ(n.PaletteOffset, n.ImageOffset);
      EXPECT_GE(n.ImageOffset, end[n.ImageFile]) << i;
      end[n.ImageFile] = std::uint64_t{n.ImageOffset} + n.ImageSize;
    }
  }
}

// Where the pieces went: elsewhere than the stand-ins, and differently for each seed.
TEST(Layout, MovesTheStandInsAndDiffersFromSeedToSeed) {
  std::set<std::vector<std::uint32_t>> layouts;
  for (std::uint64_t seed : kSeeds) {
    const LayoutSample& layout = Layout(seed);
    std::size_t fields = 0, moved = 0;
    std::vector<std::uint32_t> values;
    for (const host::PositionRecord& r : layout.Truth.Entries) {
      const TCatalogNode& stand_in = *FindStandIn(r.Index)->Entry;
      for (const host::PositionField& f : r.Fields) {
        ++fields;
        values.push_back(f.Value);
        std::uint32_t was = 0;
        if (f.Name == kStandInImageOffset) was = stand_in.ImageOffset;
        if (f.Name == kStandInImageSize) was = stand_in.ImageSize;
        if (f.Name == kStandInPaletteOffset) was = stand_in.PaletteOffset;
        if (f.Name == kStandInMapOffset) was = stand_in.Params.Tiled->MapOffset;
        if (f.Name == kStandInImageSkip) was = stand_in.Params.Direct->ImageSkip;
        moved += f.Value != was;
      }
    }
    EXPECT_GT(moved * 10, fields * 9) << "seed " << seed << ": " << moved << " of " << fields << " fields moved";
    layouts.insert(values);
  }
  EXPECT_EQ(layouts.size(), std::size(kSeeds));
}

// Each moved stream ends with its last needed byte: one byte less decodes less (LZSS) or
// leaves the last row unfinished (run-length).
TEST(Layout, EveryMovedStreamIsExactlyAsLongAsItsCode) {
  for (std::uint64_t seed : {kSeeds[2], kSeeds[3]}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LayoutSample& layout = Layout(seed);
    const CatalogueWalk walk = WalkCatalogue(layout.Catalogue.Root());
    for (const host::PositionRecord& r : layout.Truth.Entries) {
      if (!(FindStandIn(r.Index)->Mask & kStandInImageSize)) continue;
      const TCatalogNode& n = *walk.Entry(r.Index)->Node;
      const std::vector<std::uint8_t>& file = layout.Game.Files.at(n.ImageFile);
      ASSERT_LE(std::uint64_t{n.ImageOffset} + n.ImageSize, file.size());
      const std::span<const std::uint8_t> whole(file.data() + n.ImageOffset, n.ImageSize);
      if (n.Bits().RunLength()) {
        std::vector<std::uint8_t> out(std::size_t{n.Width} * n.Height);
        EXPECT_EQ(codec::RunLengthExpand(out, whole, n.Width), out.size()) << r.Index;
        std::fill(out.begin(), out.end(), 0);
        EXPECT_LT(codec::RunLengthExpand(out, whole.first(whole.size() - 1), n.Width), out.size()) << r.Index;
      } else {
        EXPECT_GT(codec::LzssExpand({}, whole, 0), codec::LzssExpand({}, whole.first(whole.size() - 1), 0))
            << r.Index;
      }
    }
  }
}

// Files begin with headers and go on behind their last piece; what no entry reads is not the
// stand-in sample's filler text.
TEST(Layout, FillsWhatNoEntryReads) {
  const LayoutSample& layout = Layout(kSeeds[0]);
  const CatalogueWalk walk = WalkCatalogue(layout.Catalogue.Root());
  std::uint64_t first_in_opening = ~std::uint64_t{0};
  for (const WalkNode& w : walk.Nodes) {
    if (!w.IsFolder() && std::string_view(w.Node->ImageFile) == "opening.bin")
      first_in_opening = std::min<std::uint64_t>(first_in_opening, w.Node->ImageOffset);
  }
  EXPECT_GT(first_in_opening, 0u);
  int longer = 0;
  for (const auto& [name, bytes] : layout.Game.Files) {
    std::uint64_t reach = 0;
    for (const WalkNode& w : walk.Nodes) {
      if (w.IsFolder()) continue;
      for (const host::StoredRange& range : host::StoredRanges(*w.Node)) {
        if (name == range.File) reach = std::max(reach, range.Offset + range.Size);
      }
    }
    longer += bytes.size() > reach;
    // The bytes no entry reads hold none of the stand-in sample's filler text.
    std::vector<bool> read(bytes.size());
    for (const WalkNode& w : walk.Nodes) {
      if (w.IsFolder()) continue;
      for (const host::StoredRange& range : host::StoredRanges(*w.Node)) {
        if (name != range.File) continue;
        for (std::uint64_t p = range.Offset; p < range.Offset + range.Size && p < bytes.size(); ++p) read[p] = true;
      }
    }
    std::string unread;
    for (std::size_t p = 0; p < bytes.size(); ++p) unread += read[p] ? '\0' : static_cast<char>(bytes[p]);
    EXPECT_EQ(unread.find("-mirotel sample-"), std::string::npos) << name;
  }
  EXPECT_GT(longer, 20);
}

// What the catalogue leaves open varies: costume skips off the multiples of 8, palettes that
// are no smooth ramps (random words with bit 15 anywhere, a few colours repeated), and streams
// whose stored size is stated are as long as their code, as the moved ones are.
TEST(Layout, VariesWhatTheCatalogueLeavesOpen) {
  int odd_skips = 0, random_top_bits = 0, few_colours = 0;
  for (std::uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const LayoutSample& layout = Layout(seed);
    const CatalogueWalk walk = WalkCatalogue(layout.Catalogue.Root());
    for (int i = 50; i <= 66; ++i) {
      const std::uint32_t skip = walk.Entry(i)->Node->Params.Direct->ImageSkip;
      EXPECT_EQ(skip % 2, 0u) << i;
      odd_skips += skip % 8 != 0;
    }
    for (int i = 27; i <= 49; ++i) {  // the loading screens' palettes, big-endian words
      const TCatalogNode& n = *walk.Entry(i)->Node;
      const std::vector<std::uint8_t>& file = layout.Game.Files.at(n.PaletteFile);
      ASSERT_LE(std::uint64_t{n.PaletteOffset} + 512, file.size());
      std::set<unsigned> colours;
      bool top_off_beat = false;
      for (unsigned k = 0; k < 256; ++k) {
        const unsigned word = file[n.PaletteOffset + 2 * k] << 8 | file[n.PaletteOffset + 2 * k + 1];
        colours.insert(word & 0x7FFFu);
        top_off_beat |= (word & 0x8000u) && k % 4 != 3;
      }
      random_top_bits += top_off_beat;
      few_colours += colours.size() <= 16;
    }
    // Stated streams: "stage1" of "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦", "私服" of "ｱｰｹｰﾄﾞﾓｰﾄﾞ", the three stated
    // data-mode streams decode to exactly what their readers need.
    for (int i : {27, 50, 139, 140, 155}) {
      const TCatalogNode& n = *walk.Entry(i)->Node;
      const std::vector<std::uint8_t>& file = layout.Game.Files.at(n.ImageFile);
      const std::uint64_t rows = n.Bits().ReaderSlot() == 2 ? std::uint64_t{n.Pitch} * n.Height : std::uint64_t{n.Width} * n.Height;
      const std::span<const std::uint8_t> whole(file.data() + n.ImageOffset, n.ImageSize);
      EXPECT_EQ(codec::LzssExpand({}, whole, 0), n.Params.Direct->ImageSkip + rows) << i;
    }
  }
  EXPECT_GT(odd_skips, 0);
  EXPECT_GT(random_top_bits, 0);
  EXPECT_GT(few_colours, 0);
}

TEST(Layout, IsTheSameOnEveryRun) {
  LayoutSample again;
  std::string error;
  ASSERT_TRUE(BuildLayoutSample(kSeeds[0], again, error)) << error;
  EXPECT_TRUE(again.Game.Files == Layout(kSeeds[0]).Game.Files);
  EXPECT_EQ(host::FormatPositions(again.Truth), host::FormatPositions(Layout(kSeeds[0]).Truth));
}

}  // namespace
}  // namespace mirotel::sample
