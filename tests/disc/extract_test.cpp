// The mirotel command extracting the sample game from disc images.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/disc/images.h"
#include "tests/disc/run.h"

namespace mirotel::test {
namespace {
namespace fs = std::filesystem;

class DiscCommand : public testing::Test {
 protected:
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
  ASSERT_GT(expected.size(), 100u);
  for (const char* image : {"game.iso", "game.bin", "game.cue"}) {
    SCOPED_TRACE(image);
    const fs::path out = folder_.Path() / (std::string("out-") + image);
    const auto run = RunMirotel("extract --game " + Quoted(folder_.Path() / image) + " --out " + Quoted(out), folder_.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto got = Tree(out);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      const auto it = got.find(path);
      EXPECT_TRUE(it != got.end() && it->second == bytes) << path;
    }
  }
}

}  // namespace
}  // namespace mirotel::test
