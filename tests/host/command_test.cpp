// SPDX-License-Identifier: GPL-3.0-or-later
// The mirotel command's extract, open and verify, run as a program over the fixture module and
// the fixture game: the files they write, their messages and their exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <set>

#include "output/bmp.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "host/services.h"
#include "tests/host/fixture_game.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

namespace fs = std::filesystem;
using testing_host::ReadBytes;
using testing_host::TempDir;

// Each test lays out a small game on disk, builds a word list, runs the command through the shell,
// then judges the exit status, the two captured streams and the files found below the output
// folder. The game has to be in place before the run, because the command reads it as a separate
// process. Expected pixels come from the fixture's generator functions or from opening the same
// entries in this process. The tests hold the command to one scale of statuses: 0 when all that
// was asked for worked, 1 when an entry could not be read, 2 when the words or the module were
// unusable.
struct Result {
  // Stays -1 for a run that did not exit normally; WEXITSTATUS gives 0 to 255, so -1 cannot be
  // mistaken for a real exit status.
  int Status = -1;
  std::string Out, Err;
};

// Makes one shell word of any text. Inside single quotes the shell leaves spaces, '?' and the rest
// alone, and an empty word still arrives as an argument. A quote cannot be escaped there, so the
// quoting is closed, an escaped quote is added and the quoting reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The bytes are taken over unchanged, so a carriage return or UTF-8 text in the output can be
// tested as it was written.
std::string Text(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// googletest builds a new fixture object for each test, so every test has its own folders. The
// output folder is named here but not created, which lets a test check that a run wrote nothing.
class Command : public ::testing::Test {
 protected:
  // Runs mirotel with the words, stdout and stderr going to files (not a terminal).
  Result Run(const std::vector<std::string>& words) {
    std::string line = Quote(MIROTEL_BINARY);
    for (const std::string& w : words) line += " " + Quote(w);
    // The captures lie beside the game and output folders, so Written does not list them, and the
    // redirection empties them at each run. With stdin at /dev/null, a read of the input ends at
    // once instead of hanging the test.
    line += " >" + Quote((dir_ / "stdout").string()) + " 2>" + Quote((dir_ / "stderr").string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    Result result;
    // std::system returns a wait status, not the exit status itself: on Linux an exit with 2
    // arrives as 512 and has to be unpacked first.
    result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.Out = Text(dir_ / "stdout");
    result.Err = Text(dir_ / "stderr");
    return result;
  }
  // Builds the words without running them. The extra words go last, so a list such as --only 5
  // 一/strips cannot run on into the fixed options.
  std::vector<std::string> Extract(std::vector<std::string> more) {
    std::vector<std::string> words = {"extract", "--game", game_.string(), "--out", out_.string(),
                                      "--module", FIXTURE_MODULE};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
  // Every file below the output folder, as generic relative paths.
  std::set<std::string> Written() {
    std::set<std::string> names;
    // The directory iterator throws on a folder that does not exist; a run that wrote nothing
    // gives an empty set instead.
    if (!fs::exists(out_)) return names;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      if (e.is_regular_file()) {
        // The generic form uses '/' between folders and UTF-8 for the names. The bytes are then
        // copied one by one, because a char8_t string does not convert to std::string by itself.
        const std::u8string text = fs::relative(e.path(), out_).generic_u8string();
        names.emplace(text.begin(), text.end());
      }
    }
    return names;
  }

  // Has to stay ahead of game_ and out_: members are initialised in order of declaration, and both
  // paths are built from it.
  TempDir dir_;
  fs::path game_ = dir_ / "game";
  fs::path out_ = dir_ / "out";
};

// An empty part is found in every text, so an empty expected message always passes; the table of
// open references relies on this.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A failing entry must not stop the others: five pictures are written, and the failure shows in
// the status, the error stream and the summary.
TEST_F(Command, ExtractWritesEveryPictureAndReportsTheOneThatFails) {
  fixture::WriteGame(game_, 0);  // extra.bin left out
  const Result r = Run(Extract({}));
  EXPECT_EQ(r.Status, 1) << r.Err;
  // The number counts on across folders and opens the file name. The fourth caption is read/er?,
  // as the backdrop test's message shows; its slash and question mark become underscores, so the
  // slash does not make a folder.
  const std::set<std::string> expected = {
      "一/001 plain.png", "一/002 tiles.png", "一/003 strips.png", "一/004 read_er_.png", "二/三/005 背景.png",
  };
  std::set<std::string> written = Written();
  // The index page is written along with the pictures. Erasing a name that is absent does nothing,
  // so this does not check that the page exists.
  written.erase("index.html");
  EXPECT_EQ(written, expected);
  // One line for the failure: the entry, the status and the host's message.
  EXPECT_TRUE(Contains(r.Err, "006 二/三/extra: status -13 (no such game file): "
                              "cannot read extra.bin at offset 0x0, size 0x200: no such file"))
      << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos) << "no progress bar off a terminal";
  EXPECT_TRUE(Contains(r.Out, "extracted 5 of 6 pictures")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "1 failed")) << r.Out;
}

// The in-process result serves as the reference: if the command altered a block on its way to
// disk, or its three jobs mixed up two entries, the bytes would differ.
TEST_F(Command, ExtractedBmpFilesAreTheOpenedBlocksByteForByte) {
  fixture::WriteGame(game_);
  const Result r = Run(Extract({"--format", "bmp", "--jobs", "3"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Err.empty()) << r.Err;

  // The same entries opened in this process, through the same module.
  std::string error;
  std::unique_ptr<GameSource> source = OpenGameSource(game_, error);
  ASSERT_TRUE(source) << error;
  // The session gets a plain pointer while source keeps the ownership, so the source has to stay
  // alive as long as the session is set. It is set before the module is loaded and any entry is
  // opened.
  SetSession(source.get());
  std::unique_ptr<PluginModule> module = PluginModule::Load(FIXTURE_MODULE, &ServiceTable(), error);
  ASSERT_TRUE(module) << error;
  // The walk goes from the top folder to 一, whose children are entries 1 to 4, and through 二 to
  // its first child 三, which holds entries 5 and 6. The pointers lead into the module's
  // descriptor, so they are used only while the module is loaded.
  const TCatalogNode* top = module->Descriptor().Root[0].Params.Children;
  const TCatalogNode* first = top[0].Params.Children;
  const TCatalogNode* third = top[1].Params.Children[0].Params.Children;
  const std::pair<const TCatalogNode*, const char*> files[] = {
      {&first[0], "一/001 plain.bmp"}, {&first[1], "一/002 tiles.bmp"}, {&first[2], "一/003 strips.bmp"},
      {&first[3], "一/004 read_er_.bmp"}, {&third[0], "二/三/005 背景.bmp"}, {&third[1], "二/三/006 extra.bmp"},
  };
  for (const auto& [node, name] : files) {
    const OpenResult opened = OpenEntry(module->Descriptor(), *node);
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.Message;
    // The name is handed to fs::path as char8_t so that it is read as UTF-8 and not in the
    // platform's narrow encoding.
    EXPECT_EQ(ReadBytes(out_ / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name)))), EncodeBmp(opened.Image))
        << name;
  }
  // The reader-decoded picture came through the module: the fixture's top four rows, bottom-up.
  const std::vector<std::uint8_t> bmp = ReadBytes(out_ / fs::path(u8"一/004 read_er_.bmp"));
  // A 14-byte file header, then 40 bytes of bitmap header and 256 palette entries of 4 bytes (1064
  // together), then four rows of 8 pixels: 1110 bytes.
  ASSERT_EQ(bmp.size(), 14u + 1064 + 8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(bmp[14 + 1064 + (3 - y) * 8 + x], fixture::PicPixel(x, y)) << x << "," << y;
  // A palette entry is stored as blue, green, red and a spare byte. Entry 9 begins at 14 + 40 + 36
  // = 90, so its blue is at 90 and its red at 92.
  const Bgr colour = ExpandColour(fixture::PaletteWord(1, 9));
  EXPECT_EQ(bmp[14 + 40 + 4 * 9], colour.Blue);
  EXPECT_EQ(bmp[14 + 40 + 4 * 9 + 2], colour.Red);
  // The tiled picture: cell 1 on the left, cell 0 on the right, by the map in map.bin.
  const std::vector<std::uint8_t> tiles = ReadBytes(out_ / fs::path(u8"一/002 tiles.bmp"));
  ASSERT_EQ(tiles.size(), 14u + 1064 + 16 * 8);
  // For example, pixel (10, 2) lies in the right half and must be byte 8 * 2 + 2 = 18 of cell 0;
  // bottom-up storage puts it at 1078 + 5 * 16 + 10 = 1168.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(tiles[14 + 1064 + (7 - y) * 16 + x], fixture::CellByte(x < 8 ? 1 : 0, 8 * y + x % 8)) << x << "," << y;
  // The module goes first, then the session is cleared, both while the source they depend on still
  // exists.
  module.reset();
  SetSession(nullptr);
}

TEST_F(Command, ExtractIsTheSameOnOneThreadAndOnMany) {
  fixture::WriteGame(game_);
  ASSERT_EQ(Run(Extract({"--format", "bmp", "--jobs", "1", "--composite"})).Status, 0);
  std::map<std::string, std::vector<std::uint8_t>> one;
  for (const std::string& name : Written()) one[name] = ReadBytes(out_ / fs::path(std::u8string(name.begin(), name.end())));
  // Without this, files left by the first run could stand in for ones the second run failed to
  // write.
  fs::remove_all(out_);
  ASSERT_EQ(Run(Extract({"--format", "bmp", "--jobs", "8", "--composite"})).Status, 0);
  std::map<std::string, std::vector<std::uint8_t>> many;
  for (const std::string& name : Written()) many[name] = ReadBytes(out_ / fs::path(std::u8string(name.begin(), name.end())));
  one.erase("index.html");
  many.erase("index.html");
  EXPECT_EQ(one.size(), 7u);  // six pictures and one composite
  // Map equality compares the names and the contents in one go. As a plain truth value, a mismatch
  // does not print whole files.
  EXPECT_TRUE(one == many);
}

// The picture and its backdrop use different palettes, so the composite is checked as 24-bit
// colours and not as palette indices.
TEST_F(Command, CompositeDrawsThePictureOnItsBackdrop) {
  fixture::WriteGame(game_);
  const Result r = Run(Extract({"--format", "bmp", "--composite", "--only", "4"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::set<std::string> written = Written();
  written.erase("index.html");
  EXPECT_EQ(written, (std::set<std::string>{"一/004 read_er_.bmp", "一/004 read_er_ (composite).bmp"}));
  const std::vector<std::uint8_t> bmp = ReadBytes(out_ / fs::path(u8"一/004 read_er_ (composite).bmp"));
  ASSERT_EQ(bmp.size(), 14u + 40 + 48 * 8);  // 16x8 at 24 bits
  // The bit count lies 14 bytes into the bitmap header, after the size, width, height and planes.
  // Its low byte comes first and is enough for 24.
  ASSERT_EQ(bmp[14 + 14], 24);
  // Takes y from the top. No palette follows the header, so the pixels begin at 54, and 16 * 3 =
  // 48 bytes a row need no padding. Pixel (2, 1) is at 54 + 6 * 48 + 6 = 348.
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &bmp[14 + 40 + (7 - y) * 48 + 3 * x];
    return Bgr{p[0], p[1], p[2]};
  };
  auto same = [](Bgr a, Bgr b) { return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red; };
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The 8x4 picture lies at (2, 1); its pixel (0, 1) is index 0 and shows the backdrop.
      const bool inside = x >= 2 && x < 10 && y >= 1 && y < 5;
      // inside is tested first, so PicPixel is asked only for columns 0 to 7 and rows 0 to 3.
      // Composite pixel (2, 2) maps to picture pixel (0, 1), which is index 0, so the backdrop's
      // colour is expected there.
      const bool picture = inside && fixture::PicPixel(x - 2, y - 1) != 0;
      const Bgr expected = picture ? ExpandColour(fixture::PaletteWord(1, fixture::PicPixel(x - 2, y - 1)))
                                   : ExpandColour(fixture::PaletteWord(3, fixture::BackPixel(x, y)));
      ASSERT_TRUE(same(pixel(x, y), expected)) << x << "," << y;
    }
  }
}

TEST_F(Command, ACompositeWhoseBackdropFailsIsReportedAndThePictureStillWritten) {
  fixture::WriteGame(game_);
  // With just the backdrop's file gone, the picture still decodes, so the two outcomes can be told
  // apart: the plain file is written, the composite is not, and the status is 1.
  fs::remove(game_ / fixture::kBackFile);
  const Result r = Run(Extract({"--composite", "--only", "4"}));
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "004 一/read/er?: the backdrop cannot be opened: status -13 (no such game file): "
                              "cannot read back.bin"))
      << r.Err;
  std::set<std::string> written = Written();
  written.erase("index.html");
  EXPECT_EQ(written, std::set<std::string>{"一/004 read_er_.png"});
}

TEST_F(Command, OnlyTakesIndicesAndCaptionPaths) {
  fixture::WriteGame(game_);
  // One --only takes several words and may be repeated, and the choices add up: a number, a
  // caption with its folder, and a caption alone. The summary then counts out of the three chosen
  // entries, not out of all six.
  const Result r = Run(Extract({"--only", "5", "一/strips", "--only", "tiles"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::set<std::string> written = Written();
  written.erase("index.html");
  EXPECT_EQ(written, (std::set<std::string>{"二/三/005 背景.png", "一/003 strips.png", "一/002 tiles.png"}));
  EXPECT_TRUE(Contains(r.Out, "extracted 3 of 3")) << r.Out;

  // 0 and 7 lie just outside the numbers 1 to 6, one caption does not exist, and the last path has
  // folder and caption the wrong way round.
  for (const char* wrong : {"0", "7", "一/nothing", "plain/一"}) {
    const Result bad = Run(Extract({"--only", wrong}));
    EXPECT_EQ(bad.Status, 2) << wrong;
    EXPECT_TRUE(Contains(bad.Err, "no entry")) << wrong << ": " << bad.Err;
  }
}

TEST_F(Command, OnlyAndOpenTakeRangesFoldersAndTheNamesOfWrittenFiles) {
  fixture::WriteGame(game_);
  // The first word holds a range and a written file's name, parted by a comma. The full-width
  // capitals name tiles, which 1-2 already covers, so four files result and not five.
  const Result r = Run(Extract({"--only", "1-2,005 背景.png", "--only", "一/004 read_er_", "--only", "ＴＩＬＥＳ"}));
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::set<std::string> written = Written();
  written.erase("index.html");
  EXPECT_EQ(written,
            (std::set<std::string>{"一/001 plain.png", "一/002 tiles.png", "二/三/005 背景.png", "一/004 read_er_.png"}));

  // open writes one file, so a folder or a range of two is refused even though each names existing
  // entries. Case does not matter in a caption, as Strips shows, and 9-12 lies wholly outside the
  // numbering.
  const struct {
    const char* Reference;
    const char* Message;  // empty: written
  } cases[] = {
      {"一/003 strips.bmp", ""},
      {"Strips", ""},
      {"一", "'一' names 一 (folder, 4 entries): give one entry"},
      {"2-3", "'2-3' names 2 entries: give one"},
      {"9-12", "entries are numbered 1 to 6"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / "one.bmp";
    // Clears the last case's file, so that its existence afterwards says something about this
    // case; removing a missing file is not an error.
    fs::remove(file);
    const Result open = Run({"open", c.Reference, "--game", game_.string(), "-o", file.string(), "--module", FIXTURE_MODULE});
    const bool written_one = *c.Message == 0;
    EXPECT_EQ(open.Status, written_one ? 0 : 2) << c.Reference << ": " << open.Err;
    EXPECT_EQ(fs::exists(file), written_one) << c.Reference;
    EXPECT_TRUE(Contains(open.Err, c.Message)) << c.Reference << ": " << open.Err;
  }
}

TEST_F(Command, UsageErrorsAndUnloadableModulesExitWithTwo) {
  fixture::WriteGame(game_);
  // This file exists but cannot be loaded, which is a different failure from the path that does
  // not exist.
  fixture::Write(dir_ / "not-a-module.norv", {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    // Parts that must all appear in the error text, in any order, so the loader's own wording
    // between them is left free.
    std::vector<std::string> Message;
  };
  const std::string game = game_.string(), out = out_.string();
  // The cases with a bad option or option value leave out --module, and the message expected is
  // still the one about the option.
  const Case cases[] = {
      {"missing module", {"extract", "--game", game, "--out", out, "--module", "/nonexistent/mirotel.norv"},
       {"cannot load module /nonexistent/mirotel.norv", "No such file"}},
      {"not a module", {"extract", "--game", game, "--out", out, "--module", (dir_ / "not-a-module.norv").string()},
       {"cannot load module", "not-a-module.norv"}},
      {"no game", {"extract", "--out", out, "--module", FIXTURE_MODULE}, {"--game DIR"}},
      {"game missing", {"extract", "--game", (dir_ / "none").string(), "--out", out, "--module", FIXTURE_MODULE},
       {"none", "no such file or directory"}},
      {"unknown option", {"extract", "--game", game, "--out", out, "--frobnicate"}, {"unknown option --frobnicate"}},
      {"bad format", {"extract", "--game", game, "--out", out, "--format", "gif"}, {"unknown format 'gif'"}},
      {"bad palette", {"extract", "--game", game, "--out", out, "--png-palette", "few"},
       {"unknown --png-palette 'few' (original or compact)"}},
      {"no jobs", {"extract", "--game", game, "--out", out, "--jobs", "0"}, {"--jobs"}},
      {"jobs not a number", {"extract", "--game", game, "--out", out, "--jobs", "many"}, {"--jobs"}},
      {"value missing", {"extract", "--game", game, "--out"}, {"--out needs a value"}},
      {"open: no entry", {"open", "--game", game, "-o", out + ".png", "--module", FIXTURE_MODULE}, {"name one entry"}},
      {"open: bad extension", {"open", "1", "--game", game, "-o", out + ".gif", "--module", FIXTURE_MODULE},
       {".png or .bmp"}},
      {"open: missing module", {"open", "1", "--game", game, "-o", out + ".bmp", "--module", "/nonexistent/x.norv"},
       {"cannot load module /nonexistent/x.norv"}},
      {"verify: missing module", {"verify", "--game", game, "--module", "/nonexistent/x.norv"},
       {"cannot load module /nonexistent/x.norv"}},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.Words);
    EXPECT_EQ(r.Status, 2) << c.Name << ": " << r.Err;
    for (const std::string& part : c.Message) EXPECT_TRUE(Contains(r.Err, part)) << c.Name << ": " << r.Err;
  }
  // The extract cases share this output folder, so one look after the loop covers them.
  EXPECT_FALSE(fs::exists(out_)) << "nothing is written after a usage error";
}

TEST_F(Command, OpenWritesOneEntryByItsExtension) {
  fixture::WriteGame(game_, 0);
  const fs::path bmp = dir_ / "four.bmp";
  Result r = Run({"open", "4", "--game", game_.string(), "-o", bmp.string(), "--module", FIXTURE_MODULE});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<std::uint8_t> file = ReadBytes(bmp);
  ASSERT_EQ(file.size(), 14u + 1064 + 32);
  EXPECT_EQ(file[0], 'B');
  // The capital extension must still choose PNG.
  const fs::path png = dir_ / "back.PNG";
  r = Run({"open", "二/三/背景", "--game", game_.string(), "-o", png.string(), "--module", FIXTURE_MODULE});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // A PNG file begins with 0x89 and then the letters PNG. at() throws on a file shorter than two
  // bytes, which fails the test instead of reading past the end.
  EXPECT_EQ(ReadBytes(png).at(1), 'P');

  // The reference is valid but its data cannot be read, so the status is 1 and not the 2 of an
  // unknown reference, and no partial file may stay behind.
  r = Run({"open", "extra", "--game", game_.string(), "-o", (dir_ / "x.bmp").string(), "--module", FIXTURE_MODULE});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(Contains(r.Err, "006 二/三/extra: status -13")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "extra.bin at offset 0x0, size 0x200: no such file")) << r.Err;
  EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
}

TEST_F(Command, VerifyReportsMissingAndShortFilesAndEntriesThatFail) {
  struct Case {
    const char* Name;
    // Bytes of extra.bin to write; 0 leaves the file out altogether.
    std::uint32_t ExtraSize;
    int Status;
    std::vector<std::string> Err;
    std::string Summary;
  };
  // In the short case 0x210 is 528 bytes: the 512 before the pixels are there, but only 16 of the
  // 32 pixel bytes, which would end at 0x200 + 0x20 = 544. A missing file gives status -13, a
  // short one -14.
  const Case cases[] = {
      {"all there", fixture::kExtraSize, 0, {}, "6 game files: 0 missing, 0 too short; 6 entries: 6 open, 0 fail"},
      {"missing", 0, 1, {"missing: extra.bin (no such file), read by 006 二/三/extra", "cannot open: 006 二/三/extra"},
       "6 game files: 1 missing, 0 too short; 6 entries: 5 open, 1 fail"},
      {"short", 0x210, 1,
       {"too short: extra.bin is 528 bytes; 006 二/三/extra reads its pixels up to byte 544 (offset 0x200, size 0x20)",
        "cannot open: 006 二/三/extra: status -14"},
       "6 game files: 0 missing, 1 too short; 6 entries: 5 open, 1 fail"},
  };
  for (const Case& c : cases) {
    // Starts from an empty place, so an extra.bin from the case before cannot remain where this
    // one leaves it out.
    fs::remove_all(game_);
    fixture::WriteGame(game_, c.ExtraSize);
    const Result r = Run({"verify", "--game", game_.string(), "--module", FIXTURE_MODULE});
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    for (const std::string& part : c.Err) EXPECT_TRUE(Contains(r.Err, part)) << c.Name << ": " << r.Err;
    // The loop above checks nothing for an empty list, so silence on the error stream needs its
    // own test.
    if (c.Err.empty()) {
      EXPECT_TRUE(r.Err.empty()) << c.Name << ": " << r.Err;
    }
    EXPECT_TRUE(Contains(r.Out, c.Summary)) << c.Name << ": " << r.Out;
  }
}

// The real module beside the command (the default) over the synthetic sample game.
TEST_F(Command, TheSampleGameVerifiesAndExtractsWholeWithTheModuleBesideTheCommand) {
  // The command writes the game it is then tested on. No --module is given in this test, so the
  // default one is used throughout.
  ASSERT_EQ(Run({"sample", "--out", game_.string()}).Status, 0);
  Result r = Run({"verify", "--game", game_.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Contains(r.Out, "54 game files: 0 missing, 0 too short; 163 entries: 163 open, 0 fail")) << r.Out;

  r = Run({"extract", "--game", game_.string(), "--out", out_.string(), "--composite"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Err.empty()) << r.Err;
  EXPECT_TRUE(Contains(r.Out, "extracted 163 of 163 pictures")) << r.Out;
  std::set<std::string> written = Written();
  // erase returns how many names it removed, so this also checks that the index page was written.
  EXPECT_EQ(written.erase("index.html"), 1u);
  std::set<std::string> indices;
  std::size_t composites = 0;
  for (const std::string& name : written) {
    // For a name without a folder, rfind gives npos, and adding 1 wraps to 0, which keeps the
    // whole name.
    const std::string file = name.substr(name.rfind('/') + 1);
    EXPECT_TRUE(file.ends_with(".png")) << name;
    // Composites are counted apart from the pictures, whose three-digit numbers go into a set: two
    // pictures with the same number would count once and leave the total short of 163.
    if (Contains(file, " (composite)")) {
      ++composites;
    } else {
      indices.insert(file.substr(0, 3));
    }
  }
  EXPECT_EQ(indices.size(), 163u);
  EXPECT_EQ(composites, 45u);  // 40 pictures of "みさと" and five naming screens of "ユキ"
  EXPECT_TRUE(written.count("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/027 stage1.png")) << "folders below the top one";
}

}  // namespace
}  // namespace mirotel::host
