// SPDX-License-Identifier: GPL-3.0-or-later
// survey --choose: an unresolved entry of a layout game chosen by eye, the choice kept by a
// later survey of the same files and dropped on other files, the chosen values read through
// --positions and bake like measured ones; and the refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/positions.h"

namespace mirotel::survey {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int Status = -1;
  std::string Out, Err;
};

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Outcome Command(const fs::path& dir, const std::string& arguments) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int status = std::system((std::string("'" MIROTEL_BINARY "' ") + arguments + " >" + Quoted(out) + " 2>" +
                                  Quoted(err)).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(out), Text(err)};
}

host::PositionsFile Positions(const fs::path& path) {
  host::PositionsFile file;
  std::string error;
  EXPECT_TRUE(host::ReadPositionsFile(path, file, error)) << error;
  return file;
}

const host::PositionRecord* Record(const host::PositionsFile& file, int index) {
  for (const host::PositionRecord& r : file.Entries) {
    if (r.Index == index) return &r;
  }
  return nullptr;
}

bool SameFields(std::vector<host::PositionField> a, std::vector<host::PositionField> b) {
  auto by_name = [](const host::PositionField& x, const host::PositionField& y) { return x.Name < y.Name; };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  return a == b;
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A layout game with an entry the survey leaves unresolved, its true values among the
// candidates: which layouts have one depends on the survey, so a few are tried.
struct Game {
  fs::path Dir, Truth, Surveyed;
  int Index = 0;
  std::size_t Right = 0, Count = 0;  // the true candidate's number, how many there are
};

class SurveyChoose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("mirotel-survey-choose-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    for (const int seed : {31, 15, 66, 7}) {
      Game g;
      g.Dir = *dir_ / ("layout" + std::to_string(seed));
      g.Truth = *dir_ / ("truth" + std::to_string(seed) + ".json");
      g.Surveyed = *dir_ / ("surveyed" + std::to_string(seed) + ".json");
      if (Command(*dir_, "sample --layout " + std::to_string(seed) + " --out " + Quoted(g.Dir) + " --truth " +
                             Quoted(g.Truth)).Status != 0)
        continue;
      Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(g.Surveyed));
      const host::PositionsFile surveyed = Positions(g.Surveyed), truth = Positions(g.Truth);
      for (const host::PositionRecord& r : surveyed.Entries) {
        const host::PositionRecord* t = Record(truth, r.Index);
        if (r.State != host::PositionStatus::Unresolved || r.Candidates.size() < 2 || !t) continue;
        for (std::size_t k = 0; k < r.Candidates.size(); ++k) {
          // The candidate's values laid over the entry's, as the page draws them.
          std::vector<host::PositionField> values = r.Fields;
          for (const host::PositionField& f : r.Candidates[k].Fields) {
            for (host::PositionField& v : values) {
              if (v.Name == f.Name) v.Value = f.Value;
            }
          }
          if (SameFields(values, t->Fields)) {
            g.Index = r.Index, g.Right = k + 1, g.Count = r.Candidates.size();
            break;
          }
        }
        if (g.Index) break;
      }
      if (g.Index) {
        game_ = new Game(g);
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete game_;
  }
  void SetUp() override {
    ASSERT_TRUE(game_) << "none of the layouts tried has an unresolved entry with its true values among the candidates";
  }
  static fs::path* dir_;
  static Game* game_;
};
fs::path* SurveyChoose::dir_ = nullptr;
Game* SurveyChoose::game_ = nullptr;

TEST_F(SurveyChoose, TheRightCandidateIsReadLikeAMeasuredEntry) {
  const Game& g = *game_;
  const fs::path positions = *dir_ / "chosen.json", report = *dir_ / "chosen-report";
  const std::string entry = std::to_string(g.Index);
  const Outcome chose = Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " --report " +
                                       Quoted(report) + " --choose " + entry + "=" + std::to_string(g.Right));
  ASSERT_LE(chose.Status, 1) << chose.Err;
  EXPECT_NE(chose.Out.find("chosen by eye"), std::string::npos) << chose.Out;
  const host::PositionsFile file = Positions(positions), truth = Positions(g.Truth);
  const host::PositionRecord* r = Record(file, g.Index);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->State, host::PositionStatus::Measured);
  EXPECT_EQ(r->Method, "chosen by eye");
  EXPECT_TRUE(SameFields(r->Fields, Record(truth, g.Index)->Fields));
  EXPECT_EQ(r->Candidates.size(), g.Count);
  // Every other record as the survey alone wrote it.
  const host::PositionsFile alone = Positions(g.Surveyed);
  ASSERT_EQ(alone.Entries.size(), file.Entries.size());
  for (std::size_t i = 0; i < file.Entries.size(); ++i) {
    if (file.Entries[i].Index == g.Index) continue;
    EXPECT_EQ(file.Entries[i].Method, alone.Entries[i].Method) << file.Entries[i].Index;
    EXPECT_TRUE(SameFields(file.Entries[i].Fields, alone.Entries[i].Fields)) << file.Entries[i].Index;
  }
  // The page marks the choice.
  const std::string page = Text(report / "index.html");
  EXPECT_NE(page.find("data-candidate=\"" + std::to_string(g.Right) + "\""), std::string::npos);
  EXPECT_NE(page.find("candidate chosen"), std::string::npos);

  // Read through --positions and through a baked module, the entry's picture is the true one.
  const fs::path want = *dir_ / "true.bmp";
  ASSERT_EQ(Command(*dir_, "open " + entry + " --game " + Quoted(g.Dir) + " --positions " + Quoted(g.Truth) +
                               " -o " + Quoted(want)).Status, 0);
  const fs::path baked = *dir_ / "baked.norv";
  const Outcome bake = Command(*dir_, "bake --positions " + Quoted(positions) + " -o " + Quoted(baked) + " --game " + Quoted(g.Dir));
  ASSERT_EQ(bake.Status, 0) << bake.Err;
  struct Case {
    const char* Name;
    std::string Arguments;
  };
  const Case cases[] = {
      {"open --positions", "open " + entry + " --game " + Quoted(g.Dir) + " --positions " + Quoted(positions)},
      {"open --module baked", "open " + entry + " --game " + Quoted(g.Dir) + " --module " + Quoted(baked)},
  };
  for (const Case& c : cases) {
    const fs::path got = *dir_ / "got.bmp";
    fs::remove(got);
    const Outcome run = Command(*dir_, c.Arguments + " -o " + Quoted(got));
    EXPECT_EQ(run.Status, 0) << c.Name << ": " << run.Err;
    EXPECT_EQ(Text(got), Text(want)) << c.Name;
  }
  const fs::path extracted = *dir_ / "extracted";
  const Outcome extract = Command(*dir_, "extract --game " + Quoted(g.Dir) + " --out " + Quoted(extracted) + " --format bmp --positions " +
                                         Quoted(positions) + " --only " + entry);
  EXPECT_EQ(extract.Status, 0) << extract.Err;
  bool found = false;
  for (const auto& f : fs::recursive_directory_iterator(extracted)) {
    if (f.path().extension() != ".bmp") continue;
    found = true;
    EXPECT_EQ(Text(f.path()), Text(want)) << f.path();
  }
  EXPECT_TRUE(found);
  const Outcome info = Command(*dir_, "info " + entry + " --positions " + Quoted(positions));
  EXPECT_NE(info.Out.find("measured       yes"), std::string::npos) << info.Out;
}

TEST_F(SurveyChoose, ALaterSurveyKeepsTheChoiceOnTheSameFilesOnly) {
  const Game& g = *game_;
  const fs::path positions = *dir_ / "kept.json";
  ASSERT_LE(Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " --choose " +
                               std::to_string(g.Index) + "=" + std::to_string(g.Right)).Status, 1);
  const std::string chosen = Text(positions);

  // The same files: the file comes out the same, the choice with it.
  const Outcome again = Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions));
  EXPECT_LE(again.Status, 1);
  EXPECT_EQ(Text(positions), chosen);
  EXPECT_EQ(again.Err.find("note:"), std::string::npos) << again.Err;

  // Choices the survey of these files cannot keep, as a hand-edited file may hold them: each
  // dropped with a note, the rest of the file kept.
  struct Edit {
    const char* Name;
    void (*Change)(host::PositionsFile&, int chosen);
    const char* Note;
  };
  const Edit edits[] = {
      {"values that are no candidate",
       [](host::PositionsFile& f, int chosen) {
         for (host::PositionRecord& r : f.Entries) {
           if (r.Index == chosen)
             for (host::PositionField& v : r.Fields) v.Value ^= 4;
         }
       },
       "no longer a candidate"},
      {"an entry the survey measures",
       [](host::PositionsFile& f, int) {
         for (host::PositionRecord& r : f.Entries) {
           if (r.State == host::PositionStatus::Measured && r.Method != "chosen by eye") {
             r.Method = "chosen by eye";
             return;
           }
         }
       },
       "measures it now"},
  };
  for (const Edit& e : edits) {
    host::PositionsFile edited = Positions(positions);
    e.Change(edited, g.Index);
    std::string error;
    ASSERT_TRUE(host::WritePositionsFile(positions, edited, error)) << error;
    const Outcome run = Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions));
    EXPECT_LE(run.Status, 1) << e.Name;
    EXPECT_EQ(Lines(run.Err), 1u) << e.Name << ": " << run.Err;
    EXPECT_NE(run.Err.find(e.Note), std::string::npos) << e.Name << ": " << run.Err;
    const host::PositionsFile after = Positions(positions);
    const host::PositionRecord* r = Record(after, g.Index);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Method == "chosen by eye", std::string_view(e.Note) != "no longer a candidate") << e.Name;
    ASSERT_LE(Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " --choose " +
                                 std::to_string(g.Index) + "=" + std::to_string(g.Right)).Status, 1);
  }
  EXPECT_EQ(Text(positions), chosen);

  // Other files (one byte more behind the last of one of them): the choice is dropped, once said.
  const fs::path other = *dir_ / "other-game";
  fs::remove_all(other);
  fs::copy(g.Dir, other, fs::copy_options::recursive);
  const host::PositionsFile file = Positions(positions);
  ASSERT_FALSE(file.Game.empty());
  std::ofstream(other / file.Game.front().Name, std::ios::binary | std::ios::app) << '\0';
  const Outcome moved = Command(*dir_, "survey --game " + Quoted(other) + " -o " + Quoted(positions));
  EXPECT_LE(moved.Status, 1);
  EXPECT_EQ(Lines(moved.Err), 1u) << moved.Err;
  EXPECT_NE(moved.Err.find("dropped"), std::string::npos) << moved.Err;
  const host::PositionsFile after = Positions(positions);
  const host::PositionRecord* r = Record(after, g.Index);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Method, "chosen by eye");
}

TEST_F(SurveyChoose, Refusals) {
  const Game& g = *game_;
  const fs::path positions = *dir_ / "refused.json";
  fs::copy_file(g.Surveyed, positions, fs::copy_options::overwrite_existing);
  const std::string before = Text(positions);
  const host::PositionsFile file = Positions(positions);
  int measured = 0;
  for (const host::PositionRecord& r : file.Entries) {
    if (r.State == host::PositionStatus::Measured) {
      measured = r.Index;
      break;
    }
  }
  ASSERT_NE(measured, 0);
  int stated = 0;  // an entry that carries no stand-ins
  for (int i = 1; i <= 163 && !stated; ++i) {
    if (!Record(file, i)) stated = i;
  }
  const std::string entry = std::to_string(g.Index);
  struct Case {
    const char* Name;
    std::string Choose;
  };
  const Case cases[] = {
      {"unknown entry", "--choose 'no such entry=1'"},
      {"index out of the catalogue", "--choose 999=1"},
      {"a measured entry", "--choose " + std::to_string(measured) + "=1"},
      {"an entry without stand-ins", "--choose " + std::to_string(stated) + "=1"},
      {"number past the candidates", "--choose " + entry + "=" + std::to_string(g.Count + 1)},
      {"number 0", "--choose " + entry + "=0"},
      {"not a number", "--choose " + entry + "=two"},
      {"no number", "--choose " + entry},
      {"no entry", "--choose =1"},
      {"a folder of many entries", "--choose 'オープニング=1'"},
      {"one entry, two numbers", "--choose " + entry + "=1 --choose " + entry + "=2"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Two unresolved entries of one family offering overlapping streams that begin at different
  // offsets: choosing one for each overlaps them (stretches that begin at one offset are reads of
  // one shared stream, which the catalogue allows).
  auto field = [](const host::PositionCandidate& c, const char* name) -> std::optional<std::uint64_t> {
    for (const host::PositionField& f : c.Fields) {
      if (StandInFieldName(f.Name) == name) return f.Value;
    }
    return std::nullopt;
  };
  auto overlapping = [&](const host::PositionCandidate& x, const host::PositionCandidate& y) {
    const auto xo = field(x, "ImageOffset"), xs = field(x, "ImageSize"), yo = field(y, "ImageOffset"),
               ys = field(y, "ImageSize");
    return xo && xs && yo && ys && *xo != *yo && *xo < *yo + *ys && *yo < *xo + *xs;
  };
  const CatalogueWalk walk = WalkCatalogue(kRootList);
  auto in_one_file = [&](int a, int b) {
    const WalkNode *x = walk.Entry(a), *y = walk.Entry(b);
    return x && y && std::string_view(x->Node->ImageFile) == std::string_view(y->Node->ImageFile);
  };
  std::string both;
  for (const host::PositionRecord& a : file.Entries) {
    for (const host::PositionRecord& b : file.Entries) {
      if (a.Index >= b.Index || a.State != host::PositionStatus::Unresolved || b.State != host::PositionStatus::Unresolved ||
          !both.empty() || !in_one_file(a.Index, b.Index))
        continue;
      for (std::size_t i = 0; i < a.Candidates.size() && both.empty(); ++i) {
        for (std::size_t k = 0; k < b.Candidates.size() && both.empty(); ++k) {
          if (overlapping(a.Candidates[i], b.Candidates[k]))
            both = "--choose " + std::to_string(a.Index) + "=" + std::to_string(i + 1) + " --choose " +
                   std::to_string(b.Index) + "=" + std::to_string(k + 1);
        }
      }
    }
  }
  if (!both.empty()) all.push_back({"two entries chosen onto the same bytes", both});
  for (const Case& c : all) {
    const Outcome run = Command(*dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " " + c.Choose);
    EXPECT_EQ(run.Status, 2) << c.Name;
    EXPECT_EQ(Lines(run.Err), 1u) << c.Name << ": " << run.Err;
    EXPECT_EQ(Text(positions), before) << c.Name;
  }
}

}  // namespace
}  // namespace mirotel::survey
