// SPDX-License-Identifier: GPL-3.0-or-later
// The survey of "オープニング" on layouts whose maps lie behind and in front of words that
// compose the picture almost as well when the map is slid along them: zeros, words naming
// the map's own cells, maps of pictures alike stored back to back, and cell streams running
// into the stated ones or into other pictures' streams, or copied in part in front of them. What lies there is the generator's (sample/layout.h lists what it
// varies); the survey knows only the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "codec/lzss_pack.h"
#include "source/game_source.h"
#include "sample/layout.h"
#include "survey/families.h"
#include "survey/survey.h"
#include "tests/survey/memory_source.h"

namespace mirotel::survey {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;
using Truth = std::map<int, std::map<std::string, std::uint32_t>>;

using testing_survey::MemorySource;

sample::LayoutSample Layout(std::uint64_t seed) {
  sample::LayoutSample layout;
  std::string error;
  EXPECT_TRUE(sample::BuildLayoutSample(seed, layout, error)) << error;
  return layout;
}

Truth TruthOf(const sample::LayoutSample& layout) {
  Truth truth;
  for (const host::PositionRecord& r : layout.Truth.Entries)
    for (const host::PositionField& f : r.Fields) truth[r.Index][std::string(StandInFieldName(f.Name))] = f.Value;
  return truth;
}

bool InOpening(const EntryResult& e) { return e.Path.size() > 1 && e.Path[1] == "オープニング"; }

std::uint32_t FieldOf(const EntryResult& e, std::string_view name) {
  for (const Field& f : e.Fields)
    if (StandInFieldName(f.Name) == name) return f.Value;
  ADD_FAILURE() << e.Path.back() << " has no " << name;
  return 0;
}

// Every opening entry measured has its cells and its map where the layout put them (the stored
// size of the cells may end anywhere behind the last cell the map names); returns how many.
std::size_t ExpectNoneWrong(const SurveyResult& result, const Truth& truth) {
  std::size_t measured = 0;
  for (const EntryResult& e : result.Entries) {
    if (!InOpening(e) || e.State != Status::Measured) continue;
    SCOPED_TRACE(e.Path.back() + ": " + e.Evidence);
    ++measured;
    EXPECT_EQ(FieldOf(e, "ImageOffset"), truth.at(e.Index).at("ImageOffset"));
    EXPECT_EQ(FieldOf(e, "MapOffset"), truth.at(e.Index).at("MapOffset"));
  }
  return measured;
}

struct LayoutCase {
  const char* Name;
  std::uint64_t Seed;
  std::size_t LeastMeasured;  // of the 25 opening entries with stand-ins
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.Name; }

class OpeningLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(OpeningLayout, MeasuresNoMapOrStreamWrongly) {
  const LayoutCase& c = GetParam();
  const sample::LayoutSample layout = Layout(c.Seed);
  const SurveyResult result = Survey(MemorySource(layout.Game.Files), SurveyOptions{2});
  EXPECT_GE(ExpectNoneWrong(result, TruthOf(layout)), c.LeastMeasured);
}

// The seeds were picked for what lay there in the layouts of their time; the pictures alike
// are drawn for their palettes now and lie out of the catalogue's order, so each case may show
// its situation no more, and the least measured is what is measured now (pictures alike are
// measured only where their colours and seams tell them apart).
const LayoutCase kLayoutCases[] = {
    // Zeros behind two maps whose first word names cell 0: slid on by one word, each names the
    // same cells, and composes its picture shifted by one cell almost as smoothly.
    {"ZerosBehindAMap", 2, 12},
    // A map behind words that name its own cells, slid back by seven words.
    {"OwnCellsInFrontOfAMap", 18, 14},
    // Zeros in front of a map, which slid back by whole rows shows a flat band on top and loses
    // its bottom rows.
    {"ZerosInFrontOfAMap", 16, 12},
    // A stream whose start lies in front of the stated cells of "ユキ(大)" and runs through
    // them decodes to a picture that a map lines up; and maps slid by one and by thirteen words.
    {"AStreamRunningIntoTheStatedCells", 5, 14},
    {"AStreamRunningIntoTheStatedCellsAgain", 9, 14},
    // The nine pictures alike of 320x224, three of their maps back to back: a place across two
    // of them lines the cells up better than either.
    {"MapsOfPicturesAlikeBackToBack", 1, 14},
    // Maps of the nine alike a few words apart: near the place a map was claimed at, another
    // member's cells line up best with words of the next map.
    {"MapsOfPicturesAlikeCloseTogether", 4, 14},
    // A map of the nine alike slid by a row across two maps back to back names the same cells
    // and steps about as little: only the places the other maps take leave one place free.
    {"AMapSlidByARowAcrossTwoMaps", 8, 14},
    // The cells of a 320x224 picture read on into the next picture's stream line up with the
    // map of "YOU & ME 1" (320x480) as well as its own cells do.
    {"CellsReadOnIntoTheNextPicturesStream", 222, 13},
    // A copy of the head of the stream of "YOU & ME 1" in the gap in front of it: both begin
    // with the same cells, and only the stream itself holds the picture.
    {"ACopyOfTheHeadOfAStreamInFrontOfIt", 269, 14},
};
INSTANTIATE_TEST_SUITE_P(Layouts, OpeningLayout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

// Where the seams do not find the stated map of "ユキ(大)" at its place (its cells here all
// alike), they decide no other map's place: every entry that a slid map could be is left
// unresolved, saying so, and none is measured wrongly. (Layout 3: words lie around the stated
// map that it could be slid to; a stated map with none is a yardstick whatever its cells.)
TEST(OpeningSurvey, StatedMapNotFoundByTheSeamsDecidesNoOther) {
  sample::LayoutSample layout = Layout(3);
  std::vector<std::uint8_t>& prolog = layout.Game.Files.at("prolog.bin");
  constexpr std::uint32_t kStatedCells = 0x2AFF4, kStatedCellsSize = 0x545F;
  ASSERT_LE(std::uint64_t{kStatedCells} + kStatedCellsSize, prolog.size());
  std::fill_n(prolog.begin() + kStatedCells, kStatedCellsSize, std::uint8_t{0});
  const SurveyResult result = Survey(MemorySource(layout.Game.Files), SurveyOptions{2});
  ExpectNoneWrong(result, TruthOf(layout));
  std::size_t naming = 0;
  for (const EntryResult& e : result.Entries) {
    if (!InOpening(e)) continue;
    if (e.State == Status::Measured) {
      EXPECT_EQ(e.Evidence.find("slid places of the map beaten"), std::string::npos) << e.Evidence;
    }
    if (e.State == Status::Unresolved && e.Evidence.find("the stated ユキ(大)") != std::string::npos) ++naming;
  }
  EXPECT_GT(naming, 0u);
}

// A picture whose neighbouring cells differ in most of their touching pixels, though in
// colours close to one another (blocks of 4x4 pixels among indices of one grey, a grey for
// each column of cells), with edges of one colour on the left and the right; in front of its
// map a word naming one of its cells, and its last word naming a cell named before. The map
// slid back by a word names the same cells, and only one column of seams differs: the
// picture's own seams between its last two columns, which differ in most pixels, against its
// rows' ends meeting the next rows' starts, which do not differ at all. The seams cannot tell
// the two places apart: the entry is measured at its place or left open with it offered.
TEST(OpeningSurvey, AMapSlidByAWordOverAPictureWhoseOwnSeamsAreRough) {
  sample::LayoutSample layout = Layout(3);
  const Truth truth = TruthOf(layout);
  std::vector<SurveyedEntry> entries = CatalogueEntries();
  const auto entry = std::find_if(entries.begin(), entries.end(), [](const SurveyedEntry& e) {
    return e.Path.size() == 3 && e.Path[1] == "オープニング" && e.Path[2] == "ジェイナス(小)";
  });
  ASSERT_NE(entry, entries.end());
  const TCatalogNode& node = *entry->Node;
  ASSERT_EQ(node.Width, 168u);
  ASSERT_EQ(node.Height, 200u);
  const std::map<std::string, std::uint32_t>& at = truth.at(entry->Index);
  std::vector<std::uint8_t>& cells_file = layout.Game.Files.at(node.ImageFile);
  std::vector<std::uint8_t>& map_file = layout.Game.Files.at(node.Params.Tiled->MapFile);
  constexpr std::size_t kAcross = 21, kDown = 25;
  // Two cells for each column, by the row's parity: four blocks each, of indices 8c to 8c + 3
  // (one grey); the outer blocks of the first and last columns' cells of index kEdge.
  constexpr std::uint8_t kEdge = 200;
  std::uint64_t random = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    random ^= random << 13, random ^= random >> 7, random ^= random << 17;
    return random;
  };
  std::vector<std::uint8_t> pixels;
  for (std::size_t c = 0; c < kAcross; ++c) {
    for (std::size_t parity = 0; parity < 2; ++parity) {
      std::uint8_t block[2][2];
      for (auto& row : block)
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(8 * c + next() % 4);
      if (c == 0) block[0][0] = block[1][0] = kEdge;
      if (c == kAcross - 1) block[0][1] = block[1][1] = kEdge;
      for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 8; ++x) pixels.push_back(block[y / 4][x / 4]);
    }
  }
  const std::vector<std::uint8_t> stream = codec::LzssPack(pixels);
  const std::uint32_t image_at = at.at("ImageOffset"), image_size = at.at("ImageSize"), map_at = at.at("MapOffset");
  ASSERT_LE(stream.size(), image_size);
  std::copy(stream.begin(), stream.end(), cells_file.begin() + image_at);
  std::fill_n(cells_file.begin() + image_at + static_cast<std::ptrdiff_t>(stream.size()), image_size - stream.size(), std::uint8_t{0xFF});
  const auto put_word = [&](std::uint64_t offset, std::uint16_t word) {
    map_file.at(offset) = static_cast<std::uint8_t>(word >> 8);
    map_file.at(offset + 1) = static_cast<std::uint8_t>(word);
  };
  for (std::size_t r = 0; r < kDown; ++r)
    for (std::size_t c = 0; c < kAcross; ++c) put_word(map_at + 2 * (r * kAcross + c), static_cast<std::uint16_t>((2 * c + r % 2) << 1));
  // In front of the map: where this layout puts nothing else.
  ASSERT_GE(map_at, 2u);
  const std::string map_file_name = node.Params.Tiled->MapFile;
  for (const auto& index_and_fields : truth) {
    // Named, not bound: the lambda below takes them in, which clang before 16 cannot do with a
    // structured binding.
    const int index = index_and_fields.first;
    const std::map<std::string, std::uint32_t>& fields = index_and_fields.second;
    const SurveyedEntry& other = *std::find_if(entries.begin(), entries.end(), [&](const SurveyedEntry& e) { return e.Index == index; });
    if (index == entry->Index || other.Path.size() < 2 || other.Path[1] != "オープニング") continue;  // the others read no maps
    const auto lies_there = [&](const char* file, const char* offset, std::uint64_t size) {
      if (!file || file != map_file_name || !fields.count(offset)) return false;
      const std::uint64_t begin = fields.at(offset);
      return begin < map_at && map_at - 2 < begin + size;
    };
    const std::uint64_t image_size_there = fields.count("ImageSize") ? fields.at("ImageSize") : 0;
    EXPECT_FALSE(lies_there(other.Node->ImageFile, "ImageOffset", image_size_there)) << index;
    if (other.Node->Params.Tiled) {
      EXPECT_FALSE(lies_there(other.Node->Params.Tiled->MapFile, "MapOffset", other.Node->Params.Tiled->MapSize)) << index;
    }
  }
  put_word(map_at - 2, static_cast<std::uint16_t>((2 * (kAcross - 1) + 1) << 1));
  // Its palette: index i grey i / 8.
  std::vector<std::uint8_t>& palette_file = layout.Game.Files.at(node.PaletteFile);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint16_t grey = static_cast<std::uint16_t>(std::min<std::size_t>(31, i / 8));
    const std::uint16_t colour = static_cast<std::uint16_t>(grey | grey << 5 | grey << 10);
    palette_file.at(node.PaletteOffset + 2 * i) = static_cast<std::uint8_t>(colour >> 8);
    palette_file.at(node.PaletteOffset + 2 * i + 1) = static_cast<std::uint8_t>(colour);
  }
  const SurveyResult result = Survey(MemorySource(layout.Game.Files), SurveyOptions{2});
  ExpectNoneWrong(result, truth);
  const auto surveyed = std::find_if(result.Entries.begin(), result.Entries.end(), [&](const EntryResult& e) { return e.Index == entry->Index; });
  ASSERT_NE(surveyed, result.Entries.end());
  SCOPED_TRACE(surveyed->Evidence);
  if (surveyed->State == Status::Unresolved) {
    const bool offered = std::any_of(surveyed->Candidates.begin(), surveyed->Candidates.end(), [&](const positions::PositionCandidate& c) {
      bool image = false, map = false;
      for (const Field& f : c.Fields) {
        image = image || (StandInFieldName(f.Name) == "ImageOffset" && f.Value == image_at);
        map = map || (StandInFieldName(f.Name) == "MapOffset" && f.Value == map_at);
      }
      return image && map;
    });
    EXPECT_TRUE(offered);
  }
}

// Pictures alike in the sample game (cells and maps in the catalogue's order, each picture
// drawn for its own palette) with the stated palettes moved among their entries: an entry
// shows the picture drawn for the palette it now has, whose pieces lie elsewhere than the
// catalogue's order puts them, and the colours, not the order, tell which. Where two entries
// have the same palette, nothing tells their pictures apart: both are left open, and each
// offers both pairs of cells and map.
struct PaletteCase {
  const char* Name;
  std::vector<int> Entries;  // catalogue indices of pictures alike
  std::vector<int> From;     // the entry whose palette each takes, in the same order
  bool Told;                 // whether the colours tell each one's picture
};

void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.Name; }

class OpeningPalettes : public testing::TestWithParam<PaletteCase> {};

TEST_P(OpeningPalettes, PicturesAlikeGoWithTheirColoursNotTheirOrder) {
  const PaletteCase& c = GetParam();
  sample::Sample game;
  std::string error;
  ASSERT_TRUE(sample::BuildSample(game, error)) << error;
  std::map<int, const TCatalogNode*> node;
  {
    const SurveyResult before = Survey(MemorySource(game.Files), SurveyOptions{2});
    for (const EntryResult& e : before.Entries) node[e.Index] = e.Node;
  }
  ASSERT_EQ(c.Entries.size(), c.From.size());
  std::map<int, std::vector<std::uint8_t>> palettes;
  for (const int i : c.Entries) {
    ASSERT_TRUE(node.count(i));
    const std::vector<std::uint8_t>& file = game.Files.at(node[i]->PaletteFile);
    palettes[i].assign(file.begin() + node[i]->PaletteOffset, file.begin() + node[i]->PaletteOffset + 0x200);
  }
  for (std::size_t k = 0; k < c.Entries.size(); ++k) {
    std::vector<std::uint8_t>& file = game.Files.at(node[c.Entries[k]]->PaletteFile);
    std::copy(palettes[c.From[k]].begin(), palettes[c.From[k]].end(), file.begin() + node[c.Entries[k]]->PaletteOffset);
  }
  const SurveyResult result = Survey(MemorySource(game.Files), SurveyOptions{2});
  std::map<int, const EntryResult*> by_index;
  for (const EntryResult& e : result.Entries) by_index[e.Index] = &e;
  const auto pieces_of = [&](int i) {
    return std::make_pair(node[i]->ImageOffset, node[i]->Params.Tiled->MapOffset);
  };
  const auto pieces = [](const std::vector<Field>& fields) {
    std::pair<std::uint32_t, std::uint32_t> p{0, 0};
    for (const Field& f : fields) {
      if (f.Name == kStandInImageOffset) p.first = f.Value;
      if (f.Name == kStandInMapOffset) p.second = f.Value;
    }
    return p;
  };
  for (std::size_t k = 0; k < c.Entries.size(); ++k) {
    ASSERT_TRUE(by_index.count(c.Entries[k]));
    const EntryResult& e = *by_index[c.Entries[k]];
    SCOPED_TRACE(e.Path.back() + ": " + e.Evidence);
    if (c.Told) {
      ASSERT_EQ(e.State, Status::Measured);
      EXPECT_EQ(pieces(e.Fields), pieces_of(c.From[k]));
      continue;
    }
    EXPECT_EQ(e.State, Status::Unresolved);
    // Every picture drawn for the colours it now has is offered: the entries' that share them.
    std::set<std::pair<std::uint32_t, std::uint32_t>> offered;
    for (const positions::PositionCandidate& candidate : e.Candidates) offered.insert(pieces(candidate.Fields));
    for (std::size_t i = 0; i < c.Entries.size(); ++i) {
      if (c.From[i] != c.From[k]) continue;
      EXPECT_TRUE(offered.count(pieces_of(c.Entries[i]))) << "the pieces of entry " << c.Entries[i] << " are not offered";
    }
  }
  // Whatever else is measured is right.
  for (const EntryResult& e : result.Entries) {
    if (!InOpening(e) || e.State != Status::Measured) continue;
    if (std::find(c.Entries.begin(), c.Entries.end(), e.Index) != c.Entries.end()) continue;
    EXPECT_EQ(pieces(e.Fields), pieces_of(e.Index)) << e.Path.back();
  }
}

const PaletteCase kPaletteCases[] = {
    // "ジェイナス(大)" and "セリア(大)": each shows the other's picture, whose pieces lie
    // behind (or in front of) its own place in the catalogue's order.
    {"TwoPicturesAlikeSwapped", {5, 7}, {7, 5}, true},
    // Three of the nine in turn.
    {"ThreePicturesAlikeInTurn", {9, 11, 13}, {11, 13, 9}, true},
    // The two pictures of 840x224 swapped.
    {"TheWidePicturesSwapped", {25, 26}, {26, 25}, true},
    // "ﾀｲﾄﾙ画面・背景2" given the palette of "ﾀｲﾄﾙ画面・背景1": both in the same colours.
    {"TheWidePicturesInOnePalette", {25, 26}, {25, 25}, false},
    // Two of the nine in the same colours.
    {"TwoPicturesAlikeInOnePalette", {15, 17}, {15, 15}, false},
};
INSTANTIATE_TEST_SUITE_P(Palettes, OpeningPalettes, testing::ValuesIn(kPaletteCases),
                         [](const testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace mirotel::survey
