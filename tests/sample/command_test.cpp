// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel sample as a command: what it writes is what the generator builds, on every run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample/sample.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;

// The shell's exit status is the whole result here, since both output streams go to /dev/null.
// WEXITSTATUS means something only after WIFEXITED, so any other ending comes back as -1, which
// matches none of the statuses the tests expect.
int RunCommand(const std::string& arguments) {
  const int status = std::system((std::string("'" MIROTEL_BINARY "' ") + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, because the iterator is at its end from the
// start.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SampleCommand, WritesTheGeneratedFilesAndNothingElse) {
  const fs::path dir = fs::temp_directory_path() / ("mirotel-sample-cmd-" + std::to_string(getpid()));
  fs::remove_all(dir);
  ASSERT_EQ(RunCommand("sample --out '" + (dir / "new" / "game").string() + "'"), 0);  // makes missing folders
  Sample built;
  std::string error;
  ASSERT_TRUE(BuildSample(built, error)) << error;
  std::size_t files = 0;
  for (const auto& f : fs::directory_iterator(dir / "new" / "game")) {
    ++files;
    // Finding each name in the built set and then comparing the counts proves that the two sets
    // are equal: an extra file fails the lookup, a missing one the count.
    const auto it = built.Files.find(f.path().filename().string());
    ASSERT_NE(it, built.Files.end()) << f.path();
    EXPECT_TRUE(ReadAll(f.path()) == it->second) << f.path();
  }
  EXPECT_EQ(files, built.Files.size());
  fs::remove_all(dir);
}

TEST(SampleCommand, UsageErrors) {
  EXPECT_EQ(RunCommand("sample"), 2);
  EXPECT_EQ(RunCommand("sample --out"), 2);
  EXPECT_EQ(RunCommand("sample --bogus x"), 2);
  EXPECT_EQ(RunCommand("sample --help"), 0);
  // /proc refuses new folders even to root, so this fails for any user.
  EXPECT_EQ(RunCommand("sample --out /proc/no-such-place/game"), 2);  // an output that cannot be
}

}  // namespace
}  // namespace mirotel::sample
