// SPDX-License-Identifier: GPL-3.0-or-later
// A game folder or image that holds none of the game's files: one line that says where they
// were looked for, and where they are when a folder below holds them.
#include <gtest/gtest.h>

#include "source/game_source.h"
#include "tests/source/images.h"

namespace mirotel::host {
namespace {
namespace fs = std::filesystem;

// Builds small game folders and disc images on disk, opens each as a game source and compares what
// MissingGameFiles reports with the expected text, or with nullopt where a listed file is found.
// Both tests go through Check. The folder test walks a table with a fresh temporary folder for
// each case, while the image test builds the same image path twice, without and then with a game
// file. The list repeats prolog.bin, so its four entries must be reported as 3 files.
const std::vector<std::string> kNames = {"prolog.bin", "opening.bin", "load00.chr", "prolog.bin"};

// A source that does not open records a failure and returns a text that no case expects, so the
// null source is not dereferenced.
std::optional<std::string> Check(const fs::path& game) {
  std::string error;
  const auto source = OpenGameSource(game, error);
  EXPECT_TRUE(source) << error;
  if (!source) return "cannot open";
  return MissingGameFiles(game, *source, kNames);
}

TEST(MissingGameFiles, FolderWithoutGameFilesSaysWhereTheyAre) {
  const struct {
    const char* name;
    std::vector<std::string> files;   // made under the game folder, "->" making a link
    std::optional<std::string> says;  // <game> stands for the game folder
  } cases[] = {
      {"one game file there", {"PROLOG.BIN", "DATA/opening.bin"}, std::nullopt},
      {"copied disc tree", {"DATA/PROLOG.BIN;1", "DATA/prolog.bin", "DATA/OPENING.BIN", "readme.txt"},
       "no game files in <game>; they are in <game>/DATA"},
      {"deeper", {"disc/DATA/GAME/load00.chr", "disc/other.txt"}, "no game files in <game>; they are in <game>/disc/DATA/GAME"},
      {"the folder that holds the most", {"a/prolog.bin", "b/prolog.bin", "b/opening.bin", "c/x/y/load00.chr"},
       "no game files in <game>; they are in <game>/b"},
      {"the nearest of those that hold as many", {"z/prolog.bin", "a/deep/opening.bin"}, "no game files in <game>; they are in <game>/z"},
      {"too deep to look", {"1/2/3/4/5/prolog.bin"}, "no game files in <game>: none of the 3 files the catalogue reads (such as prolog.bin) is there"},
      {"links are not followed", {"elsewhere/prolog.bin", "game/link->../elsewhere"},
       "no game files in <game>: none of the 3 files the catalogue reads (such as prolog.bin) is there"},
      {"a disc image beside", {"game.bin", "game.cue", "notes.iso.txt"}, "no game files in <game>; it holds the disc image <game>/game.cue"},
      {"an ISO image beside", {"b.iso", "a.bin"}, "no game files in <game>; it holds the disc image <game>/b.iso"},
      {"nothing at all", {}, "no game files in <game>: none of the 3 files the catalogue reads (such as prolog.bin) is there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder("missing");
    // One level below the temporary folder, so that a case can put files beside the game folder.
    const fs::path game = folder.Path() / "game";
    fs::create_directories(game);
    for (const std::string& file : c.files) {
      const std::size_t arrow = file.find("->");
      if (arrow != std::string::npos) {
        // The link path counts from the temporary folder and the target is stored as written:
        // game/link with the target ../elsewhere resolves from inside game to the folder beside
        // it.
        fs::create_directory_symlink(file.substr(arrow + 2), folder.Path() / file.substr(0, arrow));
      } else {
        test::WriteText((file.rfind("elsewhere", 0) == 0 ? folder.Path() : game) / file, "x");
      }
    }
    std::optional<std::string> expected = c.says;
    // A nullopt expectation skips the loop. The search resumes where the last path went in, so a
    // text naming the folder twice gets both places filled.
    for (std::size_t at = 0; expected && (at = expected->find("<game>", at)) != std::string::npos;) {
      expected->replace(at, 6, game.string());
    }
    EXPECT_EQ(Check(game), expected);
  }
}

TEST(MissingGameFiles, ImageWithoutGameFilesSaysSo) {
  if (!test::CanMakeImages()) GTEST_SKIP() << "xorriso is not installed";
  test::TempFolder folder("missing-image");
  test::AddFillerFiles(folder.Path() / "tree/DATA", 3);
  test::MakeIso(folder.Path() / "tree", folder.Path() / "other.iso");
  const fs::path image = folder.Path() / "other.iso";
  EXPECT_EQ(Check(image), "no game files in " + image.string() +
                              ": none of the 3 files the catalogue reads (such as prolog.bin) is there");
  // DATA/OPENING.BIN inside the image counts as found, though the list has it in lower case; in a
  // folder, the copied disc tree case reports files under DATA as missing.
  test::WriteText(folder.Path() / "tree/DATA/OPENING.BIN", "x");
  test::MakeIso(folder.Path() / "tree", image);
  EXPECT_EQ(Check(image), std::nullopt);
}

}  // namespace
}  // namespace mirotel::host
