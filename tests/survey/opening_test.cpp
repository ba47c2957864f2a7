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
#include <span>
#include <string>
#include <vector>

#include "source/game_source.h"
#include "sample/layout.h"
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

const LayoutCase kLayoutCases[] = {
    // Zeros behind two maps whose first word names cell 0: slid on by one word, each names the
    // same cells, and composes its picture shifted by one cell almost as smoothly.
    {"ZerosBehindAMap", 2, 22},
    // A map behind words that name its own cells, slid back by seven words.
    {"OwnCellsInFrontOfAMap", 18, 14},
    // Zeros in front of a map, which slid back by whole rows shows a flat band on top and loses
    // its bottom rows.
    {"ZerosInFrontOfAMap", 16, 25},
    // A stream whose start lies in front of the stated cells of "ユキ(大)" and runs through
    // them decodes to a picture that a map lines up; and maps slid by one and by thirteen words.
    {"AStreamRunningIntoTheStatedCells", 5, 25},
    {"AStreamRunningIntoTheStatedCellsAgain", 9, 24},
    // The nine pictures alike of 320x224, three of their maps back to back: a place across two
    // of them lines the cells up better than either.
    {"MapsOfPicturesAlikeBackToBack", 1, 24},
    // Maps of the nine alike a few words apart: near the place a map was claimed at, another
    // member's cells line up best with words of the next map.
    {"MapsOfPicturesAlikeCloseTogether", 4, 24},
    // A map of the nine alike slid by a row across two maps back to back names the same cells
    // and steps about as little: only the places the other maps take leave one place free.
    {"AMapSlidByARowAcrossTwoMaps", 8, 24},
    // The cells of a 320x224 picture read on into the next picture's stream line up with the
    // map of "YOU & ME 1" (320x480) as well as its own cells do.
    {"CellsReadOnIntoTheNextPicturesStream", 222, 23},
    // A copy of the head of the stream of "YOU & ME 1" in the gap in front of it: both begin
    // with the same cells, and only the stream itself holds the picture.
    {"ACopyOfTheHeadOfAStreamInFrontOfIt", 269, 15},
};
INSTANTIATE_TEST_SUITE_P(Layouts, OpeningLayout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

// Where the seams do not find the stated map of "ユキ(大)" at its place (its cells here all
// alike), they decide no other map's place: every entry that a slid map could be is left
// unresolved, saying so, and none is measured wrongly.
TEST(OpeningSurvey, StatedMapNotFoundByTheSeamsDecidesNoOther) {
  sample::LayoutSample layout = Layout(2);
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

}  // namespace
}  // namespace mirotel::survey
