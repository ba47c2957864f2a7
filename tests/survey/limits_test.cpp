// SPDX-License-Identifier: GPL-3.0-or-later
// The survey's bounds: the most of a game it reads, the work its searches do over runs of one
// value, and running out of memory, which ends a run with one line instead of an abort.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "source/game_source.h"
#include "survey/opening.h"
#include "survey/survey.h"
#include "survey/trace.h"

namespace mirotel::survey {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every file has the size `sizes` gives it (`others` for the rest); reading one fails the test
// (a game past the limits is refused before any file is read).
class SizedSource final : public host::GameSource {
 public:
  SizedSource(std::map<std::string, std::uint64_t> sizes, std::uint64_t others) : sizes_(std::move(sizes)), others_(others) {}
  bool Read(std::string_view name, std::uint64_t, std::span<std::uint8_t>, std::string& cause) const override {
    ADD_FAILURE() << "read " << name;
    cause = "not to be read";
    return false;
  }
  std::optional<std::uint64_t> FileSize(std::string_view name, std::string&) const override {
    const auto it = sizes_.find(std::string(name));
    return it == sizes_.end() ? others_ : it->second;
  }
  std::string Describe() const override { return "sized"; }

 private:
  std::map<std::string, std::uint64_t> sizes_;
  std::uint64_t others_;
};

TEST(SurveyLimits, GamesPastTheLimitsAreRefusedBeforeAnyFileIsRead) {
  struct Case {
    const char* Name;
    std::map<std::string, std::uint64_t> Sizes;
    std::uint64_t Others;
    const char* Said;  // a word the one line holds
  };
  const Case cases[] = {
      {"one file a byte past the per-file limit", {{"misato.m_k", kFileLimit + 1}}, 4096, "misato.m_k"},
      {"one file of 4 GiB", {{"opening.bin", std::uint64_t{1} << 32}}, 4096, "opening.bin"},
      {"every file at the per-file limit, more than a disc together", {}, kFileLimit, "disc"},
      {"every file at 255 MiB", {}, std::uint64_t{255} << 20, "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const SizedSource source(c.Sizes, c.Others);
    const SurveyResult result = Survey(source, {});
    EXPECT_NE(result.Refused.find(c.Said), std::string::npos) << result.Refused;
    EXPECT_EQ(result.Refused.find('\n'), std::string::npos);
    EXPECT_TRUE(result.Entries.empty());
    EXPECT_TRUE(result.Files.empty());
  }
}

// A long run of map words that name one cell (zeros) keeps only the words a map reaching into
// it can take, whatever its length: the search over map places weighs those, not the run.
TEST(SurveyLimits, MapWordsInALongRunOfOneCellAreCutDown) {
  constexpr std::size_t kCells = 600, kWords = 40 * 28;
  std::mt19937 random(7);
  auto words = [&](std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned w = static_cast<unsigned>(random() % kCells) << 1;
      b.push_back(static_cast<std::uint8_t>(w >> 8));
      b.push_back(static_cast<std::uint8_t>(w));
    }
    return b;
  };
  struct Case {
    const char* Name;
    std::uint8_t Value;
    std::size_t Run;
  };
  const Case cases[] = {{"4 MiB of zeros", 0x00, 4u << 20}, {"64 KiB of zeros", 0x00, 64u << 10}, {"4 MiB of 0x01", 0x01, 4u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes file = words(3000);
    file.insert(file.end(), c.Run, c.Value);
    const Bytes behind = words(3000);
    file.insert(file.end(), behind.begin(), behind.end());
    std::size_t total = 0;
    for (const WordRun& run : FindWordRuns(file, {}, kCells, kWords)) {
      total += run.Cells.size();
      // Each run's words are the file's.
      for (std::size_t i = 0; i < run.Cells.size(); i += 97)
        ASSERT_EQ(run.Cells[i], (file[run.At + 2 * i] << 8 | file[run.At + 2 * i + 1]) >> 1u);
    }
    // At both offsets: the words in front and behind, and up to a map's words into the run
    // from each side.
    EXPECT_LE(total, 2 * (6000 + 2 * kWords) + 4);
  }
}

// A stream whose data length is known is decoded up to it and over the padding behind it, at
// most LzssTrace::kPaddingMost items of that, however many stored bytes follow.
TEST(SurveyLimits, TracesToAStreamsEndAreBoundedByItsData) {
  Bytes data(20000);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 64 % 7 + (random() % 3 == 0));
  // Stored as literals, eight to each flag byte 0xFF, so that padding bytes 0xFF behind are
  // literals from the first on.
  Bytes packed;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 8 == 0) packed.push_back(0xFF);
    packed.push_back(data[i]);
  }
  struct Case {
    const char* Name;
    std::uint8_t Value;
    std::size_t Behind;
    bool Certain;  // where the padding ends is known
  };
  const Case cases[] = {
      {"4 MiB of 0xFF (padding literals) behind", 0xFF, 4u << 20, false},
      {"99 bytes of 0xFF behind: eleven flag bytes and their literals", 0xFF, 99, true},
      {"4 MiB of zeros behind", 0x00, 4u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes stored = packed;
    stored.insert(stored.end(), c.Behind, c.Value);
    LzssTrace trace;
    trace.RunToEnd(stored, data.size());
    ASSERT_GE(trace.Decoded().size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), trace.Decoded().begin()));
    EXPECT_LE(trace.Items().size(), data.size() + LzssTrace::kPaddingMost + 2);
    const std::optional<std::size_t> item = trace.ItemReaching(data.size());
    ASSERT_TRUE(item);
    EXPECT_LE(trace.Items()[*item].Stored, packed.size());
    const std::size_t first = *item + 1;
    bool certain = true;
    const std::optional<std::uint32_t> end = trace.PaddingEnd(first, false, &certain);
    if (c.Value == 0xFF) {
      ASSERT_TRUE(end);
      EXPECT_EQ(certain, c.Certain);
      if (c.Certain) {
        // As the whole decode measures it.
        LzssTrace whole;
        whole.Run(stored, ~std::size_t{0});
        bool whole_certain = true;
        EXPECT_EQ(whole.PaddingEnd(first, false, &whole_certain), end);
        EXPECT_EQ(whole_certain, certain);
      }
    }
  }
}

// A run-length trace says how far it looked, so a search can pass over the places inside a run
// of one value from which it reads the same bytes.
TEST(SurveyLimits, RunLengthTracesSayHowFarTheyLooked) {
  struct Case {
    const char* Name;
    Bytes Stream;
    bool RanOut;  // looked further than the bytes given
  };
  Bytes ff(1 << 20, 0xFF);
  Bytes idle(4096, 0x20);
  Bytes short_rows = {0x00, 0x02, 0x11, 0x22, 0x80, 0x00, 0x00, 0x00};
  const Case cases[] = {
      {"a run of 0xFF: literals past the width", ff, false},
      {"commands that write nothing", idle, false},
      {"a row, then the end of the bytes", short_rows, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunLengthTrace t;
    TraceRunLength(c.Stream, 64, 32, t);
    if (c.RanOut) {
      EXPECT_GT(t.Looked, c.Stream.size());
      continue;
    }
    EXPECT_LT(t.Looked, 1024u);
    // The same bytes in front of other bytes read the same.
    Bytes other(c.Stream.begin(), c.Stream.begin() + static_cast<std::ptrdiff_t>(t.Looked));
    other.insert(other.end(), 64, 0x80);
    RunLengthTrace u;
    TraceRunLength(other, 64, 32, u);
    EXPECT_EQ(u.Rows, t.Rows);
    EXPECT_EQ(u.Commands, t.Commands);
    EXPECT_EQ(u.Stored, t.Stored);
    EXPECT_EQ(u.Overlong, t.Overlong);
  }
}

#ifdef MIROTEL_BINARY

struct Ran {
  int Status = -1;
  std::string Errors;
};

Ran Shell(const std::string& command, const fs::path& errors) {
  const int status = std::system((command + " >/dev/null 2>'" + errors.string() + "'").c_str());
  std::ifstream in(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

class SurveyLimitsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mirotel-survey-limits-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(Shell("'" MIROTEL_BINARY "' sample --out '" + (dir_ / "game").string() + "'", dir_ / "e").Status, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Survey(const std::string& prefix) const {
    return prefix + "'" MIROTEL_BINARY "' survey --game '" + (dir_ / "game").string() + "' -o '" + (dir_ / "p.json").string() + "'";
  }
  fs::path dir_;
};

TEST_F(SurveyLimitsCommand, PastTheLimitsOrOutOfMemoryIsOneLineAndStatusTwo) {
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, std::uint64_t>> Sizes;  // files made this long (sparse: no disk taken)
    std::string Prefix;
    const char* Said;
  };
  constexpr std::uint64_t kLarge = std::uint64_t{60} << 20;
  const Case cases[] = {
      // Within the limits, but the files alone take more than the process may.
      {"memory for the process limited to 150 MB",
       {{"misato.m_k", kLarge}, {"opening.bin", kLarge}, {"prolog.bin", kLarge}, {"dtbsbin", kLarge}},
       "ulimit -v 150000; ",
       "memory"},
      {"a game file past the per-file limit", {{"misato.m_k", kFileLimit + 4096}}, "", "misato.m_k"},
  };
#if defined(__SANITIZE_ADDRESS__)
  // The address space of a sanitizer build is not the program's own: its shadow memory alone
  // is past any limit the memory case sets.
  constexpr bool kLimitsAddressSpace = false;
#else
  constexpr bool kLimitsAddressSpace = true;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!kLimitsAddressSpace && !c.Prefix.empty()) continue;
    for (const auto& [name, size] : c.Sizes) fs::resize_file(dir_ / "game" / name, size);
    const Ran run = Shell("sh -c \"" + Survey(c.Prefix) + " --jobs 2\"", dir_ / "errors");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
    EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
    EXPECT_FALSE(fs::exists(dir_ / "p.json"));
  }
}

#endif

}  // namespace
}  // namespace mirotel::survey
