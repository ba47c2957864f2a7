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

int RunCommand(const std::string& arguments) {
  const int status = std::system((std::string("'" MIROTEL_BINARY "' ") + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SurveyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mirotel-survey-cmd-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(RunCommand("sample --out '" + (dir_ / "game").string() + "'"), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SurveyCommand, WritesAPositionsFileForEveryStandIn) {
  const fs::path out = dir_ / "positions.json";
  const int status = RunCommand("survey --game '" + (dir_ / "game").string() + "' -o '" + out.string() + "' --jobs 3");
  host::PositionsFile file;
  std::string error;
  ASSERT_TRUE(host::ParsePositions(Text(out), file, error)) << error;
  EXPECT_EQ(file.Entries.size(), StandIns().size());
  std::size_t unresolved = 0;
  for (const host::PositionRecord& r : file.Entries) unresolved += r.Status == host::PositionStatus::Unresolved;
  EXPECT_EQ(status, unresolved ? 1 : 0);
  EXPECT_FALSE(file.Game.empty());
  for (const host::GameFileId& id : file.Game) {
    EXPECT_EQ(id.Size, fs::file_size(dir_ / "game" / id.Name)) << id.Name;
    EXPECT_EQ(id.Sha256.size(), 64u);
  }
  // A second run writes the same text.
  const fs::path again = dir_ / "again.json";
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
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "a-folder");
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
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
}

}  // namespace
}  // namespace mirotel::survey
