// SPDX-License-Identifier: GPL-3.0-or-later
// The command as someone careless or hostile meets it: links planted in the output folder,
// special files as outputs, full disks, interrupts, two runs at once, and the statuses and
// messages that tell what happened.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "output/gallery.h"
#include "output/temporary_files.h"
#include "tests/host/fixture_game.h"
#include "tests/host/refused_calls.h"
#include "tests/host/run_command.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

namespace fs = std::filesystem;
using testing_host::CommandResult;
using testing_host::CommandRun;
using testing_host::ReadText;
using testing_host::Refused;
using testing_host::TempDir;

// An empty `part` is found in any text, so tables that use an empty string for "no message" branch
// on that before they call this.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Counts newline characters, not lines of text: a message without a closing newline counts as 0. A
// check for one line therefore also asks that the line be terminated.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The space goes in front of every word after the first, so {"unlzss", "-"} becomes "unlzss -".
// The result labels failures; commands are run from the word list itself.
std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// command started next sees all of it. Opening truncates an earlier file and follows a link, so
// callers remove a planted link before they write here. The parent folder must exist.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Whether a file name looks like a temporary of any version of the command.
bool LooksTemporary(const std::string& name) {
  // Matches parts of names and is broader than IsOurTemporaryName: "notes.part" counts here too.
  // It suits folders that hold nothing but the command's own output.
  return Contains(name, ".part") || Contains(name, ".tmp") || name.starts_with(".mirotel-");
}

// Every entry below `dir` by its path: a regular file as its bytes, anything else as what it is.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  // The map sorts by path, so two trees compare equal whatever order the file system lists them
  // in. A folder that does not exist gives an empty map, and an error on the way ends the walk
  // without throwing.
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status looks at the entry itself. With status, a link to a picture would pass for a
    // regular file, and the comparison could not tell a replaced link from one written through.
    const fs::file_status status = it->symlink_status();
    const std::string name = fs::relative(it->path(), dir).string();
    // Regular files alone are opened. Reading a FIFO left in the tree would block the test, so it
    // becomes a marker, which differs from the bytes expected there.
    tree[name] = fs::is_regular_file(status) ? ReadText(it->path())
                 : fs::is_directory(status)  ? std::string("<folder>")
                 : fs::is_symlink(status)    ? std::string("<link>")
                                             : std::string("<special file>");
  }
  return tree;
}

// Whether the system takes seccomp filters here (tried in a child that ends at once).
bool CanRefuseCalls() {
  // A seccomp filter cannot be taken off again, so the trial happens in a child and the test
  // process stays unfiltered. The child leaves by _exit, which skips the exit handlers and stream
  // buffers it inherited from the test.
  const pid_t pid = fork();
  if (pid == 0) _exit(testing_host::RefuseCalls({Refused::UnnamedFiles}) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as "no", just like one that reports failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the file system of `dir` gives unnamed files (O_TMPFILE).
bool HasUnnamedFiles(const fs::path& dir) {
  // O_TMPFILE takes the folder's path and needs write access in the flags. The file has no name,
  // so closing the descriptor is the whole clean-up.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A command's process with `refused` refused it; one that cannot be made so ends with 122.
std::function<void()> Refusing(std::vector<Refused> refused) {
  // The list is captured by value because the function runs later, in the child. StartCommand
  // calls it after opening the three standard streams, so the filter does not touch those opens,
  // and the filter stays in force across execv. Status 122 is distinct from the 120 and 121 that
  // StartCommand uses for its own failures.
  return [refused] {
    if (!testing_host::RefuseCalls(refused)) _exit(122);
  };
}

// Every test gets a fixture object of its own and so a fresh temporary folder, with paths for the
// games, the output and the file that links point to. Of these paths the fixture creates just the
// scratch folder; a test makes the others as it needs them. Two pairs belong together: game_ with
// FIXTURE_MODULE through Extract, and sample_ with MIROTEL_MODULE through ExtractSample. These two
// builders return words and start nothing, so a test can still set streams, limits or refusals
// before Run.
class Safety : public ::testing::Test {
 protected:
  // Waits for the command to end. The capture files in the scratch folder are reused by the next
  // Run, but the result holds their text as strings, so earlier results stay valid.
  CommandResult Run(CommandRun run) { return testing_host::RunCommand(MIROTEL_BINARY, run, scratch_); }
  CommandResult Run(std::vector<std::string> words) { return Run(CommandRun{std::move(words)}); }
  std::vector<std::string> Extract(const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"extract", "--game", game_.string(), "--out", out.string(),
                                      "--module", FIXTURE_MODULE};
    // Extra options come after the fixed ones. Nothing here adds --force, so a test that writes
    // over foreign files has to pass it.
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
  // The real module's sample game, written once per test that needs it.
  void WriteSampleGame() {
    const CommandResult r = Run({"sample", "--out", sample_.string()});
    // ASSERT needs a function that returns void and leaves just this helper when it fails; the
    // calling test carries on with its next line.
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  std::vector<std::string> ExtractSample(const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"extract", "--game", sample_.string(), "--out", out.string(),
                                      "--module", MIROTEL_MODULE};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
  // Names of the files below `dir` that look like temporaries.
  std::vector<std::string> Temporaries(const fs::path& dir) {
    // A missing folder yields an empty list. The interruption tests rely on that: a command
    // stopped before it created its output folder has left no temporaries either.
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (LooksTemporary(it->path().filename().string())) found.push_back(it->path().string());
    }
    return found;
  }
  // An LZSS stream file and what it decodes to.
  fs::path PackedFile() {
    const fs::path plain = dir_ / "plain.txt";
    std::string text;
    // Seven different lines repeat, which gives the packer long matches to find. Each line is 26
    // bytes, so the plain text is 5200 bytes.
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 7) + " of the packed text\n";
    WriteText(plain, text);
    const fs::path packed = dir_ / "packed.lzs";
    const CommandResult r = Run({"lzss", plain.string(), "-o", packed.string()});
    // EXPECT rather than ASSERT, because this function returns a value and ASSERT can only return
    // void.
    EXPECT_EQ(r.Status, 0) << r.Err;
    return packed;
  }

  // Must stay the first member: the paths below are built from it in order of declaration, and it
  // is destroyed after them.
  TempDir dir_;
  // The folder has to exist before the first run. StartCommand opens its capture files in it
  // without creating folders, and the child would otherwise exit with 120.
  fs::path scratch_ = [this] {
    fs::create_directories(dir_ / "scratch");
    return dir_ / "scratch";
  }();
  fs::path game_ = dir_ / "game";
  fs::path sample_ = dir_ / "sample";
  fs::path out_ = dir_ / "out";
  // Links in the tests point here. Tests fill it with "precious" and read it back after the run,
  // so any write through a link shows as changed text.
  fs::path victim_ = dir_ / "victim";
};

// The table covers both forms of name, ".mirotel-PID-digits.part" and "name.part-PID-number", plus
// the gallery's fixed temporary, which carries no PID and reports 0. The rejected names each break
// one piece of a form, so a looser parser would fail on at least one of them.
TEST(TemporaryNames, OnlyOurOwnPatternsAreTakenForTemporaries) {
  struct Case {
    const char* Name;
    bool Ours;
    std::int64_t Pid;
  };
  const Case cases[] = {
      {".mirotel-123-0123456789abcdef.part", true, 123},
      {".mirotel-123-0123456789ABCDEF.part", false, 0},  // not of our making: upper-case digits
      {".mirotel-123-0123456789abcde.part", false, 0},   // one digit short
      {".mirotel--0123456789abcdef.part", false, 0},
      {".mirotel-x-0123456789abcdef.part", false, 0},
      {"001 plain.png.part-4242-17", true, 4242},
      {"001 plain.png.part-4242-", false, 0},
      {"001 plain.png.part-42a-1", false, 0},
      {".part-1-2", false, 0},  // nothing before it: no file of ours
      {".index.html.tmp", true, 0},
      {"index.html", false, 0},
      {"notes.part", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a name accepted without its PID being set fails the
    // comparison. For rejected names the PID is not looked at, and the 0 in those rows is a
    // filler.
    std::int64_t pid = -1;
    EXPECT_EQ(IsOurTemporaryName(c.Name, pid), c.Ours) << c.Name;
    if (c.Ours) {
      EXPECT_EQ(pid, c.Pid) << c.Name;
    }
  }
}

// ---- nothing written outside the output folder, nothing through a link ------------------------

TEST_F(Safety, LinksPlantedInTheOutputFolderAreNeverWrittenThrough) {
  fixture::WriteGame(game_);
  struct Case {
    const char* Name;
    // Called when `out` and its sub-folder "一" exist and the victim already holds its text.
    std::function<void(const fs::path& out, const fs::path& victim)> Plant;  // before the run
    bool PlantInChild;       // planted by the command's own process, which knows its PID
    int Status;
    std::string Err;         // a part of the one line expected, or empty for none
  };
  // The cases fall into two groups. A link where a file goes is replaced and the run succeeds; a
  // link where a folder goes stops the run with status 2, since everything below it would land
  // elsewhere.
  const Case cases[] = {
      {"the gallery's temporary name",
       [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out / ".index.html.tmp"); }, false,
       0, ""},
      {"a picture's own name",
       [](const fs::path& out, const fs::path& victim) {
         fs::create_directories(out / "一");
         fs::create_symlink(victim, out / "一" / "001 plain.png");
       },
       false, 0, ""},
      {"the temporary names a process of this PID would use",
       [](const fs::path& out, const fs::path& victim) {
         // Run in the child, getpid() gives the PID that the command keeps through execv, so the
         // planted names carry the right number. Four pictures with twelve counters each make 48
         // links.
         for (const char* name : {"001 plain.png", "002 tiles.png", "003 strips.png", "004 read_er_.png"}) {
           for (int n = 0; n < 12; ++n) {
             fs::create_symlink(victim, out / "一" / (std::string(name) + ".part-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(n)));
           }
         }
       },
       true, 0, ""},
      {"a sub-folder",
       [](const fs::path& out, const fs::path& victim) {
         // fs::remove takes away an empty folder, which this one still is, and so frees the name
         // for the link.
         fs::remove(out / "一");
         fs::create_directories(victim.string() + "-folder");
         fs::create_symlink(victim.string() + "-folder", out / "一");
       },
       false, 2, "一 is a link, not a folder"},
      {"the output folder itself",
       [](const fs::path& out, const fs::path& victim) {
         // The inner folder goes first, because fs::remove does not delete a folder that still has
         // entries.
         fs::remove(out / "一");
         fs::remove(out);
         fs::create_directories(victim.string() + "-folder");
         fs::create_symlink(victim.string() + "-folder", out);
       },
       false, 2, "is a link, not a folder"},
  };
  for (const Case& c : cases) {
    // After the last kind of case out_ is itself a link. remove_all then deletes the link and not
    // what it points to, which is why the "-folder" target is cleared separately.
    fs::remove_all(out_);
    fs::remove_all(victim_.string() + "-folder");
    fs::create_directories(out_ / "一");
    WriteText(victim_, "precious");
    CommandRun run{Extract(out_, {"--format", "png", "--jobs", "1"})};
    if (c.PlantInChild) {
      // Capturing by reference works because the child has its own copy of this memory and Run
      // returns before the loop moves on to the next case.
      run.InChild = [&] { c.Plant(out_, victim_); };
    } else {
      c.Plant(out_, victim_);
    }
    const CommandResult r = Run(run);
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    EXPECT_EQ(ReadText(victim_), "precious") << c.Name;
    // Most cases have no such folder. The exists test comes first because is_empty throws for a
    // missing path.
    EXPECT_FALSE(fs::exists(victim_.string() + "-folder") && !fs::is_empty(victim_.string() + "-folder"))
        << c.Name << ": written into the folder a link points to";
    if (c.Err.empty()) {
      EXPECT_EQ(Lines(r.Err), 0u) << c.Name << ": " << r.Err;
      // symlink_status makes this fail for a page that is still the planted link, even if the link
      // leads to a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ / "index.html"))) << c.Name;
    } else {
      EXPECT_EQ(Lines(r.Err), 1u) << c.Name << ": " << r.Err;
      EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Name << ": " << r.Err;
    }
  }
}

// Commands with a single output are stricter than an extraction. Where extraction replaces a link
// at a picture's name, these stop with status 2 and leave both the link and its target as they
// were.
TEST_F(Safety, SingleFileOutputsRefuseALinkToAFile) {
  fixture::WriteGame(game_);
  const fs::path packed = PackedFile();
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
  };
  const fs::path link = dir_ / "link.png";
  const Case cases[] = {
      {"open -o", {"open", "1", "--game", game_.string(), "-o", link.string(), "--module", FIXTURE_MODULE}},
      {"unlzss -o", {"unlzss", packed.string(), "-o", link.string()}},
      {"lzss -o", {"lzss", packed.string(), "-o", link.string()}},
      {"sample --out", {"sample", "--out", link.string()}},
  };
  for (const Case& c : cases) {
    // Removes the link itself, not its target. WriteText then renews the victim before the link is
    // made again, so each command starts from the same state.
    fs::remove(link);
    WriteText(victim_, "precious");
    fs::create_symlink(victim_, link);
    const CommandResult r = Run(c.Words);
    EXPECT_EQ(r.Status, 2) << c.Name << ": " << r.Err;
    EXPECT_EQ(ReadText(victim_), "precious") << c.Name;
    EXPECT_TRUE(Contains(r.Err, "link")) << c.Name << ": " << r.Err;
    EXPECT_TRUE(fs::is_symlink(link)) << c.Name;
  }
}

// ---- special files stay special ---------------------------------------------------------------

TEST_F(Safety, SpecialFilesAreWrittenIntoAndStayWhatTheyAre) {
  fixture::WriteGame(game_);
  const fs::path packed = PackedFile();
  const fs::path regular = dir_ / "regular.out";
  // Decoding into a regular file gives the reference for every other route below: FIFO, standard
  // output and standard input.
  ASSERT_EQ(Run({"unlzss", packed.string(), "-o", regular.string()}).Status, 0);
  const std::string expected = ReadText(regular);
  // With an empty reference, a reader that received nothing would pass the comparison.
  ASSERT_FALSE(expected.empty());

  // A FIFO: a reader takes what the command writes, and the FIFO is still a FIFO.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"unlzss", packed.string(), "-o", fifo.string()},
        std::vector<std::string>{"open", "1", "--game", game_.string(), "-o", fifo.string(), "--format", "bmp",
                                 "--module", FIXTURE_MODULE}}) {
    // The test holds a writing end of its own, so that the reader ends once it lets go of it,
    // whether the command wrote into the FIFO or not.
    const int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a FIFO for writing waits for a reader, so the read end is opened first, without
    // blocking. In the other order this thread would hang on its own open.
    const int own_writer = open(fifo.c_str(), O_WRONLY);
    // Clears O_NONBLOCK again. Otherwise the reader's first read on the still empty FIFO would
    // fail at once and end its loop before the command had written anything.
    fcntl(read_end, F_SETFL, 0);
    std::string got;
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(read_end, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    });
    // The thread empties the FIFO while this call waits. Without it, a command writing more than
    // the pipe holds would block and Run would not return.
    const CommandResult r = Run(words);
    // This has to come before the join: the reader sees the end of the data once the last writing
    // end is closed, and this is one of them. `got` is read after the join, when the thread no
    // longer appends to it.
    close(own_writer);
    reader.join();
    close(read_end);
    EXPECT_EQ(r.Status, 0) << words[0] << ": " << r.Err;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << words[0];
    if (words[0] == "unlzss") {
      EXPECT_EQ(got, expected);
    } else {
      // "BM" are the first two bytes of a BMP file. The failure message gives the size, as the
      // content itself is binary.
      EXPECT_TRUE(got.starts_with("BM")) << got.size();
    }
  }

  // A device of its own (the null device's numbers), where the system lets us make one.
  const fs::path device = dir_ / "null";
  // Creating a device node takes privileges, so without them this part is passed over. With a node
  // of the test's own, a command that replaced its output file would not damage the system's
  // /dev/null.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    for (const char* command : {"unlzss", "lzss"}) {
      const CommandResult r = Run({command, packed.string(), "-o", device.string()});
      EXPECT_EQ(r.Status, 0) << command << ": " << r.Err;
      EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device))) << command << " replaced the device";
    }
  }

  // "-" is standard output, and "-" as input is standard input.
  CommandResult r = Run({"unlzss", packed.string(), "-o", "-"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected);
  // No -o is given, so the decoded text goes to standard output and is captured. StartCommand
  // opens the packed file as descriptor 0, so the input is a regular file and not a pipe.
  CommandRun from_stdin{{"unlzss", "-"}};
  from_stdin.Stdin = packed.string();
  r = Run(from_stdin);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected);
  // Here "-" stands between the options, and an explicit offset of 0 has to give the same text as
  // no offset.
  from_stdin.Words = {"unlzss", "--offset", "0", "-", "-o", (dir_ / "from-stdin").string()};
  EXPECT_EQ(Run(from_stdin).Status, 0);
  EXPECT_EQ(ReadText(dir_ / "from-stdin"), expected);
}

TEST_F(Safety, BinaryOutputToATerminalIsRefusedWithAHint) {
  fixture::WriteGame(game_);
  const fs::path packed = PackedFile();
  int master = -1, slave = -1;
  // The slave end behaves as a terminal. The test keeps both ends open through all the runs, so
  // the descriptor that each child inherits remains usable.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Both ways of reaching standard output are tried: leaving -o out and naming it with "-o -".
  // Neither counts as a wish to see binary data on a terminal.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"unlzss", packed.string()}, std::vector<std::string>{"lzss", packed.string(), "-o", "-"},
        std::vector<std::string>{"open", "1", "--game", game_.string(), "-o", "-", "--format", "bmp", "--module",
                                 FIXTURE_MODULE}}) {
    CommandRun run{words};
    run.Stdout = "/dev/null";
    // Runs after StartCommand has put /dev/null on descriptor 1, and so replaces it with the
    // terminal. Setting Stdout also keeps WaitCommand from looking for a capture file.
    run.InChild = [slave] { dup2(slave, 1); };
    const CommandResult r = Run(run);
    EXPECT_EQ(r.Status, 2) << words[0] << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, "terminal")) << words[0] << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, "-o")) << words[0] << ": " << r.Err;
  }
  close(master);
  close(slave);
}

// ---- no lost files, no half files --------------------------------------------------------------

TEST_F(Safety, SampleRefusesAFolderHoldingOtherFilesUnlessForced) {
  // The sequence matters: first a foreign prolog.bin blocks the run, then --force overwrites it,
  // and the folder this leaves is the input for the third run, which must succeed without --force.
  fs::create_directories(out_);
  WriteText(out_ / "prolog.bin", "my own prolog");
  CommandResult r = Run({"sample", "--out", out_.string()});
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "--force")) << r.Err;
  EXPECT_EQ(ReadText(out_ / "prolog.bin"), "my own prolog");

  r = Run({"sample", "--out", out_.string(), "--force"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(ReadText(out_ / "prolog.bin"), "my own prolog");
  // A folder holding the sample exactly as it would be written again loses nothing.
  r = Run({"sample", "--out", out_.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;

  WriteText(dir_ / "file", "a file");
  r = Run({"sample", "--out", (dir_ / "file").string()});
  // The path given as folder is a regular file: status 2, one line of message, and the file's text
  // unchanged.
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_EQ(ReadText(dir_ / "file"), "a file");
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
}

TEST_F(Safety, AnInterruptedExtractionLeavesNoTemporaryFiles) {
  WriteSampleGame();
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(ExtractSample(out_, {"--format", "bmp"})).Status, 0);
  // The time of one complete run is the scale for the waits below, so the signals land inside the
  // run on slow and fast machines alike.
  const auto whole = std::chrono::steady_clock::now() - begin;
  // The fixed seed gives the same sequence of fractions each time; the actual moment of the signal
  // still varies with the machine.
  std::mt19937 random(7);
  int interrupted = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove_all(out_);
    const CommandRun run{ExtractSample(out_, {"--format", "bmp", "--jobs", attempt % 2 ? "1" : "4"})};
    const pid_t pid = testing_host::StartCommand(MIROTEL_BINARY, run, scratch_, "interrupted");
    // Waits between 5% and 90% of a whole run: for a run of 200 ms, between 10 and 180 ms. This
    // spreads the signals from start-up to the last pictures.
    std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.05, 0.9)(random));
    // Odd attempts use one job and SIGINT, even ones four jobs and SIGTERM, so both signals and
    // both kinds of run are covered.
    kill(pid, attempt % 2 ? SIGINT : SIGTERM);
    const CommandResult r = testing_host::WaitCommand(pid, run, scratch_, "interrupted");
    // WaitCommand reports 128 plus the signal's number, so SIGINT shows as 130 and SIGTERM as 143.
    // A run that finished before the signal came does not count.
    interrupted += r.Status > 128;
    EXPECT_EQ(Temporaries(out_), std::vector<std::string>{}) << "attempt " << attempt;
  }
  // If every run had finished in time, the checks above would have shown nothing, so at least one
  // must have been cut short.
  EXPECT_GT(interrupted, 0);
}

// Output files are written unnamed and named once whole where the system lets them be; where it
// does not (no unnamed files on the file system, no naming by descriptor, no naming at all), by
// a named temporary. Every way gives the same files, replaces links and special files where a
// picture goes without following them, and stops at a full disk with one line, leaving no file
// half-written and no temporary.
TEST_F(Safety, FilesComeOutTheSameHoweverTheSystemLetsThemBeNamed) {
  if (!CanRefuseCalls()) GTEST_SKIP() << "no seccomp filters here";
  fixture::WriteGame(game_);
  WriteSampleGame();
  // Both references are made without any refusals. Every way of naming files is then compared with
  // them, byte for byte.
  const fs::path reference = dir_ / "reference", sample_reference = dir_ / "sample-reference";
  ASSERT_EQ(Run(Extract(reference, {"--jobs", "3"})).Status, 0);
  ASSERT_EQ(Run(ExtractSample(sample_reference, {"--format", "bmp", "--jobs", "4"})).Status, 0);
  const std::map<std::string, std::string> want = Tree(reference), sample_want = Tree(sample_reference);
  struct Case {
    const char* Name;
    std::vector<Refused> Refuse;
    // Refusing O_EXCL leaves the unnamed way as the one to use. On a file system without unnamed
    // files the run could not succeed, so the case is skipped there.
    bool NeedsUnnamedFiles;  // the case shows the unnamed way taken, where there is one
  };
  const Case cases[] = {
      {"as the system lets them be", {}, false},
      {"with no named temporary at all", {Refused::ExclusiveCreation}, true},
      {"on a file system without unnamed files", {Refused::UnnamedFiles}, false},
      {"where a file may not be named by its descriptor", {Refused::NamingByDescriptor}, false},
      {"where an unnamed file cannot be named", {Refused::Linking}, false},
  };
  const bool unnamed = HasUnnamedFiles(dir_.path());
  for (const Case& c : cases) {
    if (c.NeedsUnnamedFiles && !unnamed) continue;  // this file system has none to show
    fs::remove_all(out_);
    CommandRun fresh{Extract(out_, {"--jobs", "3"})};
    fresh.InChild = Refusing(c.Refuse);
    CommandResult r = Run(fresh);
    EXPECT_EQ(r.Status, 0) << c.Name << ": " << r.Err;
    EXPECT_EQ(Tree(out_), want) << c.Name;

    // Over the files of the first run, with a link to a file of the user's and a FIFO where two
    // of the pictures go.
    WriteText(victim_, "precious");
    fs::remove(out_ / "一" / "001 plain.png");
    fs::create_symlink(victim_, out_ / "一" / "001 plain.png");
    fs::remove(out_ / "一" / "002 tiles.png");
    ASSERT_EQ(mkfifo((out_ / "一" / "002 tiles.png").c_str(), 0666), 0);
    CommandRun again{Extract(out_, {"--jobs", "3", "--force"})};
    again.InChild = Refusing(c.Refuse);
    r = Run(again);
    EXPECT_EQ(r.Status, 0) << c.Name << ": " << r.Err;
    EXPECT_EQ(ReadText(victim_), "precious") << c.Name;
    // Equality with the reference also proves that the link and the FIFO are gone, since Tree
    // would report them as "<link>" and "<special file>" instead of the picture's bytes.
    EXPECT_EQ(Tree(out_), want) << c.Name;

    // A full disk (a file-size limit standing in for it).
    fs::remove_all(out_);
    CommandRun limited{ExtractSample(out_, {"--format", "bmp", "--jobs", "4"})};
    // The function is copied into the lambda, and the refusals are set up before the limit. The
    // filter concerns calls that open or link files, so signal and setrlimit still work after it.
    limited.InChild = [refuse = Refusing(c.Refuse)] {
      refuse();
      // By default SIGXFSZ would kill the command. Ignored, a setting that lasts across execv, it
      // lets the write fail with "file too large", which the command then has to report.
      signal(SIGXFSZ, SIG_IGN);
      // No file may grow beyond 40000 bytes. The hard limit is the same as the soft one, so an
      // unprivileged command could not raise it again.
      const rlimit limit{40000, 40000};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    r = Run(limited);
    EXPECT_EQ(r.Status, 2) << c.Name << ": " << r.Err;
    EXPECT_EQ(Lines(r.Err), 1u) << c.Name << ": " << r.Err;
    EXPECT_TRUE(Contains(r.Err, "file too large")) << c.Name << ": " << r.Err;
    EXPECT_EQ(Temporaries(out_), std::vector<std::string>{}) << c.Name;
    // Pictures may be missing after the failure, but whatever has a final name must also be in the
    // reference with the same bytes. A shortened file fails here.
    for (const auto& [name, bytes] : Tree(out_)) {
      const auto it = sample_want.find(name);
      ASSERT_NE(it, sample_want.end()) << c.Name << ": " << name;
      EXPECT_EQ(bytes, it->second) << c.Name << ": " << name << " is not whole";
    }
  }
}

// An unnamed file has no name to leave behind: a run killed at any moment (where no handler
// can remove anything) leaves no temporary in a fresh folder.
TEST_F(Safety, AKilledExtractionLeavesNoTemporaryFilesWhereTheSystemHasUnnamedFiles) {
  if (!HasUnnamedFiles(dir_.path())) GTEST_SKIP() << "no unnamed files on this file system";
  WriteSampleGame();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(ExtractSample(out_, {"--format", "bmp", "--jobs", "4"})).Status, 0);
  const auto whole = std::chrono::steady_clock::now() - begin;
  std::mt19937 random(11);
  int killed = 0;
  // Each attempt starts with no output folder, so no older picture has to be replaced and each
  // file can go straight to its final name.
  for (int attempt = 0; attempt < 30; ++attempt) {
    fs::remove_all(out_);
    const CommandRun run{ExtractSample(out_, {"--format", "bmp", "--jobs", attempt % 2 ? "1" : "4"})};
    const pid_t pid = testing_host::StartCommand(MIROTEL_BINARY, run, scratch_, "killed");
    std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.05, 0.9)(random));
    // SIGKILL cannot be caught, so no clean-up code of the command runs. What is left in the
    // folder is what the way of writing leaves by itself.
    kill(pid, SIGKILL);
    const CommandResult r = testing_host::WaitCommand(pid, run, scratch_, "killed");
    // A killed run reports 137, that is 128 + 9.
    killed += r.Status > 128;
    EXPECT_EQ(Temporaries(out_), std::vector<std::string>{}) << "attempt " << attempt;
  }
  EXPECT_GT(killed, 0);
}

// Interrupted while replacing files of an earlier run (where each new file is named by a
// temporary name first), or writing by named temporaries on a file system without unnamed
// files: the handler removes every temporary.
TEST_F(Safety, AnInterruptedExtractionLeavesNoTemporaryFilesOverAnEarlierRunOrWithoutUnnamedFiles) {
  if (!CanRefuseCalls()) GTEST_SKIP() << "no seccomp filters here";
  WriteSampleGame();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(ExtractSample(out_, {"--format", "bmp", "--jobs", "4"})).Status, 0);
  const auto whole = std::chrono::steady_clock::now() - begin;
  struct Case {
    const char* Name;
    std::vector<Refused> Refuse;
    // When set, a complete extraction is written before each attempt, so the interrupted run finds
    // a file at every picture's name.
    bool OverAnEarlierRun;
  };
  const Case cases[] = {
      {"over an earlier run", {}, true},
      {"without unnamed files", {Refused::UnnamedFiles}, false},
      {"without unnamed files, over an earlier run", {Refused::UnnamedFiles}, true},
  };
  std::mt19937 random(13);
  for (const Case& c : cases) {
    // Counted for each case separately; one total could hide a case in which no signal arrived in
    // time.
    int interrupted = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
      fs::remove_all(out_);
      if (c.OverAnEarlierRun) {
        // This run carries no refusals even in the cases that have some. It just supplies the
        // older files, and the filter is set on the run that gets interrupted.
        ASSERT_EQ(Run(ExtractSample(out_, {"--format", "bmp", "--jobs", "4"})).Status, 0);
      }
      // --force is passed in every case, so the three differ in the filter and the older files and
      // not in their options.
      CommandRun run{ExtractSample(out_, {"--format", "bmp", "--force", "--jobs", attempt % 2 ? "1" : "4"})};
      run.InChild = Refusing(c.Refuse);
      const pid_t pid = testing_host::StartCommand(MIROTEL_BINARY, run, scratch_, "interrupted");
      std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.05, 0.9)(random));
      kill(pid, attempt % 2 ? SIGINT : SIGTERM);
      const CommandResult r = testing_host::WaitCommand(pid, run, scratch_, "interrupted");
      // 122 lies below 128 and would pass for a run that finished early. Stopping here keeps a
      // case from succeeding without its filter in place.
      ASSERT_NE(r.Status, 122) << c.Name << ": the calls could not be refused";
      interrupted += r.Status > 128;
      EXPECT_EQ(Temporaries(out_), std::vector<std::string>{}) << c.Name << ", attempt " << attempt;
    }
    EXPECT_GT(interrupted, 0) << c.Name;
  }
}

TEST_F(Safety, ALaterRunRemovesStaleTemporariesButNotThoseOfARunGoingOn) {
  fixture::WriteGame(game_);
  // Gives a PID that belonged to a real process now gone. Waiting for it matters, since an
  // unreaped child still holds its PID and would look alive.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // The test's own PID stands for a run still going on, as this process lives until the checks are
  // done.
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  fs::create_directories(out_ / "一");
  const std::string stale[] = {"一/.mirotel-" + dead + "-0123456789abcdef.part", "一/001 plain.png.part-" + dead + "-0",
                               ".index.html.tmp"};
  // The first name has the full form but a living owner; the other two do not match the command's
  // patterns, so they count as the user's files.
  const std::string kept[] = {"一/.mirotel-" + live + "-0123456789abcdef.part", "一/notes.part", "一/.mirotel-x.part"};
  for (const std::string& name : stale) WriteText(out_ / name, "stale");
  for (const std::string& name : kept) WriteText(out_ / name, "keep");
  // Files not of ours stay where they are: --force writes beside them.
  const CommandResult r = Run(Extract(out_, {"--force"}));
  EXPECT_EQ(r.Status, 0) << r.Err;
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(out_ / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out_ / name)) << name;
}

TEST_F(Safety, APartialExtractionKeepsTheGalleryWhole) {
  fixture::WriteGame(game_);
  ASSERT_EQ(Run(Extract(out_)).Status, 0);
  const std::string whole = ReadText(out_ / "index.html");
  // Only picture 2 is written this time. The page must still show all six, so it has to take in
  // the pictures that the earlier run left in the folder.
  const CommandResult r = Run(Extract(out_, {"--only", "2"}));
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::string page = ReadText(out_ / "index.html");
  for (const char* picture : {"一/001 plain.png", "一/002 tiles.png", "一/003 strips.png", "一/004 read_er_.png",
                              "二/三/005 背景.png", "二/三/006 extra.png"}) {
    // The page holds its links in escaped form, so the names with spaces or Japanese characters
    // are looked up the way UrlEscapePath writes them.
    EXPECT_TRUE(Contains(page, UrlEscapePath(picture))) << picture;
  }
  EXPECT_EQ(page, whole) << "the same pictures, the same page";
}

TEST_F(Safety, TwoExtractionsIntoOneFolderAtOnceBothSucceed) {
  fixture::WriteGame(game_);
  WriteSampleGame();
  struct Case {
    const char* Name;
    std::vector<std::string> A, B;
    // Each round is one pair of runs: 100 rounds of the small game make 200 runs, 6 of the sample
    // make 12.
    int Rounds;
  };
  // Many small runs, where writing the gallery is much of the time, and a few large ones.
  const Case cases[] = {
      {"fixture", Extract(out_, {"--jobs", "1"}), Extract(out_, {"--jobs", "2"}), 100},
      {"sample", ExtractSample(out_, {"--format", "bmp", "--jobs", "2"}),
       ExtractSample(out_, {"--format", "bmp", "--jobs", "3"}), 6},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < c.Rounds; ++round) {
      // Both runs begin without an output folder, so they also compete to create it.
      fs::remove_all(out_);
      const CommandRun a{c.A}, b{c.B};
      // Both are started before either is waited for, which makes them overlap. The tags "a" and
      // "b" keep their captured messages in separate files.
      const pid_t pa = testing_host::StartCommand(MIROTEL_BINARY, a, scratch_, "a");
      const pid_t pb = testing_host::StartCommand(MIROTEL_BINARY, b, scratch_, "b");
      const CommandResult ra = testing_host::WaitCommand(pa, a, scratch_, "a");
      const CommandResult rb = testing_host::WaitCommand(pb, b, scratch_, "b");
      // ASSERT ends the test at the first bad round, so the message names that round and the
      // folder is left as it was then.
      ASSERT_EQ(ra.Status, 0) << c.Name << " " << round << ": " << ra.Err;
      ASSERT_EQ(rb.Status, 0) << c.Name << " " << round << ": " << rb.Err;
      ASSERT_EQ(Temporaries(out_), std::vector<std::string>{}) << c.Name << " " << round;
    }
  }
}

// ---- every failure counts ----------------------------------------------------------------------

TEST_F(Safety, OutputErrorsOnStandardOutputAreFailures) {
  fixture::WriteGame(game_);
  const fs::path packed = PackedFile();
  // The full device of our own where the system lets us make one, so that a command that
  // replaced its -o file could not spoil the machine's.
  const fs::path full = dir_ / "full";
  const bool own_full = mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  // Text output, help, a report and binary data all go through standard output. Each has to notice
  // a failed write there, even if it shows up as late as the final flush.
  std::vector<std::vector<std::string>> cases = {
      {"list", "--json", "--module", FIXTURE_MODULE},
      {"list", "--module", FIXTURE_MODULE},
      {"info", "1", "--module", FIXTURE_MODULE},
      {"verify", "--game", game_.string(), "--module", FIXTURE_MODULE},
      {"--help"},
      {"extract", "--help"},
      {"extract", "--game", game_.string(), "--out", out_.string(), "--module", FIXTURE_MODULE},
      {"unlzss", packed.string()},
  };
  // These two write to the device through -o, which has to be written into and not replaced. They
  // are left out where the node could not be made.
  if (own_full) {
    cases.push_back({"unlzss", packed.string(), "-o", full.string()});
    cases.push_back({"open", "1", "--game", game_.string(), "-o", full.string(), "--format", "png", "--module",
                     FIXTURE_MODULE});
  }
  for (const std::vector<std::string>& words : cases) {
    CommandRun run{words};
    // Writes to /dev/full fail with ENOSPC. As Stdout is set, nothing is captured and the message
    // is looked for on standard error.
    run.Stdout = "/dev/full";
    const CommandResult r = Run(run);
    EXPECT_NE(r.Status, 0) << Join(words);
    EXPECT_TRUE(Contains(r.Err, "no space left on device")) << Join(words) << ": " << r.Err;
  }
  if (own_full) {
    // The positions file onto the full device: written into, and the failure told.
    WriteSampleGame();
    const std::vector<std::vector<std::string>> positions = {
        {"survey", "--game", sample_.string(), "-o", full.string()},
        {"sample", "--layout", "1", "--out", (dir_ / "layout").string(), "--truth", full.string()},
    };
    for (const std::vector<std::string>& words : positions) {
      // Standard output is captured as usual here, so the failure has to come from the file named
      // by -o or --truth.
      const CommandResult r = Run(CommandRun{words});
      EXPECT_NE(r.Status, 0) << Join(words);
      EXPECT_TRUE(Contains(r.Err, "no space left on device")) << Join(words) << ": " << r.Err;
    }
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(full))) << "the device was replaced";
  }
}

// A file-size limit stands in for a full disk on any machine; a small file system is the real
// thing where the test may mount one.
TEST_F(Safety, AFullDiskStopsTheRunWithOneLine) {
  WriteSampleGame();
  CommandRun limited{ExtractSample(out_, {"--format", "bmp", "--jobs", "4"})};
  // Ignoring the signal turns the limit into a failed write instead of a killed process, and both
  // settings pass on to the command through execv.
  limited.InChild = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40000, 40000};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  CommandResult r = Run(limited);
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "file too large")) << r.Err;
  // The message has to name a place in the output folder, and the next check asks that it be a
  // name the user knows rather than a temporary one.
  EXPECT_TRUE(Contains(r.Err, out_.string())) << r.Err;
  EXPECT_FALSE(Contains(r.Err, ".part") || Contains(r.Err, ".mirotel-")) << "no temporary names: " << r.Err;
  EXPECT_EQ(Temporaries(out_), std::vector<std::string>{});

  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs to fill here";
  r = Run(ExtractSample(small / "out", {"--format", "bmp"}));
  // Unmounted before the checks, so that a failure does not leave the mount behind. The captured
  // messages lie in the scratch folder outside it and remain readable.
  umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "no space left on device")) << r.Err;
}

TEST_F(Safety, OneCauseForManyPicturesIsSaidOnceWithTheCountInCatalogueOrder) {
  WriteSampleGame();
  // The game file read by the most entries, found by taking each away in turn.
  std::string widest;
  std::size_t most = 0;
  for (const auto& file : fs::directory_iterator(sample_)) {
    const fs::path aside = dir_ / "aside";
    // The file moves out of the sample folder, so the command finds it missing, and is put back
    // before the next one is tried.
    fs::rename(file.path(), aside);
    const CommandResult r = Run({"verify", "--game", sample_.string(), "--module", MIROTEL_MODULE, "--jobs", "1"});
    fs::rename(aside, file.path());
    // "...; 163 entries: 137 open, 26 fail" (the first line; the data check's follows)
    const std::string counts = r.Out.substr(0, r.Out.find('\n'));
    // For "163 entries: 137 open, 26 fail" the last ", " stands before "26 fail"; std::stoul reads
    // 26 and stops at the space. Without a comma the count is 0. With one, a number must follow,
    // or std::stoul throws.
    const std::size_t comma = counts.rfind(", ");
    const std::size_t failing = comma == std::string::npos ? 0 : std::stoul(counts.substr(comma + 2));
    if (failing > most) most = failing, widest = file.path().filename().string();
    // More than 20 failing entries are enough for the test, so the search may stop before it has
    // seen every file.
    if (most > 20) break;
  }
  ASSERT_GT(most, 3u);
  fs::remove(sample_ / widest);
  fs::remove(sample_ / "load00.chr");  // a second cause, for the order
  std::string first;
  // The first pass sets the text that the others must repeat exactly. With 8 or 3 jobs the
  // pictures fail in varying order, so equal text shows that the messages are ordered before they
  // are printed.
  for (const char* jobs : {"1", "8", "3"}) {
    fs::remove_all(out_);
    const CommandResult r = Run(ExtractSample(out_, {"--jobs", jobs, "--format", "bmp"}));
    // Status 1, not 2: the run was carried through and some of its pictures failed.
    EXPECT_EQ(r.Status, 1) << r.Err;
    // Two files are missing, so two causes and at most two lines, however many pictures each of
    // them spoils.
    EXPECT_LE(Lines(r.Err), 2u) << r.Err;
    EXPECT_TRUE(Contains(r.Err, widest)) << r.Err;
    EXPECT_TRUE(Contains(r.Err, " pictures")) << r.Err;
    if (first.empty()) first = r.Err;
    EXPECT_EQ(r.Err, first) << "--jobs " << jobs;
  }
}

// ---- exit statuses -----------------------------------------------------------------------------

TEST_F(Safety, ExitStatusesAreAsDocumented) {
  // Written with 0 as second argument, unlike in the other tests. "some pictures fail" depends on
  // this game and expects status 1 from it.
  fixture::WriteGame(game_, 0);
  WriteText(dir_ / "file", "a file");
  fs::create_directories(dir_ / "empty-game");
  struct Case {
    const char* Name;
    std::vector<std::string> Words;
    int Status;
  };
  // Status 1 is for a run that went through with failures; the rows with 2 could not do their work
  // at all, through wrong words, an unusable output or a folder without the game.
  const Case cases[] = {
      {"nothing", {}, 2},
      {"unknown command", {"frobnicate"}, 2},
      {"some pictures fail", Extract(out_), 1},
      {"out is a file", Extract(dir_ / "file"), 2},
      {"sample into a file", {"sample", "--out", (dir_ / "file").string()}, 2},
      {"sample where no folder can be", {"sample", "--out", "/proc/no-such-place/game"}, 2},
      {"bad option", {"list", "--frobnicate"}, 2},
      {"a game folder without game files",
       {"extract", "--game", (dir_ / "empty-game").string(), "--out", out_.string(), "--module", FIXTURE_MODULE}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.Words).Status, c.Status) << c.Name;

  const CommandResult help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* part : {"Exit status:", "  0 ", "  1 ", "  2 "}) EXPECT_TRUE(Contains(help.Out, part)) << help.Out;
}

TEST_F(Safety, AnUnwritableOutputFolderGivesTheSameStatusFreshOrNot) {
  fixture::WriteGame(game_);
  const fs::path place = dir_ / "place";
  fs::create_directories(place);
  // Permission bits do not stop root from writing, so root gets a small file system that is made
  // read-only, and other users get folders without write permission.
  const bool root = geteuid() == 0;
  if (root && mount("tmpfs", place.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs here";
  const fs::path earlier = place / "earlier", fresh = place / "fresh";
  fs::create_directories(fresh);
  // Runs while the place can still be written to, so that later one folder holds a full extraction
  // and the other is empty.
  EXPECT_EQ(Run(Extract(earlier)).Status, 0);
  if (root) {
    mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
  } else {
    // Write permission is a matter of each folder, so every one that would receive a file is
    // listed. Read and search permission stay, so the later paths in the list can still be reached
    // after the first has changed.
    for (const fs::path& p : {place, earlier, earlier / "一", earlier / "二", earlier / "二" / "三", fresh})
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const CommandResult a = Run(Extract(fresh));
  const CommandResult b = Run(Extract(earlier));
  if (root) {
    umount2(place.c_str(), MNT_DETACH);
  } else {
    fs::permissions(place, fs::perms::owner_all);
  }
  // The same cause has to give the same status whether or not earlier pictures are in the way: 2
  // for the whole run, not 1 for pictures that failed.
  EXPECT_EQ(a.Status, 2) << a.Err;
  EXPECT_EQ(b.Status, 2) << b.Err;
  EXPECT_EQ(Lines(a.Err), 1u) << a.Err;
  EXPECT_EQ(Lines(b.Err), 1u) << b.Err;
}

// ---- help and arguments -------------------------------------------------------------------------

TEST_F(Safety, EveryCommandHasHelpNamingEveryOption) {
  struct Case {
    const char* Command;
    std::vector<std::string> Options;
  };
  const Case cases[] = {
      {"list", {"--json", "--module", "--positions"}},
      {"info", {"--module", "--positions"}},
      {"extract", {"--game", "--out", "--format", "--only", "--composite", "--jobs", "--module", "--positions"}},
      {"open", {"--game", "-o", "--format", "--module", "--positions"}},
      {"verify", {"--game", "--jobs", "--module", "--positions"}},
      {"sample", {"--out", "--force", "--report", "--layout", "--truth"}},
      {"unlzss", {"--skip", "--offset", "--size", "-o"}},
      {"unrle", {"--width", "--offset", "--size", "-o"}},
      {"lzss", {"--offset", "--size", "-o"}},
  };
  for (const Case& c : cases) {
    for (const char* help : {"--help", "-h"}) {
      const CommandResult r = Run({c.Command, help});
      EXPECT_EQ(r.Status, 0) << c.Command << " " << help << ": " << r.Err;
      // Help was asked for, so it belongs on standard output and starts with the usage line. After
      // a mistake the usage line goes to standard error instead.
      EXPECT_TRUE(r.Out.starts_with(std::string("usage: mirotel ") + c.Command)) << c.Command << ": " << r.Out;
      for (const std::string& option : c.Options) {
        EXPECT_TRUE(Contains(r.Out, option)) << c.Command << " " << option << ": " << r.Out;
      }
    }
    // A mistake: the command and what is wrong, then the usage line.
    const CommandResult r = Run({c.Command, "--frobnicate"});
    EXPECT_EQ(r.Status, 2) << c.Command;
    const std::string first = r.Err.substr(0, r.Err.find('\n'));
    // Compared as a whole line, so rewording this message means changing the test.
    EXPECT_EQ(first, std::string("mirotel ") + c.Command + ": unknown option --frobnicate") << r.Err;
    EXPECT_TRUE(Contains(r.Err, std::string("\nusage: mirotel ") + c.Command)) << r.Err;
  }
}

TEST_F(Safety, OptionsTakeTheirValueAfterAnEqualsSignAndJobsAreCapped) {
  fixture::WriteGame(game_);
  // "--module=" FIXTURE_MODULE is joined by the compiler, so the macro has to be a string literal.
  // 100000 jobs are far more than there are pictures, and the command must accept the number and
  // still succeed.
  CommandResult r = Run({"extract", "--game=" + game_.string(), "--out=" + out_.string(), "--module=" FIXTURE_MODULE,
                         "--format=bmp", "--jobs=100000", "--only=1"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(out_ / "一" / "001 plain.bmp"));
  r = Run({"open", "1", "--game=" + game_.string(), "-o", (dir_ / "one.bmp").string(), "--module=" FIXTURE_MODULE});
  EXPECT_EQ(r.Status, 0) << r.Err;
  r = Run({"list", "--module=" FIXTURE_MODULE});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // 99999999999 is above 4294967295, the largest 32-bit value, so the number has to be capped and
  // not refused or wrapped round.
  r = Run({"verify", "--game=" + game_.string(), "--module=" FIXTURE_MODULE, "--jobs=99999999999"});
  EXPECT_EQ(r.Status, 0) << r.Err;
}

TEST_F(Safety, TheProgressLineFitsTheTerminalAndShowsNoRateBeforeThereIsOne) {
  WriteSampleGame();
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 40;
  size.ws_row = 20;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::string seen;
  // Reads from the start, so the terminal's buffer cannot fill up and hold back the command while
  // the test waits for it.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  });
  CommandRun run{ExtractSample(out_, {"--format", "bmp", "--jobs", "2"})};
  // Standard error goes to the terminal and not to the capture file, so the messages end up in
  // `seen` and r.Err stays empty.
  run.InChild = [slave] { dup2(slave, 2); };
  const pid_t pid = testing_host::StartCommand(MIROTEL_BINARY, run, scratch_, "progress");
  const CommandResult r = testing_host::WaitCommand(pid, run, scratch_, "progress");
  // The child has ended, so this closes the last slave end and the read on the master fails, which
  // ends the thread. The master itself is closed after the join, as the thread still reads from
  // it.
  close(slave);
  reader.join();
  close(master);
  EXPECT_EQ(r.Status, 0);
  // Each redraw starts with "\r\x1b[K"; what follows is one line of the terminal.
  std::vector<std::string> draws;
  // The marker is four bytes long, hence the steps of 4. Text before the first marker is passed
  // over, and the last piece runs to the end of what was seen.
  for (std::size_t at = seen.find("\r\x1b[K"); at != std::string::npos;) {
    const std::size_t next = seen.find("\r\x1b[K", at + 4);
    draws.push_back(seen.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
    at = next;
  }
  ASSERT_FALSE(draws.empty()) << seen;
  for (const std::string& draw : draws) {
    std::size_t columns = 0;
    // Counts columns by the first byte of each UTF-8 character. "a" takes 1; "一" (E4 B8 80) takes
    // 2; half-width "ﾒ" (EF BE 92) takes 1, as its second byte is at least BD.
    for (std::size_t i = 0; i < draw.size(); ++i) {
      const auto c = static_cast<unsigned char>(draw[i]);
      // What follows a line end is no longer part of this redraw's line.
      if (c == '\n' || c == '\r') break;
      if ((c & 0xC0) == 0x80) continue;
      // Wide characters (all that the captions use above U+1100, but half-width katakana) take two.
      columns += c >= 0xE1 && !(c == 0xEF && i + 1 < draw.size() && static_cast<unsigned char>(draw[i + 1]) >= 0xBD) ? 2 : 1;
    }
    // Fewer than 40, not up to 40: the last column stays free, so the line does not wrap and the
    // next redraw can clear all of it.
    EXPECT_LT(columns, 40u) << draw;
  }
  // Looks at the first redraw alone; later ones may show a rate, as pictures are done by then.
  EXPECT_FALSE(Contains(draws.front(), "/s")) << "a rate before any picture is done: " << draws.front();
}

}  // namespace
}  // namespace mirotel::host
