// The mirotel command with --game naming a disc image.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tests/disc/images.h"

namespace mirotel::test {
namespace {
namespace fs = std::filesystem;

// What one run of the command left behind. The status stays -1 unless the child exited normally,
// so it cannot be mistaken for one of the exit codes the tests expect.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the command through the shell, with both output streams sent to files in `scratch` and read
// back afterwards. The arguments are pasted in unquoted, so callers quote paths themselves.
// `scratch` must already exist, because the shell opens the two files before the command starts;
// each run overwrites those of the run before.
Outcome RunMirotel(const std::string& arguments, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const std::string command =
      std::string("'") + MIROTEL_COMMAND + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512,
  // and WEXITSTATUS turns it back into 2.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const auto out_bytes = ReadBytes(out);
  const auto err_bytes = ReadBytes(err);
  outcome.out.assign(out_bytes.begin(), out_bytes.end());
  outcome.err.assign(err_bytes.begin(), err_bytes.end());
  return outcome;
}

// Single quotes keep spaces and other special characters from the shell; a path that itself holds
// a single quote would end the quoting early.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every file under `root` by its path relative to `root`.
std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Relative keys with forward slashes let trees under different roots be compared directly.
    // Directories are not recorded, so an empty one makes no difference.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).generic_string()] = ReadBytes(entry.path());
  }
  return files;
}

class DiscCommand : public testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so no test gets as far as
  // MakeIso without the tool.
  void SetUp() override {
    if (!CanMakeImages()) GTEST_SKIP() << "xorriso is not installed";
  }
  TempFolder folder_{"disc-command"};
};

// The sample game, its files spread over the root and a folder of a disc, extracted from the
// directory and from each kind of image: the pictures must come out byte for byte the same.
TEST_F(DiscCommand, ExtractFromEachImageEqualsExtractFromTheDirectory) {
  const fs::path game = folder_.Path() / "game";
  const auto sample = RunMirotel("sample --out " + Quoted(game), folder_.Path());
  ASSERT_EQ(sample.status, 0) << sample.err;
  const fs::path disc = folder_.Path() / "disc";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(game)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 matches only at the start of the name: "load00.chr" goes to data/load,
    // while "prolog.bin" stays in the root.
    const fs::path folder = name.rfind("load", 0) == 0 ? disc / "data" / "load" : disc;
    fs::create_directories(folder);
    fs::copy_file(entry.path(), folder / name);
    ++files;
  }
  ASSERT_GT(files, 0u);
  MakeIso(disc, folder_.Path() / "game.iso");
  MakeRawImage(folder_.Path() / "game.iso", folder_.Path() / "game.bin");
  MakeCueSheet(folder_.Path() / "game.cue", "game.bin", "MODE1/2352");

  const auto from_directory = RunMirotel("extract --game " + Quoted(game) + " --out " + Quoted(folder_.Path() / "out-dir"),
                                         folder_.Path());
  ASSERT_EQ(from_directory.status, 0) << from_directory.err;
  const auto expected = Tree(folder_.Path() / "out-dir");
  // Guards the comparison below: two empty trees would also be equal.
  ASSERT_GT(expected.size(), 100u);
  for (const char* image : {"game.iso", "game.bin", "game.cue"}) {
    SCOPED_TRACE(image);
    const fs::path out = folder_.Path() / (std::string("out-") + image);
    const auto run = RunMirotel("extract --game " + Quoted(folder_.Path() / image) + " --out " + Quoted(out), folder_.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto got = Tree(out);
    // Equal sizes together with every expected path found mean that the image gave no extra files
    // either.
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      const auto it = got.find(path);
      EXPECT_TRUE(it != got.end() && it->second == bytes) << path;
    }
  }
}

// A bad image stops each command that takes --game at once: exit status 2 and one line on stderr.
TEST_F(DiscCommand, BadImagesStopTheCommandWithOneLine) {
  const fs::path dir = folder_.Path();
  WriteBytes(dir / "tree/prolog.bin", NoiseBytes(3000, 1));
  WriteBytes(dir / "tree/data/load00.chr", NoiseBytes(90'000, 2));
  MakeIso(dir / "tree", dir / "good.iso");
  MakeRawImage(dir / "good.iso", dir / "good.bin");
  const auto iso = ReadBytes(dir / "good.iso");
  // The tool chooses the order of the files on the disc, so both are located and the later start
  // is taken. The cut keeps 100 bytes of that file: a start at sector 30 would leave 30 * 2048 +
  // 100 = 61540 bytes.
  const auto last = std::max(SectorOf(iso, NoiseBytes(3000, 1), 2048), SectorOf(iso, NoiseBytes(90'000, 2), 2048));
  WriteBytes(dir / "cut.iso", std::vector<std::uint8_t>(iso.begin(), iso.begin() + static_cast<std::ptrdiff_t>(last * 2048 + 100)));
  // An ISO 9660 volume descriptor starts at byte 32768, so 50000 bytes reach past it and the
  // reader meets wrong content there, not a short file.
  WriteText(dir / "notes.iso", std::string(50'000, 'x'));
  MakeCueSheet(dir / "missing.cue", "gone.bin", "MODE1/2352");
  // The data file named here exists, which leaves the track type as the only reason to refuse the
  // sheet.
  MakeCueSheet(dir / "audio.cue", "good.bin", "AUDIO");

  const struct {
    const char* image;
    const char* says;
  } cases[] = {
      {"notes.iso", "not an ISO 9660 image"},
      {"cut.iso", "image is truncated"},
      {"missing.cue", "its data file \"gone.bin\" is missing"},
      {"audio.cue", "the first track is audio"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"verify", "extract", "open 1"}) {
      SCOPED_TRACE(std::string(c.image) + ", " + command);
      std::string arguments = command + " --game " + Quoted(dir / c.image);
      if (command == "extract") arguments += " --out " + Quoted(dir / "out");
      if (command == "open 1") arguments += " -o " + Quoted(dir / "one.png");
      const auto run = RunMirotel(arguments, dir);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      // The message must name the path given to --game; for a cue sheet that is the sheet, not its
      // data file.
      EXPECT_NE(run.err.find((dir / c.image).string()), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "one.png"));
}

}  // namespace
}  // namespace mirotel::test
