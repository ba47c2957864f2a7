// SPDX-License-Identifier: GPL-3.0-or-later
// What the command says about outside text and outside places: names from the command line,
// file names and paths are shown inert (no escape reaches the terminal, one message stays one
// line, a huge value is cut), an empty path is never taken for the current folder, a folder
// holding other files is not written into unasked, and every output is checked before the work.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "catalog/catalogue.h"
#include "host/positions.h"
#include "tests/host/fixture_game.h"
#include "tests/host/run_command.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

namespace fs = std::filesystem;
using testing_host::CommandResult;
using testing_host::CommandRun;
using testing_host::ReadText;
using testing_host::TempDir;

// A name that would retitle the terminal window, forge a second line, start a control sequence
// by its one-byte C1 form (as UTF-8 and as a stray byte) and carry a byte no UTF-8 holds.
const std::string kHostile = "A\x1b]0;owned\x07" "B\nC\xc2\x9b" "D\x9b" "E\xff" "F";
// How every message shows it.
const std::string kShown = "A\\033]0;owned\\007B\\012C\\x9bD\\x9bE\\xffF";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The first byte of `text` that a terminal would act on or that no UTF-8 holds, as a note;
// empty where there is none. Line ends end messages and are allowed.
std::string Uninert(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) return "control byte " + std::to_string(c) + " at " + std::to_string(i);
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return "a stray byte at " + std::to_string(i);
    std::uint32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "a stray byte at " + std::to_string(i);
      code = code << 6 | (next & 0x3F);
    }
    if (code >= 0x80 && code <= 0x9F) return "a C1 control at " + std::to_string(i);
    i += length;
  }
  return {};
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file below `dir`, relative, with its size and first bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (!fs::is_regular_file(it->symlink_status())) {
      files[name] = "<not a file>";
      continue;
    }
    const std::string bytes = ReadText(it->path());
    files[name] = std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 24);
  }
  return files;
}

class Terminal : public ::testing::Test {
 protected:
  CommandResult Run(CommandRun run) { return testing_host::RunCommand(MIROTEL_BINARY, run, scratch_); }
  CommandResult Run(std::vector<std::string> words) { return Run(CommandRun{std::move(words)}); }
  // The real module's sample game, written once per test that needs it.
  void WriteSampleGame() {
    const CommandResult r = Run({"sample", "--out", sample_.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }

  TempDir dir_;
  fs::path scratch_ = [this] {
    fs::create_directories(dir_ / "scratch");
    return dir_ / "scratch";
  }();
  fs::path game_ = dir_ / "game";
  fs::path sample_ = dir_ / "sample";
};

struct Echo {
  const char* Name;
  std::vector<std::string> Words;
  std::size_t Lines;  // of standard error: 1, or 2 where the usage line follows
};

// Every kind of message that names outside text: the name comes out escaped, on the lines
// the message has, and nothing on standard error drives the terminal.
TEST_F(Terminal, MessagesShowOutsideTextInert) {
  fixture::WriteGame(game_);
  WriteSampleGame();
  const std::string bad = (dir_ / kHostile).string();
  const std::string png = (dir_ / "x.png").string();
  fs::create_directories(dir_ / ("empty" + kHostile));
  WriteText(dir_ / ("file" + kHostile), "not a folder");
  for (const char* folder : {"extract-out", "sample-out", "report-out"}) {
    fs::create_directories(dir_ / folder);
    WriteText(dir_ / folder / kHostile, "the user's own");
  }
  fs::create_directories(dir_ / "folder" / kHostile);
  const std::vector<std::string> peek = {"--offset", "0", "--raw", "--width", "8", "--height", "8", "-o", png};
  auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const Echo cases[] = {
      {"unknown command", {kHostile}, 1},
      {"unknown option", {"extract", "-" + kHostile}, 2},
      {"unexpected argument", {"verify", kHostile, "--game", game_.string()}, 2},
      {"list: unexpected argument", {"list", kHostile, "--module", FIXTURE_MODULE}, 2},
      {"sample: unexpected argument", {"sample", kHostile}, 2},
      {"--version: unexpected word", {"--version", kHostile}, 2},
      {"a format", {"open", "1", "--game", game_.string(), "-o", png, "--format", kHostile, "--module", FIXTURE_MODULE}, 2},
      {"a palette kind", {"extract", "--game", game_.string(), "--out", (dir_ / "o").string(), "--png-palette", kHostile}, 2},
      {"info: no such entry", {"info", kHostile, "--module", FIXTURE_MODULE}, 2},
      {"open: no such entry", {"open", kHostile, "--game", game_.string(), "-o", png, "--module", FIXTURE_MODULE}, 2},
      {"extract --only: no such entry",
       {"extract", "--game", game_.string(), "--out", (dir_ / "o").string(), "--only", kHostile, "--module", FIXTURE_MODULE},
       2},
      {"no such game", {"verify", "--game", bad, "--module", FIXTURE_MODULE}, 1},
      {"survey: no such game", {"survey", "--game", bad}, 1},
      {"a game folder without the files", {"verify", "--game", (dir_ / ("empty" + kHostile)).string(), "--module", FIXTURE_MODULE}, 1},
      {"survey: a game folder without the files", {"survey", "--game", (dir_ / ("empty" + kHostile)).string()}, 1},
      {"no such module", {"list", "--module", bad}, 1},
      {"extract --out is a file",
       {"extract", "--game", game_.string(), "--out", (dir_ / ("file" + kHostile)).string(), "--module", FIXTURE_MODULE}, 1},
      {"extract --out holds another file",
       {"extract", "--game", game_.string(), "--out", (dir_ / "extract-out").string(), "--module", FIXTURE_MODULE}, 1},
      {"sample --out holds another file", {"sample", "--out", (dir_ / "sample-out").string()}, 1},
      {"survey --report holds another file",
       {"survey", "--game", sample_.string(), "-o", (dir_ / "p.json").string(), "--report", (dir_ / "report-out").string()},
       1},
      {"survey -o in a missing folder", {"survey", "--game", sample_.string(), "-o", (dir_ / kHostile / "p.json").string()}, 1},
      {"open -o in a missing folder",
       {"open", "1", "--game", game_.string(), "-o", (dir_ / kHostile / "x.png").string(), "--module", FIXTURE_MODULE}, 1},
      {"open -o is a folder",
       {"open", "1", "--game", game_.string(), "-o", (dir_ / "folder" / kHostile).string(), "--format", "png", "--module",
        FIXTURE_MODULE},
       1},
      {"unlzss: no such file", {"unlzss", bad}, 1},
      {"unlzss: unknown option", {"unlzss", "--" + kHostile}, 2},
      {"unlzss: not a number", {"unlzss", "--offset", kHostile, "f"}, 2},
      {"unlzss: a second file", {"unlzss", "f", kHostile}, 2},
      {"lzss -o in a missing folder", {"lzss", (dir_ / ("file" + kHostile)).string(), "-o", (dir_ / kHostile / "x").string()}, 1},
      {"peek: no such game file", with({"peek", kHostile, "--game", game_.string()}, peek), 1},
      {"peek: no such file", with({"peek", bad}, peek), 1},
      {"peek: not a number", {"peek", "f", "--offset", kHostile, "--raw", "--width", "8", "--height", "8", "-o", png}, 2},
      {"peek: unknown option", with({"peek", "f", "-" + kHostile}, peek), 2},
      {"peek: a format", with({"peek", "f", "--format", kHostile}, peek), 2},
  };
  for (const Echo& c : cases) {
    const CommandResult r = Run(c.Words);
    EXPECT_EQ(r.Status, 2) << c.Name << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, kShown)) << c.Name << ": " << r.Err;
    EXPECT_EQ(Uninert(r.Err), "") << c.Name << ": " << r.Err;
    EXPECT_EQ(Uninert(r.Out), "") << c.Name << ": " << r.Out;
    EXPECT_EQ(Lines(r.Err), c.Lines) << c.Name << ": " << r.Err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "p.json")) << "the survey ran before its report folder was refused";
  EXPECT_EQ(ReadText(dir_ / "report-out" / kHostile), "the user's own");
}

// A module's captions and file names are outside text too: in the tree and the fields, in what
// verify and extract say of its entries, and in the progress line.
TEST_F(Terminal, AModulesTextsAreShownInert) {
  fixture::WriteGame(game_);
  // As bytes the file name ends in a stray byte; as the Shift-JIS text that info shows, that
  // byte leads a character that does not convert. Either way its start reads the same.
  const std::string caption = "ex\\033]0;owned\\007\\012tra", file = "ex\\033[31m\\012file\\x9b.bin";
  const std::string file_start = "ex\\033[31m\\012file";
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    int Status;
    std::string Out, Err;  // what each shows, escaped
  };
  const Case cases[] = {
      {"list", {"list", "--module", HOSTILE_MODULE}, 0, caption, ""},
      {"info", {"info", "6", "--module", HOSTILE_MODULE}, 0, file_start, ""},
      {"info: the caption", {"info", "6", "--module", HOSTILE_MODULE}, 0, caption, ""},
      {"verify", {"verify", "--game", game_.string(), "--module", HOSTILE_MODULE}, 1, "", "missing: " + file},
      {"extract: the file", {"extract", "--game", game_.string(), "--out", (dir_ / "out").string(), "--module",
                             HOSTILE_MODULE, "--format", "bmp"},
       1, "", "cannot read " + file},
      {"extract", {"extract", "--game", game_.string(), "--out", (dir_ / "out").string(), "--module", HOSTILE_MODULE,
                   "--format", "bmp"},
       1, "", caption},
  };
  for (const Case& c : cases) {
    const CommandResult r = Run(c.Words);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Out, c.Out)) << c.Name << ": " << r.Out;
    EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Name << ": " << r.Err;
    EXPECT_EQ(Uninert(r.Err), "") << c.Name << ": " << r.Err;
    EXPECT_EQ(Uninert(r.Out), "") << c.Name << ": " << r.Out;
  }

  // The progress line on a terminal: nothing but its own carriage returns and line clearing.
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 20;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::string seen;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  });
  CommandRun run{{"extract", "--game", game_.string(), "--out", (dir_ / "progress").string(), "--module", HOSTILE_MODULE,
                  "--format", "bmp", "--jobs", "1"}};
  run.InChild = [slave] { dup2(slave, 2); };
  const CommandResult r = Run(run);
  close(slave);
  reader.join();
  close(master);
  EXPECT_EQ(r.Status, 1);
  std::string plain;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen.compare(i, 4, "\r\x1b[K") == 0) {
      i += 3;
    } else if (seen[i] != '\r') {
      plain += seen[i];
    }
  }
  EXPECT_TRUE(Contains(plain, caption)) << plain;
  EXPECT_EQ(Uninert(plain), "") << plain;
}

// A value of 100 KB (what one word of a command line holds at most is 128 KB) is cut: the
// message stays a line of a few hundred characters.
TEST_F(Terminal, AHugeValueIsCut) {
  fixture::WriteGame(game_);
  const std::string huge(100000, 'x');
  const std::string huge_digits(100000, '7');
  const std::vector<std::vector<std::string>> cases = {
      {huge},
      {"info", huge, "--module", FIXTURE_MODULE},
      {"info", huge_digits, "--module", FIXTURE_MODULE},
      {"verify", "--game", "/" + huge, "--module", FIXTURE_MODULE},
      {"list", "--module", "/" + huge},
      {"unlzss", "--offset", huge, "f"},
      {"peek", "f", "--offset", huge_digits, "--raw", "--width", "8", "--height", "8", "-o", (dir_ / "x.png").string()},
      {"open", "1", "--game", game_.string(), "-o", "/" + huge + ".png", "--module", FIXTURE_MODULE},
  };
  for (const std::vector<std::string>& words : cases) {
    const CommandResult r = Run(words);
    const std::string name = words[0] + (words.size() > 1 ? " " + words[1] : "");
    EXPECT_EQ(r.Status, 2) << name;
    EXPECT_TRUE(Contains(r.Err, "…")) << name << ": " << r.Err.substr(0, 400);
    EXPECT_LT(r.Err.size(), 2000u) << name << ": " << r.Err.substr(0, 400);
  }
}

// An empty path names nothing: never the current folder, whatever the option. Each is a usage
// error, and the folder the command runs in is left as it was.
TEST_F(Terminal, AnEmptyPathIsAUsageError) {
  fixture::WriteGame(game_);
  const fs::path here = dir_ / "here";
  fs::create_directories(here);
  WriteText(here / "index.html", "the user's own page");
  WriteText(here / "001.png", "the user's own picture");
  const std::map<std::string, std::string> before = Tree(here);
  const std::string game = game_.string(), png = (dir_ / "x.png").string(), out = (dir_ / "out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"extract", "--game", game, "--out", "", "--module", FIXTURE_MODULE},
      {"extract", "--game", "", "--out", out, "--module", FIXTURE_MODULE},
      {"extract", "--game", game, "--out", out, "--module", ""},
      {"extract", "--game", game, "--out", out, "--module", FIXTURE_MODULE, "--positions", ""},
      {"open", "1", "--game", game, "-o", "", "--module", FIXTURE_MODULE},
      {"open", "1", "--game", game, "--out", "", "--module", FIXTURE_MODULE},
      {"verify", "--game", ""},
      {"survey", "--game", game, "--report", ""},
      {"survey", "--game", game, "-o", ""},
      {"survey", "--game", ""},
      {"list", "--module", ""},
      {"info", "1", "--positions", ""},
      {"sample", "--out", ""},
      {"sample", "--layout", "1", "--out", out, "--truth", ""},
      {"peek", "f", "--offset", "0", "--raw", "--width", "8", "--height", "8", "-o", ""},
      {"peek", "f", "--offset", "0", "--raw", "--width", "8", "--height", "8", "--game", "", "-o", png},
      {"peek", "", "--offset", "0", "--raw", "--width", "8", "--height", "8", "-o", png},
      {"unlzss", "f", "-o", ""},
      {"lzss", ""},
  };
  for (const std::vector<std::string>& words : cases) {
    CommandRun run{words};
    run.InChild = [&] {
      if (chdir(here.c_str()) != 0) _exit(122);
    };
    const CommandResult r = Run(run);
    std::string name;
    for (const std::string& w : words) name += (name.empty() ? "" : " ") + (w.empty() ? std::string("''") : w);
    EXPECT_EQ(r.Status, 2) << name << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, "usage: mirotel")) << name << ": " << r.Err;
    EXPECT_EQ(Tree(here), before) << name;
  }
  EXPECT_FALSE(fs::exists(out));
}

// A folder that holds files the command did not write is refused without --force, before any
// work, by name and by what its page holds; a folder of the command's own is written again.
TEST_F(Terminal, AFolderWithOtherFilesIsNotWrittenIntoUnasked) {
  fixture::WriteGame(game_);
  WriteSampleGame();
  const fs::path out = dir_ / "out";
  auto extract = [&](std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"extract", "--game", game_.string(), "--out", out.string(), "--module",
                                      FIXTURE_MODULE, "--format", "bmp"};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  auto survey = [&](std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"survey", "--game", sample_.string(), "-o", (dir_ / "p.json").string(),
                                      "--report", out.string()};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    const char* Name;
    std::function<void()> Plant;  // into an empty OUT
    std::vector<std::string> Words;
    int Status;
    const char* Err;  // in the one line of a refusal; empty: written
  };
  // A picture name of an entry the survey does not measure.
  int unsurveyed = 1;
  while (FindStandIn(unsurveyed)) ++unsurveyed;
  char unsurveyed_name[16];
  std::snprintf(unsurveyed_name, sizeof unsurveyed_name, "%03d.png", unsurveyed);
  const std::string unsurveyed_png = unsurveyed_name;
  const Case cases[] = {
      {"extract: the user's own page", [&] { WriteText(out / "index.html", "<html>mine</html>"); }, extract(), 2,
       "holds 1 other file (index.html)"},
      {"extract: the user's own page, --force", [&] { WriteText(out / "index.html", "<html>mine</html>"); },
       extract({"--force"}), 0, ""},
      {"extract: a file of another name", [&] { WriteText(out / "notes.txt", "mine"); }, extract(), 2,
       "(notes.txt)"},
      {"extract: a file of another name in a folder of the catalogue's",
       [&] {
         fs::create_directories(out / "一");
         WriteText(out / "一" / "holiday.png", "mine");
       },
       extract(), 2, "(一/holiday.png)"},
      {"extract: a folder of another name", [&] { fs::create_directories(out / "mine"); }, extract(), 2, "(mine)"},
      {"extract: what an earlier extraction wrote", [&] { ASSERT_EQ(Run(extract({"--format", "png"})).Status, 0); },
       extract({"--only", "1"}), 0, ""},
      {"survey: the user's own page", [&] { WriteText(out / "index.html", "<html>mine</html>"); }, survey(), 2,
       "holds 1 other file (index.html)"},
      {"survey: a picture of no surveyed entry", [&] { WriteText(out / unsurveyed_png, "mine"); }, survey(), 2,
       unsurveyed_name},
      {"survey: a file of another name", [&] { WriteText(out / "notes.txt", "mine"); }, survey(), 2, "(notes.txt)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    fs::remove(dir_ / "p.json");
    fs::create_directories(out);
    c.Plant();
    const std::map<std::string, std::string> before = Tree(out);
    const CommandResult r = Run(c.Words);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    if (*c.Err) {
      EXPECT_EQ(Lines(r.Err), 1u) << c.Name << ": " << r.Err;
      EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Name << ": " << r.Err;
      EXPECT_TRUE(Contains(r.Err, "--force")) << c.Name << ": " << r.Err;
      EXPECT_EQ(Tree(out), before) << c.Name;
      EXPECT_FALSE(fs::exists(dir_ / "p.json")) << c.Name << ": the survey ran before its report folder was refused";
    } else {
      EXPECT_TRUE(fs::is_regular_file(out / "index.html")) << c.Name;
    }
  }
  // A report folder of the survey's own is written again.
  fs::remove_all(out);
  ASSERT_LT(Run(survey()).Status, 2);
  const CommandResult again = Run(survey());
  EXPECT_LT(again.Status, 2) << again.Err;
}

// Where a report or a positions file cannot go is told before the survey, in one line, and
// nothing is written.
TEST_F(Terminal, TheSurveysOutputsAreCheckedFirst) {
  WriteSampleGame();
  const fs::path file = dir_ / "a-file", link = dir_ / "a-link", elsewhere = dir_ / "elsewhere";
  WriteText(file, "not a folder");
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, link);
  const std::string positions = (dir_ / "p.json").string();
  struct Case {
    const char* Name;
    std::vector<std::string> More;
    const char* Err;
  };
  const Case cases[] = {
      {"--report is a file", {"-o", positions, "--report", file.string()}, "is not a folder"},
      {"--report is a link", {"-o", positions, "--report", link.string()}, "is a link"},
      {"--report is a device", {"-o", positions, "--report", "/dev/null"}, "is not a folder"},
      {"-o in a missing folder", {"-o", (dir_ / "no" / "p.json").string(), "--report", (dir_ / "r").string()},
       "cannot write"},
      {"-o is a folder", {"-o", elsewhere.string(), "--report", (dir_ / "r").string()}, "is a folder"},
      {"--force without --report", {"-o", positions, "--force"}, "--force goes with --report"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"survey", "--game", sample_.string()};
    words.insert(words.end(), c.More.begin(), c.More.end());
    const CommandResult r = Run(words);
    EXPECT_EQ(r.Status, 2) << c.Name << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Name << ": " << r.Err;
    EXPECT_FALSE(Contains(r.Err, "missing:")) << c.Name << ": " << r.Err;
    EXPECT_FALSE(fs::exists(positions)) << c.Name << ": the survey ran";
    EXPECT_FALSE(fs::exists(dir_ / "r")) << c.Name;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(ReadText(file), "not a folder");
}

// The smaller faults: each a row of what the command must do.
TEST_F(Terminal, SmallerFaults) {
  WriteSampleGame();
  const fs::path empty = dir_ / "empty", here = dir_ / "here";
  fs::create_directories(empty);
  fs::create_directories(here);
  const std::string game = sample_.string();
  // A game folder without the files: one line, as every command says it.
  CommandResult r = Run({"survey", "--game", empty.string(), "-o", (dir_ / "p.json").string()});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "no game files in")) << r.Err;

  // survey -o -: the positions on standard output, what is said of them on standard error.
  CommandRun to_stdout{{"survey", "--game", game, "-o", "-"}};
  to_stdout.InChild = [&] {
    if (chdir(here.c_str()) != 0) _exit(122);
  };
  r = Run(to_stdout);
  EXPECT_LT(r.Status, 2) << r.Err;
  PositionsFile parsed;
  std::string error;
  EXPECT_TRUE(ParsePositions(r.Out, parsed, error)) << error << ": " << r.Out.substr(0, 200);
  EXPECT_TRUE(Contains(r.Err, "positions written to standard output")) << r.Err;
  EXPECT_TRUE(fs::is_empty(here)) << "survey -o - wrote a file";

  // peek -o as every -o: standard output, a device, --format; input errors in one line.
  const std::vector<std::string> peek = {"peek", "load02.chr", "--game", game, "--offset", "0x14", "--lzss",
                                         "--width", "8", "--height", "8"};
  auto with = [&](const std::vector<std::string>& more) {
    std::vector<std::string> words = peek;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    int Status;
    std::string Out;  // how standard output begins
    const char* Err;  // in standard error; empty: nothing there
    std::size_t Lines;
  };
  const Case cases[] = {
      {"peek -o -", with({"-o", "-"}), 0, "\x89PNG", "", 0},
      {"peek -o - --format bmp", with({"-o", "-", "--format", "bmp"}), 0, "BM", "", 0},
      {"peek -o /dev/null", with({"-o", "/dev/null"}), 0, "", "", 0},
      {"peek --format bmp -o x.png", with({"--format", "bmp", "-o", (dir_ / "x.png").string()}), 0, "", "", 0},
      {"peek -o x.gif", with({"-o", (dir_ / "x.gif").string()}), 2, "", ".png or .bmp (or name one with --format)", 2},
      {"peek: a file the game lacks", {"peek", "none.bin", "--game", game, "--offset", "0", "--raw", "--width", "8",
                                       "--height", "8", "-o", (dir_ / "y.png").string()},
       2, "", "none.bin", 1},
      {"peek: bytes past the end", {"peek", "load02.chr", "--game", game, "--offset", "0x7FFFFFFF", "--raw", "--width",
                                    "8", "--height", "8", "-o", (dir_ / "y.png").string()},
       2, "", "are not there", 1},
      {"peek: no such game", {"peek", "f", "--game", (dir_ / "none").string(), "--offset", "0", "--raw", "--width", "8",
                              "--height", "8", "-o", (dir_ / "y.png").string()},
       2, "", "cannot open game", 1},
      {"peek: -o in a missing folder", with({"-o", (dir_ / "no" / "y.png").string()}), 2, "", "cannot write", 1},
      {"peek --offset past 64 bits", {"peek", "f", "--offset", "18446744073709551615", "--raw", "--width", "8",
                                      "--height", "8", "-o", (dir_ / "y.png").string()},
       2, "", "--offset 18446744073709551615 is out of range: more than 9223372036854775807", 2},
      {"peek --offset past 64 bits in hexadecimal", {"peek", "f", "--offset", "0x1FFFFFFFFFFFFFFFF", "--raw", "--width",
                                                     "8", "--height", "8", "-o", (dir_ / "y.png").string()},
       2, "", "is out of range", 2},
  };
  for (const Case& c : cases) {
    r = Run(c.Words);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    EXPECT_TRUE(r.Out.starts_with(c.Out)) << c.Name;
    if (c.Out.empty()) {
      EXPECT_EQ(r.Out, "") << c.Name;
    }
    if (*c.Err) {
      EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Name << ": " << r.Err;
    }
    EXPECT_EQ(Lines(r.Err), c.Lines) << c.Name << ": " << r.Err;
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "x.png"));
  EXPECT_EQ(ReadText(dir_ / "x.png").substr(0, 2), "BM");
  EXPECT_FALSE(fs::exists(dir_ / "y.png"));
  EXPECT_FALSE(fs::exists(dir_ / "x.gif"));
}

}  // namespace
}  // namespace mirotel::host
