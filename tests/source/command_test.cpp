// SPDX-License-Identifier: GPL-3.0-or-later
// The mirotel command refusing bad disc images.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/source/images.h"
#include "tests/source/raw_sectors.h"
#include "tests/source/run.h"

namespace mirotel::test {
namespace {
namespace fs = std::filesystem;

// A bad image stops each command that takes --game at once: exit status 2 and one line on stderr.
TEST_F(DiscCommand, BadImagesStopTheCommandWithOneLine) {
  const fs::path dir = folder_.Path();
  WriteBytes(dir / "tree/prolog.bin", NoiseBytes(3000, 1));
  WriteBytes(dir / "tree/data/load00.chr", NoiseBytes(90'000, 2));
  MakeIso(dir / "tree", dir / "good.iso");
  MakeRawImage(dir / "good.iso", dir / "good.bin");
  const auto iso = ReadBytes(dir / "good.iso");
  const auto last = std::max(SectorOf(iso, NoiseBytes(3000, 1), 2048), SectorOf(iso, NoiseBytes(90'000, 2), 2048));
  WriteBytes(dir / "cut.iso", std::vector<std::uint8_t>(iso.begin(), iso.begin() + static_cast<std::ptrdiff_t>(last * 2048 + 100)));
  WriteText(dir / "notes.iso", std::string(50'000, 'x'));
  MakeCueSheet(dir / "missing.cue", "gone.bin", "MODE1/2352");
  MakeCueSheet(dir / "audio.cue", "good.bin", "AUDIO");

  const struct {
    const char* image;
    const char* says;
  } cases[] = {
      {"notes.iso", "not an ISO 9660 image"},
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
      EXPECT_NE(run.err.find((dir / c.image).string()), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "one.png"));

  // A damaged image is read for the files that are whole, after one line that names the image
  // and the damage: by every command that reads the game, whether what it reads is whole
  // (peek of prolog.bin) or not.
  const std::string peek = " --offset 0 --raw --width 16 --height 1 -o " + Quoted(dir / "peek.png");
  const struct {
    const char* command;
    std::string arguments;
  } damaged[] = {
      {"verify", ""},
      {"extract", " --out " + Quoted(dir / "out")},
      {"open", " 1 -o " + Quoted(dir / "one.png")},
      {"peek", " prolog.bin" + peek},
      {"peek", " load00.chr" + peek},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE("cut.iso, " + std::string(c.command) + c.arguments);
    const auto run = RunMirotel(std::string(c.command) + " --game " + Quoted(dir / "cut.iso") + c.arguments, dir);
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(first.rfind("mirotel " + std::string(c.command) + ": warning: disc image " + (dir / "cut.iso").string() +
                              " (2048-byte sectors): image is truncated: ", 0),
              0u)
        << run.err;
    // peek reads one file: a whole one with that line alone, the cut one with its own after it.
    if (std::string(c.command) == "peek") {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), run.status == 0 ? 1 : 2) << run.err;
    }
  }
}

// The sample game's disc whose root record of one file claims 153 bytes where it has 44, so that
// the next record read starts inside another: in raw sectors (where a library reading the
// directory unchecked crashed) and as ISO, the command reads the disc with one line on the
// damage, and only the files whose records the damage takes are missing.
TEST_F(DiscCommand, RecordThatClaimsTooMuchIsReadPast) {
  const fs::path dir = folder_.Path();
  ASSERT_EQ(RunMirotel("sample --out " + Quoted(dir / "game"), dir).status, 0);
  MakeIso(dir / "game", dir / "game.iso");
  auto iso = ReadBytes(dir / "game.iso");
  const std::size_t descriptor = 16 * 2048 + 156;
  const std::size_t root = (iso[descriptor + 2] | iso[descriptor + 3] << 8 | iso[descriptor + 4] << 16) * std::size_t{2048};
  const std::string name = "DTFZBIN.;1";
  const auto at = std::search(iso.begin() + static_cast<std::ptrdiff_t>(root), iso.begin() + static_cast<std::ptrdiff_t>(root + 2048),
                              name.begin(), name.end());
  ASSERT_NE(at, iso.begin() + static_cast<std::ptrdiff_t>(root + 2048));
  auto record = at - 33;
  ASSERT_EQ(*record, 44);
  *record = 153;
  WriteBytes(dir / "damaged.iso", iso);
  WriteBytes(dir / "damaged.bin", WrapMode1(iso));
  for (const char* image : {"damaged.bin", "damaged.iso"}) {
    SCOPED_TRACE(image);
    const auto run = RunMirotel("verify --game " + Quoted(dir / image), dir);
    EXPECT_TRUE(run.status == 1 || run.status == 2) << run.status;
    const std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_NE(first.find("warning: disc image " + (dir / image).string()), std::string::npos) << run.err;
    EXPECT_NE(first.find("damaged file system: a damaged record in directory /"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("54 game files: "), std::string::npos) << run.out;
  }
}

// A game folder whose files lie in a folder below it, and an image without any of the game's
// names: each command that takes --game stops at once, exit status 2 and one line that says where
// the files were looked for and where they are.
TEST_F(DiscCommand, GameWithoutGameFilesStopsWithOneLine) {
  const fs::path dir = folder_.Path();
  const auto sample = RunMirotel("sample --out " + Quoted(dir / "copied/DATA"), dir);
  ASSERT_EQ(sample.status, 0) << sample.err;
  WriteText(dir / "copied/SYSTEM.CNF", "BOOT");
  AddFillerFiles(dir / "tree/DATA", 20);
  MakeIso(dir / "tree", dir / "other.iso");
  const struct {
    const char* game;
    std::string says;
  } cases[] = {
      {"copied", "no game files in " + (dir / "copied").string() + "; they are in " + (dir / "copied/DATA").string()},
      {"other.iso", "no game files in " + (dir / "other.iso").string() + ": none of the 54 files the catalogue reads"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"verify", "extract", "open 1"}) {
      SCOPED_TRACE(std::string(c.game) + ", " + command);
      std::string arguments = command + " --game " + Quoted(dir / c.game);
      if (command == "extract") arguments += " --out " + Quoted(dir / "out");
      if (command == "open 1") arguments += " -o " + Quoted(dir / "one.png");
      const auto run = RunMirotel(arguments, dir);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "one.png"));
  // Given the folder that holds them, all is well.
  const auto run = RunMirotel("verify --game " + Quoted(dir / "copied/DATA"), dir);
  EXPECT_EQ(run.status, 0) << run.err;
}

// The sample game's files in one directory among a few hundred other names, so that the directory
// spans many sectors, at the root and in a folder: every form of image finds all of them.
TEST_F(DiscCommand, VerifyFindsEveryFileOfADirectoryOfManySectors) {
  const fs::path dir = folder_.Path();
  const auto sample = RunMirotel("sample --out " + Quoted(dir / "game"), dir);
  ASSERT_EQ(sample.status, 0) << sample.err;
  const struct {
    const char* name;
    const char* folder;  // where the game's files lie on the disc
  } layouts[] = {{"root", ""}, {"nested", "DATA/GAME"}};
  for (const auto& layout : layouts) {
    const fs::path tree = dir / layout.name / "tree";
    fs::create_directories(tree / layout.folder);
    for (const auto& entry : fs::directory_iterator(dir / "game")) {
      fs::copy_file(entry.path(), tree / layout.folder / entry.path().filename());
    }
    AddFillerFiles(tree / layout.folder, 400);
    const fs::path images = dir / layout.name;
    MakeIso(tree, images / "game.iso");
    MakeIso(tree, images / "extended.iso", true);
    MakeRawImage(images / "game.iso", images / "game.bin");
    MakeRawImage(images / "extended.iso", images / "extended.bin");
    MakeCueSheet(images / "game.cue", "game.bin", "MODE1/2352");
    for (const char* image : {"game.iso", "extended.iso", "game.bin", "extended.bin", "game.cue"}) {
      SCOPED_TRACE(std::string(layout.name) + ", " + image);
      const auto run = RunMirotel("verify --game " + Quoted(images / image), dir);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("54 game files: 0 missing, 0 too short; 163 entries: 163 open, 0 fail"), std::string::npos)
          << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

// A CHD that chdman makes of the sample, damaged: a refusal names the image once, with its
// format at the end as other images have it; a hunk that does not decompress fails the pictures
// that read it with a line that names the image and its format.
TEST_F(DiscCommand, DamagedChdNamesTheImageAndItsFormat) {
  if (!fs::exists(MIROTEL_FORMS_CHDMAN)) GTEST_SKIP() << "chdman is not installed";
  const fs::path dir = folder_.Path();
  ASSERT_EQ(RunMirotel("sample --out " + Quoted(dir / "game"), dir).status, 0);
  MakeIso(dir / "game", dir / "game.iso");
  ASSERT_EQ(std::system(("'" + std::string(MIROTEL_FORMS_CHDMAN) + "' createcd -i " + Quoted(dir / "game.iso") + " -o " +
                         Quoted(dir / "game.chd") + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const auto good = ReadBytes(dir / "game.chd");
  WriteBytes(dir / "cut.chd", std::vector<std::uint8_t>(good.begin(), good.begin() + 100));
  auto flipped = good;
  for (std::size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) flipped[i] ^= 0x5A;
  WriteBytes(dir / "flipped.chd", flipped);

  const auto cut = RunMirotel("verify --game " + Quoted(dir / "cut.chd"), dir);
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err, "mirotel verify: cannot open CHD image " + (dir / "cut.chd").string() +
                         ": the header is cut short (the file is 100 bytes long) (CHD v5)\n");
  const auto run = RunMirotel("verify --game " + Quoted(dir / "flipped.chd"), dir);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(": read error in CHD image " + (dir / "flipped.chd").string() + " (CHD v5): hunk "), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace mirotel::test
