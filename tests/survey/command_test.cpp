// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel survey as a command: its exit status, the positions file it writes, and what it
// does with careless arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog/catalogue.h"
#include "host/positions.h"

namespace mirotel::survey {
namespace {

namespace fs = std::filesystem;

// The arguments go through the shell, so callers quote their paths themselves. A run that did not
// exit normally gives -1, which no expected status equals.
int RunCommand(const std::string& arguments) {
  const int status = std::system((std::string("'" MIROTEL_BINARY "' ") + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SurveyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running side by side apart. Cases within one process
    // share the name, so the folder is cleared before each of them.
    dir_ = fs::temp_directory_path() / ("mirotel-survey-cmd-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A failed assertion here skips the case's body, so no case runs without a sample game.
    ASSERT_EQ(RunCommand("sample --out '" + (dir_ / "game").string() + "'"), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SurveyCommand, WritesAPositionsFileForEveryStandIn) {
  const fs::path out = dir_ / "positions.json";
  // The status is kept and not checked at once, because the right value depends on the file: 1 if
  // an entry is left unresolved, 0 if none is.
  const int status = RunCommand("survey --game '" + (dir_ / "game").string() + "' -o '" + out.string() + "' --jobs 3");
  host::PositionsFile file;
  std::string error;
  ASSERT_TRUE(host::ParsePositions(Text(out), file, error)) << error;
  EXPECT_EQ(file.Entries.size(), StandIns().size());
  std::size_t unresolved = 0;
  // Each comparison adds 0 or 1.
  for (const host::PositionRecord& r : file.Entries) unresolved += r.State == host::PositionStatus::Unresolved;
  EXPECT_EQ(status, unresolved ? 1 : 0);
  EXPECT_FALSE(file.Game.empty());
  for (const host::GameFileId& id : file.Game) {
    EXPECT_EQ(id.Size, fs::file_size(dir_ / "game" / id.Name)) << id.Name;
    // A SHA-256 is 32 bytes, so 64 hexadecimal digits.
    EXPECT_EQ(id.Sha256.size(), 64u);
  }
  // A second run writes the same text.
  const fs::path again = dir_ / "again.json";
  // One job here against three above: the text must not depend on how the work is divided. The
  // status is left alone, as only the text is compared.
  RunCommand("survey --game '" + (dir_ / "game").string() + "' -o '" + again.string() + "' --jobs 1");
  EXPECT_EQ(Text(out), Text(again));
}

TEST_F(SurveyCommand, CarelessArguments) {
  const std::string game = "'" + (dir_ / "game").string() + "'";
  struct Case {
    const char* Name;
    std::string Arguments;
    int Status;
  };
  // Both folders must exist before the commands run: one is a game folder with nothing in it, the
  // other stands where the output file should go. The folders "missing" and "no" are never made.
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "a-folder");
  // Bad arguments end in 2, apart from the 1 of a survey that ran but left entries unresolved.
  const Case cases[] = {
      {"no game", "survey", 2},
      {"option without value", "survey --game", 2},
      {"unknown option", "survey --game " + game + " --bogus 1", 2},
      {"jobs not a number", "survey --game " + game + " --jobs many", 2},
      {"no such game", "survey --game '" + (dir_ / "missing").string() + "'", 2},
      {"a folder without the files", "survey --game '" + (dir_ / "empty").string() + "' -o '" + (dir_ / "x.json").string() + "'", 2},
      {"output is a folder", "survey --game " + game + " -o '" + (dir_ / "a-folder").string() + "'", 2},
      {"output in a missing folder", "survey --game " + game + " -o '" + (dir_ / "no" / "p.json").string() + "'", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCommand(c.Arguments), c.Status) << c.Name;
  // The refused output path must still be the folder it was.
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
}

// The survey's checks in verify: the sample game looks as the catalogue says; a game of noise,
// a layout game read with the stand-ins, do not; the layout game read with its true positions,
// or with the survey's, does.
TEST_F(SurveyCommand, VerifyTellsAGameFromNoise) {
  const fs::path noise = dir_ / "noise";
  fs::create_directories(noise);
  // A fixed seed and unsigned arithmetic that wraps, with no random device. The top byte of each
  // state is taken, as the low bits of such a generator repeat quickly: the first state is
  // 0x41C67EA6 and gives 0x41.
  unsigned seed = 1;
  for (const auto& f : fs::directory_iterator(dir_ / "game")) {
    // The noise files keep the names and sizes of the sample's, so only their contents can tell
    // the two games apart.
    std::string bytes(fs::file_size(f.path()), '\0');
    for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    // The temporary stream closes at the end of the statement, so each file is complete before
    // verify reads it.
    std::ofstream(noise / f.path().filename(), std::ios::binary) << bytes;
  }
  ASSERT_EQ(RunCommand("sample --layout 5 --out '" + (dir_ / "layout").string() + "' --truth '" +
                       (dir_ / "truth.json").string() + "'"),
            0);
  const std::string game = "--game '" + (dir_ / "game").string() + "'";
  const std::string layout = "--game '" + (dir_ / "layout").string() + "'";
  struct Case {
    const char* Name;
    std::string Arguments;
    int Status;
  };
  // The last two rows read the same layout game and differ only in the positions given, so the
  // change from 1 to 0 comes from the positions alone.
  const Case cases[] = {
      {"the sample game", "verify " + game, 0},
      {"a game of noise", "verify --game '" + noise.string() + "'", 1},
      {"a layout game with the stand-ins", "verify " + layout, 1},
      {"a layout game with its true positions", "verify " + layout + " --positions '" + (dir_ / "truth.json").string() + "'", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCommand(c.Arguments), c.Status) << c.Name;
  // The sample game read with what the survey measured in it.
  RunCommand("survey " + game + " -o '" + (dir_ / "measured.json").string() + "'");
  EXPECT_EQ(RunCommand("verify " + game + " --positions '" + (dir_ / "measured.json").string() + "'"), 0);
}

}  // namespace
}  // namespace mirotel::survey
