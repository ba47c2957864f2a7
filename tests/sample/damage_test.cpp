// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged games: each file of the sample game in turn cut to half its length, zeroed, or
// filled with random bytes, and the whole game extracted by the command built with
// AddressSanitizer. The command must never crash, hang or write outside its output folder;
// the pictures that read the damaged file must fail with a message (where their bytes are
// gone) or still open (where the bytes are there but wrong); every other picture must come
// out exactly as from the undamaged game.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/open_entry.h"
#include "sample/sample.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty, so a missing
// log gives empty text in Text().
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The pictures the command's messages name: "mirotel extract: 012 FOLDER/CAPTION: CAUSE" for
// one picture, "mirotel extract: CAUSE: N pictures (12-30, 41)" for a cause that several share.
std::set<int> Reported(const std::string& err) {
  std::set<int> indices;
  constexpr std::string_view kPrefix = "mirotel extract: ";
  for (std::size_t at = 0; (at = err.find(kPrefix, at)) != std::string::npos;) {
    const std::size_t start = at + kPrefix.size();
    // On a last line without a newline, find returns npos and the count becomes huge; substr then
    // stops at the end of the string.
    const std::string line = err.substr(start, err.find('\n', start) - start);
    at = start;
    // The single-picture form is known by its three-digit index and the space after it: "012 "
    // gives 12, as stoi reads decimal in spite of the leading zero.
    if (line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
      indices.insert(std::stoi(line.substr(0, 3)));
    }
    const std::size_t open = line.rfind(" pictures (");
    if (open == std::string::npos || !line.ends_with(")")) continue;
    // " pictures (" is 11 characters long, and the 12th one taken off the length is the closing
    // bracket. "N pictures (12-30, 41)" leaves "12-30, 41".
    std::string list = line.substr(open + 11, line.size() - open - 12);
    for (std::size_t i = 0; i < list.size();) {
      std::size_t next = list.find(", ", i);
      const std::string item = list.substr(i, next == std::string::npos ? std::string::npos : next - i);
      const std::size_t dash = item.find('-');
      const int first = std::stoi(item.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
      // Ranges include both ends: "12-30, 41" adds 12 to 30 and then 41, 20 indices in all. An
      // item without a dash is a range of one.
      for (int k = first; k <= last; ++k) indices.insert(k);
      i = next == std::string::npos ? list.size() : next + 2;
    }
  }
  return indices;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the
// command can read the whole file.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::string Text(const fs::path& path) {
  const Bytes b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

// Runs the command in `dir` with stdout and stderr into files there; the exit status, or
// -1 when it did not exit normally.
int Extract(const fs::path& dir, unsigned jobs) {
  // The cd makes game, out and the two logs relative to this job's own folder. timeout stops a
  // hung run after 300 seconds, and kills it 10 seconds later if it is still there; that gives a
  // status such as 124. The sanitizers get 86 and 87, so neither case can be taken for the 0 or 1
  // that the test accepts.
  const std::string command = "cd '" + dir.string() +
                              "' && timeout -k 10 300 env ASAN_OPTIONS=exitcode=86:detect_leaks=1 "
                              "UBSAN_OPTIONS=exitcode=87:halt_on_error=1:print_stacktrace=1 '" MIROTEL_BINARY
                              "' extract --game game --out out --format bmp --jobs " +
                              std::to_string(jobs) + " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pictures a run wrote: entry index -> bytes.
std::map<int, Bytes> Pictures(const fs::path& out) {
  std::map<int, Bytes> pictures;
  // A run that never made its output folder counts as one without pictures; the iterator would
  // throw on a missing path.
  if (!fs::exists(out)) return pictures;
  for (const auto& f : fs::recursive_directory_iterator(out)) {
    if (!f.is_regular_file() || f.path().extension() != ".bmp") continue;
    const std::string name = f.path().filename().string();
    // The file name has to begin with the three-digit entry index, the same number that Reported()
    // takes from the messages and Reference::Index holds. That is what lets the test join the
    // three.
    pictures[std::stoi(name.substr(0, 3))] = ReadAll(f.path());
  }
  return pictures;
}

enum class Damage { Truncate, Zero, Randomise };
const char* Name(Damage d) { return d == Damage::Truncate ? "truncated" : d == Damage::Zero ? "zeroed" : "randomised"; }

Bytes Damaged(const Bytes& original, Damage d, std::uint32_t seed) {
  switch (d) {
    // The half rounds down: a file of 7 bytes keeps its first 3. The other two kinds keep the
    // length, so there the offsets still lie inside the file but the content is wrong.
    case Damage::Truncate: return Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    case Damage::Zero: return Bytes(original.size(), 0);
    case Damage::Randomise: {
      Bytes b(original.size());
      // The xorshift steps below would stay at zero for ever from a zero state; the added 1 lets
      // seed 0 start from 1. The same seed gives the same bytes, so a failing job can be repeated.
      std::uint32_t x = seed * 2654435761u + 1;
      for (auto& byte : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = static_cast<std::uint8_t>(x >> 11);
      }
      return b;
    }
  }
  return original;
}

// An undamaged run gives the expected bitmaps. Then each damaged copy is extracted in its own
// folder, and each picture is judged by whether it reads the damaged file and whether the bytes it
// needs lie past the new end.
TEST(DamagedGame, NeverCrashesAndReportsEveryAffectedPicture) {
  Sample sample;
  std::string error;
  ASSERT_TRUE(BuildSample(sample, error)) << error;
  const fs::path root = fs::temp_directory_path() / ("mirotel-damage-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path base = root / "base";
  ASSERT_TRUE(WriteSample(sample, base / "game", error)) << error;
  // hardware_concurrency may return 0 when the count is unknown; the floor of 2 also leaves at
  // least one worker after the halving below.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  ASSERT_EQ(Extract(base, cores), 0) << Text(base / "stderr.txt");
  const std::map<int, Bytes> expected = Pictures(base / "out");
  ASSERT_EQ(expected.size(), sample.References.size());

  // Which entries read which file, and how far.
  std::map<std::string, std::vector<std::pair<int, std::uint64_t>>> readers;  // file -> (index, end)
  for (const Reference& r : sample.References) {
    // An entry may have several ranges, in one file or in more, and each adds its own record. A
    // range at offset 0x100 of size 0x80 is stored with end 0x180.
    for (const host::StoredRange& range : host::StoredRanges(*r.Entry))
      readers[range.File].push_back({r.Index, range.Offset + range.Size});
  }

  struct Job {
    std::string File;
    Damage Kind;
  };
  std::vector<Job> jobs;
  for (const auto& [name, bytes] : sample.Files) {
    for (Damage d : {Damage::Truncate, Damage::Zero, Damage::Randomise}) jobs.push_back({name, d});
  }

  // Guards problems and the three totals, which the workers share. Each worker keeps its own
  // counts and messages and takes the lock once per job, after the slow work.
  std::mutex mutex;
  std::vector<std::string> problems;
  std::size_t failed_as_expected = 0, opened_from_wrong_bytes = 0, unaffected = 0;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add gives each job index to one worker only. A worker leaves when its index is past
    // the list.
    for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[j];
      const std::string what = job.File + " " + Name(job.Kind);
      std::vector<std::string> found;
      const fs::path dir = root / std::to_string(j);
      fs::create_directories(dir / "game");
      Bytes damaged;
      for (const auto& [name, bytes] : sample.Files) {
        if (name == job.File) {
          damaged = Damaged(bytes, job.Kind, static_cast<std::uint32_t>(j));
          WriteAll(dir / "game" / name, damaged);
        } else {
          // A hard link saves copying the undamaged files. The damaged one is written as a new
          // file instead, since writing through a link would change the base game and the other
          // jobs with it.
          fs::create_hard_link(base / "game" / name, dir / "game" / name);
        }
      }
      const int status = Extract(dir, 2);
      const std::string err = Text(dir / "stderr.txt");
      // Status 1 means that some pictures failed, which damage may cause. Anything else, such as a
      // timeout, a sanitizer exit or -1, is a problem.
      if (status != 0 && status != 1) found.push_back("exit status " + std::to_string(status) + "\n" + err);
      // The log is searched as well as the status, so a report is noticed whatever status the
      // command ended with.
      if (err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos)
        found.push_back("sanitizer report:\n" + err);

      // Nothing but the output folder and the two logs appears; the game is left as it was.
      std::set<std::string> names;
      for (const auto& f : fs::directory_iterator(dir)) names.insert(f.path().filename().string());
      // The names must match exactly, so a missing out folder is reported as well as an extra
      // file.
      if (names != std::set<std::string>{"game", "out", "stderr.txt", "stdout.txt"}) found.push_back("wrote beside out/");
      std::size_t game_files = 0;
      for (const auto& f : fs::directory_iterator(dir / "game")) {
        ++game_files;
        const std::string name = f.path().filename().string();
        const auto it = sample.Files.find(name);
        // The comparison uses the bytes in memory, not the base folder, which shares its storage
        // with the links and would change along with them. The count after the loop finds files
        // that were removed.
        if (it == sample.Files.end() || ReadAll(f.path()) != (name == job.File ? damaged : it->second))
          found.push_back("changed game file " + name);
      }
      if (game_files != sample.Files.size()) found.push_back("game folder changed");

      const std::map<int, Bytes> got = Pictures(dir / "out");
      const std::set<int> reported_indices = Reported(err);
      bool any_failed = false;
      std::size_t failed_here = 0, wrong_here = 0, unaffected_here = 0;
      for (const Reference& r : sample.References) {
        bool reads = false, gone = false;
        for (const auto& [index, end] : readers[job.File]) {
          if (index != r.Index) continue;
          reads = true;
          // With 1000 bytes cut to 500, a range ending at 500 is still whole and one ending at 501
          // is gone. One lost range is enough to make the picture fail.
          gone = gone || end > damaged.size();
        }
        const auto picture = got.find(r.Index);
        const bool reported = reported_indices.count(r.Index) != 0;
        if (gone) {
          any_failed = true;
          ++failed_here;
          if (picture != got.end()) found.push_back(r.Label + ": opened although its bytes are gone");
          if (!reported) found.push_back(r.Label + ": failed without a message");
        } else if (reads && job.Kind != Damage::Truncate) {
          // Zeroed and random bytes have the right length, so the picture must still open. Its
          // content cannot be predicted, so only the size of the bitmap file is compared.
          ++wrong_here;
          if (picture == got.end()) {
            found.push_back(r.Label + ": did not open from wrong bytes: " + err);
          } else if (picture->second.size() != expected.at(r.Index).size()) {
            found.push_back(r.Label + ": a bitmap of another size");
          }
        } else {
          // This also takes in pictures that read a truncated file but whose ranges all end before
          // the cut; they must match byte for byte.
          ++unaffected_here;
          if (picture == got.end() || picture->second != expected.at(r.Index))
            found.push_back(r.Label + ": differs from the undamaged game");
        }
      }
      // The status must be 1 exactly when some picture lost bytes: a failure may not end in 0, nor
      // a game that still opens in 1.
      if ((status == 1) != any_failed) found.push_back("exit status " + std::to_string(status));
      // The folder of a job with problems stays on disk for inspection. Removing the links of a
      // good job leaves the base files in place.
      if (found.empty()) {
        fs::remove_all(dir);
      }
      std::lock_guard lock(mutex);
      for (const std::string& f : found) problems.push_back(what + ": " + f);
      failed_as_expected += failed_here, opened_from_wrong_bytes += wrong_here, unaffected += unaffected_here;
    }
  };
  std::vector<std::thread> threads;
  // Each worker's command runs with two jobs, so half as many workers as cores keeps the load near
  // the core count: 8 cores give 4 workers.
  for (unsigned t = 0; t < std::max(1u, cores / 2); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  std::printf("%zu damaged games: %zu pictures failed with a message, %zu opened from wrong bytes, %zu came out as "
              "from the undamaged game\n",
              jobs.size(), failed_as_expected, opened_from_wrong_bytes, unaffected);
  // Without these two checks the test could pass although no damage ever reached a picture.
  EXPECT_GT(failed_as_expected, 0u);
  EXPECT_GT(opened_from_wrong_bytes, 0u);
  // Workers only collect text; the failures are raised here, after the joins, on the test's own
  // thread.
  for (const std::string& p : problems) ADD_FAILURE() << p;
  if (problems.empty()) fs::remove_all(root);
}

}  // namespace
}  // namespace mirotel::sample
