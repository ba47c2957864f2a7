// SPDX-License-Identifier: GPL-3.0-or-later
// The mirotel command extracting the sample game from disc images.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/source/images.h"
#include "tests/source/run.h"

namespace mirotel::test {
namespace {
namespace fs = std::filesystem;

// The sample game on discs of several layouts (its files spread over the root and a folder; all
// in one directory among a few hundred other names, at the root and nested), extracted from the
// directory and from each form of image and rip: the pictures must come out byte for byte the
// same.
TEST_F(DiscCommand, ExtractFromEachImageEqualsExtractFromTheDirectory) {
  const fs::path game = folder_.Path() / "game";
  const auto sample = RunMirotel("sample --out " + Quoted(game), folder_.Path());
  ASSERT_EQ(sample.status, 0) << sample.err;
  const auto from_directory = RunMirotel("extract --game " + Quoted(game) + " --out " + Quoted(folder_.Path() / "out-dir"),
                                         folder_.Path());
  ASSERT_EQ(from_directory.status, 0) << from_directory.err;
  const auto expected = Tree(folder_.Path() / "out-dir");
  ASSERT_GT(expected.size(), 100u);

  const std::string ge_mu = "\x83\x51\x81\x5B\x83\x80";  // "ゲーム" in Shift-JIS
  const struct {
    const char* name;
    const char* folder;     // where the game's files go; "" for the root
    const char* loads;      // where the "load*" files go instead, if not there
    std::size_t fillers;    // other names beside the game's files
    bool rips;              // also as multi-track rips
  } layouts[] = {
      {"spread", "", "data/load", 0, false},
      {"crowded_root", "", nullptr, 400, true},
      {"crowded_nested", "DATA/GAME", nullptr, 400, false},
  };
  for (const auto& layout : layouts) {
    const fs::path at = folder_.Path() / layout.name;
    const fs::path disc = at / "disc";
    fs::create_directories(disc / layout.folder);
    for (const auto& entry : fs::directory_iterator(game)) {
      const std::string name = entry.path().filename().string();
      const fs::path folder = layout.loads != nullptr && name.rfind("load", 0) == 0 ? disc / layout.loads : disc / layout.folder;
      fs::create_directories(folder);
      fs::copy_file(entry.path(), folder / name);
    }
    AddFillerFiles(disc / layout.folder, layout.fillers);
    MakeIso(disc, at / "game.iso");
    MakeIso(disc, at / "extended.iso", true);
    MakeRawImage(at / "game.iso", at / "game.bin");
    MakeRawImage(at / "extended.iso", at / "extended.bin");
    MakeCueSheet(at / "game.cue", "game.bin", "MODE1/2352");
    std::vector<fs::path> images = {at / "game.iso", at / "extended.iso", at / "game.bin", at / "extended.bin", at / "game.cue"};
    if (layout.rips) {
      images.push_back(MakeRip(at / "game.bin", at / "redump", "Game", "Game", false));
      images.push_back(MakeRip(at / "game.bin", at / "one-file", "Game", "Game", true));
      images.push_back(MakeRip(at / "extended.bin", at / "shift-jis", ge_mu, "ゲーム", false));
      images.push_back(MakeRip(at / "game.bin", at / "utf-8", "ゲーム", "ゲーム", true));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(std::string(layout.name) + ", " + images[i].string());
      const fs::path out = at / ("out-" + std::to_string(i));
      const auto run = RunMirotel("extract --game " + Quoted(images[i]) + " --out " + Quoted(out), folder_.Path());
      EXPECT_EQ(run.status, 0) << run.err;
      const auto got = Tree(out);
      EXPECT_EQ(got.size(), expected.size());
      for (const auto& [path, bytes] : expected) {
        const auto it = got.find(path);
        EXPECT_TRUE(it != got.end() && it->second == bytes) << path;
      }
    }
  }
}

// The sample game in every form of image the command reads (source/disc_image.cpp), each extracted
// as from the directory.
TEST_F(DiscCommand, ExtractFromEveryFormEqualsExtractFromTheDirectory) {
  const fs::path game = folder_.Path() / "game";
  ASSERT_EQ(RunMirotel("sample --out " + Quoted(game), folder_.Path()).status, 0);
  ASSERT_EQ(RunMirotel("extract --game " + Quoted(game) + " --out " + Quoted(folder_.Path() / "out-dir"), folder_.Path()).status, 0);
  const auto expected = Tree(folder_.Path() / "out-dir");
  ASSERT_GT(expected.size(), 100u);
  MakeIso(game, folder_.Path() / "game.iso");
  AddFillerFiles(folder_.Path() / "other", 3);
  MakeIso(folder_.Path() / "other", folder_.Path() / "other.iso");
  const auto forms = MakeForms(folder_.Path() / "game.iso", folder_.Path() / "other.iso", folder_.Path() / "forms");
  for (const auto& [name, image] : forms) {
    SCOPED_TRACE(name);
    const fs::path out = folder_.Path() / ("out-" + name);
    const auto run = RunMirotel("extract --game " + Quoted(image) + " --out " + Quoted(out), folder_.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Tree(out) == expected);
  }
}

}  // namespace
}  // namespace mirotel::test
