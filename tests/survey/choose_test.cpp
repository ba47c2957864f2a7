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
// candidates (which layouts have one depends on the survey, so a few are tried), surveyed, and
// surveyed once more with that candidate chosen; and a layout game (the same or another) where
// the survey leaves two entries of one file unresolved with candidates on overlapping bytes,
// surveyed. The cases only read them.
struct Game {
  fs::path Dir, Truth, Surveyed, Chosen;
  int Index = 0;
  std::size_t Right = 0, Count = 0;  // the true candidate's number, how many there are
  fs::path OverlapDir, OverlapSurveyed;  // empty where none of the layouts tried has such entries
};

fs::path GameRecord(const fs::path& folder) { return folder / "game.txt"; }
fs::path OverlapRecord(const fs::path& folder) { return folder / "overlap.txt"; }

// The layout SEED made and surveyed in FOLDER (once: a second call finds them there); false
// where the layout cannot be made.
bool SurveyedLayout(const fs::path& folder, int seed) {
  const std::string name = std::to_string(seed);
  const fs::path dir = folder / ("layout" + name), truth_path = folder / ("truth" + name + ".json"),
                 surveyed_path = folder / ("surveyed" + name + ".json");
  if (fs::exists(surveyed_path)) return true;
  if (Command(folder, "sample --layout " + name + " --out " + Quoted(dir) + " --truth " + Quoted(truth_path)).Status != 0)
    return false;
  Command(folder, "survey --game " + Quoted(dir) + " -o " + Quoted(surveyed_path));
  return true;
}

// Two unresolved entries of one file offering candidates whose stored pixels or cells overlap
// and begin at different offsets, as the --choose arguments that choose one for each; none
// where the survey left no such two. Stretches that begin at one offset are reads of one shared
// stream, which the catalogue allows.
std::string OverlappingChoices(const host::PositionsFile& file) {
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
  for (const host::PositionRecord& a : file.Entries) {
    for (const host::PositionRecord& b : file.Entries) {
      if (a.Index >= b.Index || a.State != host::PositionStatus::Unresolved || b.State != host::PositionStatus::Unresolved ||
          !in_one_file(a.Index, b.Index))
        continue;
      for (std::size_t i = 0; i < a.Candidates.size(); ++i) {
        for (std::size_t k = 0; k < b.Candidates.size(); ++k) {
          if (overlapping(a.Candidates[i], b.Candidates[k]))
            return "--choose " + std::to_string(a.Index) + "=" + std::to_string(i + 1) + " --choose " +
                   std::to_string(b.Index) + "=" + std::to_string(k + 1);
        }
      }
    }
  }
  return {};
}

// Notes in FOLDER's overlap.txt the first layout tried whose survey leaves two entries of one
// file with overlapping candidates (the layouts surveyed already first; the others are layouts
// where the survey left such entries when this was written, which the survey's progress may
// change, so there are several). Nothing noted where none has them.
void PrepareOverlapGame(const fs::path& folder, const std::vector<int>& surveyed) {
  std::vector<int> seeds = surveyed;
  for (const int seed : {3, 61, 85, 102, 91, 79, 106, 27, 6, 19, 21, 26, 33, 35, 40}) {
    if (std::find(seeds.begin(), seeds.end(), seed) == seeds.end()) seeds.push_back(seed);
  }
  for (const int seed : seeds) {
    if (!SurveyedLayout(folder, seed)) continue;
    const fs::path surveyed_path = folder / ("surveyed" + std::to_string(seed) + ".json");
    host::PositionsFile file;
    std::string error;
    if (!host::ReadPositionsFile(surveyed_path, file, error) || OverlappingChoices(file).empty()) continue;
    std::ofstream(OverlapRecord(folder)) << seed << '\n';
    return;
  }
}

std::string PrepareChosenGame(const fs::path& folder, std::vector<int>& surveyed_seeds) {
  for (const int seed : {31, 15, 66, 7}) {
    const std::string name = std::to_string(seed);
    const fs::path dir = folder / ("layout" + name), truth_path = folder / ("truth" + name + ".json"),
                   surveyed_path = folder / ("surveyed" + name + ".json");
    if (!SurveyedLayout(folder, seed)) continue;
    surveyed_seeds.push_back(seed);
    const host::PositionsFile surveyed = Positions(surveyed_path), truth = Positions(truth_path);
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
        if (!SameFields(values, t->Fields)) continue;
        const fs::path chosen = folder / ("chosen" + name + ".json");
        const Outcome chose = Command(folder, "survey --game " + Quoted(dir) + " -o " + Quoted(chosen) + " --choose " +
                                                  std::to_string(r.Index) + "=" + std::to_string(k + 1));
        if (chose.Status > 1) return "survey --choose " + std::to_string(r.Index) + "=" + std::to_string(k + 1) + " of layout " + name +
                                     ": exit status " + std::to_string(chose.Status) + ": " + chose.Err;
        std::ofstream(GameRecord(folder)) << seed << ' ' << r.Index << ' ' << k + 1 << ' ' << r.Candidates.size() << '\n';
        return {};
      }
    }
  }
  return "none of the layouts tried has an unresolved entry with its true values among the candidates";
}

// Makes the games in FOLDER (emptied first) and notes which they are in its game.txt and
// overlap.txt; an empty answer, or what went wrong.
std::string PrepareGame(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<int> surveyed;
  const std::string error = PrepareChosenGame(folder, surveyed);
  if (error.empty()) PrepareOverlapGame(folder, surveyed);
  return error;
}

// The game that PrepareGame made in FOLDER, or nothing.
std::optional<Game> PreparedGame(const fs::path& folder) {
  std::ifstream in(GameRecord(folder));
  int seed = 0;
  Game g;
  if (!(in >> seed >> g.Index >> g.Right >> g.Count) || g.Index <= 0 || g.Right == 0 || g.Right > g.Count) return std::nullopt;
  const std::string name = std::to_string(seed);
  g.Dir = folder / ("layout" + name);
  g.Truth = folder / ("truth" + name + ".json");
  g.Surveyed = folder / ("surveyed" + name + ".json");
  g.Chosen = folder / ("chosen" + name + ".json");
  std::ifstream overlap(OverlapRecord(folder));
  if (int other = 0; overlap >> other) {
    g.OverlapDir = folder / ("layout" + std::to_string(other));
    g.OverlapSurveyed = folder / ("surveyed" + std::to_string(other) + ".json");
  }
  return g;
}

// The folder of the game that the test run shares (ctest prepares it once, in
// SurveyChooseGame.Prepare, before the other cases), or none.
std::optional<fs::path> SharedGameFolder() {
  const char* folder = std::getenv("MIROTEL_CHOOSE_GAME");
  if (!folder || !*folder) return std::nullopt;
  return fs::path(folder);
}

fs::path OwnFolder(const char* what) {
  return fs::temp_directory_path() / ("mirotel-survey-choose-" + std::string(what) + "-" + std::to_string(getpid()));
}

// Each case in a process of its own would make the game again: ctest makes it once, here,
// where the cases find it.
TEST(SurveyChooseGame, Prepare) {
  const std::optional<fs::path> shared = SharedGameFolder();
  const fs::path folder = shared ? *shared : OwnFolder("game");
  const std::string error = PrepareGame(folder);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(PreparedGame(folder));
  if (!shared) fs::remove_all(folder);
}

class SurveyChoose : public ::testing::Test {
 protected:
  // The game the run shares, or, without one (the program run by hand), one of its own; a
  // folder of its own for what the cases write.
  static void SetUpTestSuite() {
    dir_ = OwnFolder("work");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::optional<fs::path> folder = SharedGameFolder();
    if (!folder) {
      own_game_ = OwnFolder("game");
      error_ = PrepareGame(*own_game_);
      folder = own_game_;
    }
    game_ = PreparedGame(*folder);
    if (!game_ && error_.empty()) error_ = "no game prepared in " + folder->string() + " (SurveyChooseGame.Prepare makes it)";
  }
  static void TearDownTestSuite() {
    fs::remove_all(dir_);
    if (own_game_) fs::remove_all(*own_game_);
    own_game_.reset();
    game_.reset();
  }
  void SetUp() override { ASSERT_TRUE(game_) << error_; }
  static inline fs::path dir_;
  static inline std::optional<fs::path> own_game_;
  static inline std::optional<Game> game_;
  static inline std::string error_;
};

TEST_F(SurveyChoose, TheRightCandidateIsReadLikeAMeasuredEntry) {
  const Game& g = *game_;
  const fs::path positions = dir_ / "chosen.json", report = dir_ / "chosen-report";
  const std::string entry = std::to_string(g.Index);
  const Outcome chose = Command(dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " --report " +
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
  const fs::path want = dir_ / "true.bmp";
  ASSERT_EQ(Command(dir_, "open " + entry + " --game " + Quoted(g.Dir) + " --positions " + Quoted(g.Truth) +
                               " -o " + Quoted(want)).Status, 0);
  const fs::path baked = dir_ / "baked.norv";
  const Outcome bake = Command(dir_, "bake --positions " + Quoted(positions) + " -o " + Quoted(baked) + " --game " + Quoted(g.Dir));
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
    const fs::path got = dir_ / "got.bmp";
    fs::remove(got);
    const Outcome run = Command(dir_, c.Arguments + " -o " + Quoted(got));
    EXPECT_EQ(run.Status, 0) << c.Name << ": " << run.Err;
    EXPECT_EQ(Text(got), Text(want)) << c.Name;
  }
  const fs::path extracted = dir_ / "extracted";
  const Outcome extract = Command(dir_, "extract --game " + Quoted(g.Dir) + " --out " + Quoted(extracted) + " --format bmp --positions " +
                                         Quoted(positions) + " --only " + entry);
  EXPECT_EQ(extract.Status, 0) << extract.Err;
  bool found = false;
  for (const auto& f : fs::recursive_directory_iterator(extracted)) {
    if (f.path().extension() != ".bmp") continue;
    found = true;
    EXPECT_EQ(Text(f.path()), Text(want)) << f.path();
  }
  EXPECT_TRUE(found);
  const Outcome info = Command(dir_, "info " + entry + " --positions " + Quoted(positions));
  EXPECT_NE(info.Out.find("measured       yes"), std::string::npos) << info.Out;
}

// A later survey of the same files: the file comes out the same, the choice with it.
TEST_F(SurveyChoose, ALaterSurveyKeepsTheChoiceOnTheSameFiles) {
  const Game& g = *game_;
  const fs::path positions = dir_ / "kept.json";
  fs::copy_file(g.Chosen, positions, fs::copy_options::overwrite_existing);
  const std::string chosen = Text(g.Chosen);
  ASSERT_NE(chosen, "");
  const Outcome again = Command(dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions));
  EXPECT_LE(again.Status, 1);
  EXPECT_EQ(Text(positions), chosen);
  EXPECT_EQ(again.Err.find("note:"), std::string::npos) << again.Err;
}

// Choices the survey of these files cannot keep, as a hand-edited file may hold them: each
// dropped with a note, the rest of the file kept; choosing again gives the file back.
struct Edit {
  const char* Name;
  void (*Change)(host::PositionsFile&, int chosen);
  const char* Note;
};
const Edit kEdits[] = {
    {"ValuesThatAreNoCandidate",
     [](host::PositionsFile& f, int chosen) {
       for (host::PositionRecord& r : f.Entries) {
         if (r.Index == chosen)
           for (host::PositionField& v : r.Fields) v.Value ^= 4;
       }
     },
     "no longer a candidate"},
    {"AnEntryTheSurveyMeasures",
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

void PrintTo(const Edit& e, std::ostream* os) { *os << e.Name; }

class SurveyChooseEdited : public SurveyChoose, public ::testing::WithParamInterface<Edit> {};

TEST_P(SurveyChooseEdited, ALaterSurveyDropsTheChoiceItCannotKeep) {
  const Game& g = *game_;
  const Edit& e = GetParam();
  const fs::path positions = dir_ / "kept.json";
  fs::copy_file(g.Chosen, positions, fs::copy_options::overwrite_existing);
  const std::string chosen = Text(g.Chosen);
  ASSERT_NE(chosen, "");
  host::PositionsFile edited = Positions(positions);
  e.Change(edited, g.Index);
  std::string error;
  ASSERT_TRUE(host::WritePositionsFile(positions, edited, error)) << error;
  const Outcome run = Command(dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions));
  EXPECT_LE(run.Status, 1);
  EXPECT_EQ(Lines(run.Err), 1u) << run.Err;
  EXPECT_NE(run.Err.find(e.Note), std::string::npos) << run.Err;
  const host::PositionsFile after = Positions(positions);
  const host::PositionRecord* r = Record(after, g.Index);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Method == "chosen by eye", std::string_view(e.Note) != "no longer a candidate");
  ASSERT_LE(Command(dir_, "survey --game " + Quoted(g.Dir) + " -o " + Quoted(positions) + " --choose " +
                               std::to_string(g.Index) + "=" + std::to_string(g.Right)).Status, 1);
  EXPECT_EQ(Text(positions), chosen);
}

INSTANTIATE_TEST_SUITE_P(Edits, SurveyChooseEdited, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.Name); });

// Other files (one byte more behind the last of one of them): the choice is dropped, once said.
TEST_F(SurveyChoose, ALaterSurveyDropsTheChoiceOnOtherFiles) {
  const Game& g = *game_;
  const fs::path positions = dir_ / "kept.json";
  fs::copy_file(g.Chosen, positions, fs::copy_options::overwrite_existing);
  const fs::path other = dir_ / "other-game";
  fs::remove_all(other);
  fs::copy(g.Dir, other, fs::copy_options::recursive);
  const host::PositionsFile file = Positions(positions);
  ASSERT_FALSE(file.Game.empty());
  const host::PositionRecord* before = Record(file, g.Index);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->Method, "chosen by eye");
  std::ofstream(other / file.Game.front().Name, std::ios::binary | std::ios::app) << '\0';
  const Outcome moved = Command(dir_, "survey --game " + Quoted(other) + " -o " + Quoted(positions));
  EXPECT_LE(moved.Status, 1);
  EXPECT_EQ(Lines(moved.Err), 1u) << moved.Err;
  EXPECT_NE(moved.Err.find("dropped"), std::string::npos) << moved.Err;
  const host::PositionsFile after = Positions(positions);
  const host::PositionRecord* r = Record(after, g.Index);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Method, "chosen by eye");
}

// What a refused choice is made of: the chosen entry, the survey's file of the game, and the
// catalogue.
struct RefusalFacts {
  std::string Entry;       // the unresolved entry whose true values are among the candidates
  std::size_t Count = 0;   // its candidates
  int Measured = 0;        // an entry the survey measures
  int Stated = 0;          // an entry that carries no stand-ins
  std::string Overlapping; // two unresolved entries of one file chosen onto overlapping streams, or none
};

RefusalFacts FactsOf(const Game& g, const host::PositionsFile& file) {
  RefusalFacts facts;
  facts.Entry = std::to_string(g.Index);
  facts.Count = g.Count;
  for (const host::PositionRecord& r : file.Entries) {
    if (r.State == host::PositionStatus::Measured) {
      facts.Measured = r.Index;
      break;
    }
  }
  for (int i = 1; i <= 163 && !facts.Stated; ++i) {
    if (!Record(file, i)) facts.Stated = i;
  }
  facts.Overlapping = OverlappingChoices(file);
  return facts;
}

// The refusals: each a survey that exits with status 2 and one line, leaving the file as it was.
struct Refusal {
  const char* Name;
  std::string (*Choose)(const RefusalFacts&);  // the --choose arguments
  bool OnTheOverlapGame = false;  // made on the game with overlapping candidates, not the chosen one
  const char* Says = "";          // what the line says, besides the choice
};
const Refusal kRefusals[] = {
    {"UnknownEntry", [](const RefusalFacts&) -> std::string { return "--choose 'no such entry=1'"; }},
    {"IndexOutOfTheCatalogue", [](const RefusalFacts&) -> std::string { return "--choose 999=1"; }},
    {"AMeasuredEntry", [](const RefusalFacts& f) { return "--choose " + std::to_string(f.Measured) + "=1"; }},
    {"AnEntryWithoutStandIns", [](const RefusalFacts& f) { return "--choose " + std::to_string(f.Stated) + "=1"; }},
    {"NumberPastTheCandidates", [](const RefusalFacts& f) { return "--choose " + f.Entry + "=" + std::to_string(f.Count + 1); }},
    {"NumberZero", [](const RefusalFacts& f) { return "--choose " + f.Entry + "=0"; }},
    {"NotANumber", [](const RefusalFacts& f) { return "--choose " + f.Entry + "=two"; }},
    {"NoNumber", [](const RefusalFacts& f) { return "--choose " + f.Entry; }},
    {"NoEntry", [](const RefusalFacts&) -> std::string { return "--choose =1"; }},
    {"AFolderOfManyEntries", [](const RefusalFacts&) -> std::string { return "--choose 'オープニング=1'"; }},
    {"OneEntryTwoNumbers", [](const RefusalFacts& f) { return "--choose " + f.Entry + "=1 --choose " + f.Entry + "=2"; }},
    {"TwoEntriesChosenOntoTheSameBytes", [](const RefusalFacts& f) { return f.Overlapping; }, true, "overlap"},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.Name; }

class SurveyChooseRefused : public SurveyChoose, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SurveyChooseRefused, ExitsTwoAndKeepsTheFile) {
  const Game& g = *game_;
  const Refusal& refusal = GetParam();
  if (refusal.OnTheOverlapGame) {
    ASSERT_FALSE(g.OverlapDir.empty()) << "none of the layouts tried leaves two unresolved entries of one file with "
                                          "candidates on overlapping bytes";
  }
  const fs::path game = refusal.OnTheOverlapGame ? g.OverlapDir : g.Dir;
  const fs::path positions = dir_ / "refused.json";
  fs::copy_file(refusal.OnTheOverlapGame ? g.OverlapSurveyed : g.Surveyed, positions, fs::copy_options::overwrite_existing);
  const std::string before = Text(positions);
  const host::PositionsFile file = Positions(positions);
  const RefusalFacts facts = FactsOf(g, file);
  ASSERT_NE(facts.Measured, 0);
  const std::string choose = refusal.Choose(facts);
  ASSERT_NE(choose, "");
  const Outcome run = Command(dir_, "survey --game " + Quoted(game) + " -o " + Quoted(positions) + " " + choose);
  EXPECT_EQ(run.Status, 2) << choose;
  EXPECT_EQ(Lines(run.Err), 1u) << choose << ": " << run.Err;
  EXPECT_NE(run.Err.find(refusal.Says), std::string::npos) << choose << ": " << run.Err;
  EXPECT_EQ(Text(positions), before) << choose;
}

INSTANTIATE_TEST_SUITE_P(Refusals, SurveyChooseRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace mirotel::survey
