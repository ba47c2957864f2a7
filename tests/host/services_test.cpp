// SPDX-License-Identifier: GPL-3.0-or-later
// The host's three services as a reader calls them: their contracts, their refusals and the
// message each failure leaves for the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "source/game_source.h"
#include "host/services.h"
#include "readers/host_string.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

using testing_host::TempDir;
using testing_host::WriteBytes;

// Byte i is (i * 7 + salt) mod 256. As 7 is odd, values repeat only after 256 bytes, so a read
// from a wrong offset gives different bytes. Counting(10, 3) starts 3, 10, 17.
std::vector<std::uint8_t> Counting(std::size_t n, int salt = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return bytes;
}

// A game directory with data.bin (100 bytes), UPPER.BIN (10 bytes) and a sub-directory, set as
// the services' session for the test.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_ / "data.bin", Counting(100));
    WriteBytes(dir_ / "UPPER.BIN", Counting(10, 3));
    std::filesystem::create_directories(dir_ / "sub");
    WriteBytes(dir_ / "sub" / "data.bin", Counting(100));
    std::string error;
    source_ = OpenDirectorySource(dir_.path(), error);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a source.
    ASSERT_TRUE(source_) << error;
    // The session gets a raw pointer, while source_ stays the owner and must outlive its time as
    // the session.
    SetSession(source_.get());
    // Tests share the main thread and so its message. Clearing it lets a test that expects an
    // empty message hold whatever ran before.
    ClearServiceMessage();
  }
  // Runs before the members are destroyed, so the session never points at a dead source.
  void TearDown() override { SetSession(nullptr); }

  // CGVwReadFile with the name in the host-string form.
  Status Read(std::string_view name, std::uint32_t offset, std::vector<std::uint8_t>& buffer) {
    // The record keeps only a pointer to the text, so this string has to live until the call
    // returns.
    HostString host_name = HostString::Copy(name);
    // The buffer's own size is the requested size, so a test picks how many bytes to read by
    // sizing the vector.
    TArgs_CGVwReadFile00 args{buffer.data(), host_name.Text(), offset, static_cast<std::uint32_t>(buffer.size())};
    // A start value unlike the expected statuses: a service that returned without writing the cell
    // would fail the comparison below.
    std::int32_t cell = 12345;
    const Status status = CGVwReadFile(&args, nullptr, &cell);
    // A non-fatal check, because the fatal ASSERT forms cannot be used in a function that returns
    // a value.
    EXPECT_EQ(cell, status) << "the HostStatus cell holds the status";
    return status;
  }

  // Members are destroyed in reverse order, so source_ goes before the directory it reads from.
  // Keep dir_ declared first.
  TempDir dir_;
  std::unique_ptr<GameSource> source_;
};

TEST(BareFileName, AcceptsPlainNamesOnly) {
  struct Case {
    std::string_view Name;
    bool Bare;
  };
  // Only one dot and two dots are special, so "..." passes. Either slash is refused on every
  // platform, as is a drive prefix. The last case gives its length of 3, since a view made from
  // the pointer alone would end at the NUL and test plain "x".
  const Case cases[] = {
      {"prolog.bin", true},  {"ykbin", true},       {"a", true},         {"...", true},
      {".hidden", true},     {"a.b.c", true},       {"", false},         {".", false},
      {"..", false},         {"a/b", false},        {"/abs", false},     {"a\\b", false},
      {"\\abs", false},      {"C:x", false},        {"c:", false},       {"C:\\x", false},
      {"../x", false},       {"..\\x", false},      {"x/", false},       {std::string_view("x\0y", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBareFileName(c.Name), c.Bare) << "'" << c.Name << "'";
}

TEST_F(Services, ReadFileFillsExactlyTheRange) {
  const std::vector<std::uint8_t> data = Counting(100);
  struct Case {
    std::uint32_t Offset, Size;
  };
  // The whole file, its last byte (99 + 1 = 100, exactly the length), a middle range and the first
  // byte.
  for (const Case c : {Case{0, 100}, Case{99, 1}, Case{37, 20}, Case{0, 1}}) {
    // The 0xEE fill exposes bytes the read left alone. Only index 34 of the file could hide one,
    // as 34 * 7 = 238 = 0xEE.
    std::vector<std::uint8_t> buffer(c.Size, 0xEE);
    ASSERT_EQ(Read("data.bin", c.Offset, buffer), kStatusOk) << c.Offset << "+" << c.Size;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + c.Offset)) << c.Offset << "+" << c.Size;
  }
  // SetUp cleared the message, so this shows that successful reads leave none behind.
  EXPECT_TRUE(ServiceMessage().empty());
}

TEST_F(Services, ReadFileRefusesRangesPastTheEndWithTheFileOffsetSizeAndLength) {
  struct Case {
    std::uint32_t Offset, Size;
    const char* OffsetText;
    const char* SizeText;
  };
  // In the last case the sum wraps in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, which would look like
  // a range inside the 100 bytes. The check has to be made in wider arithmetic or without adding.
  const Case cases[] = {
      {90, 11, "0x5A", "0xB"},                               // one byte too many
      {100, 1, "0x64", "0x1"},                               // starts at the end
      {101, 0, "0x65", "0x0"},                               // starts past the end, reads nothing
      {0xFFFFFFF0u, 0x20, "0xFFFFFFF0", "0x20"},             // offset + size beyond 32 bits
  };
  for (const Case& c : cases) {
    // With size 0 the vector's data pointer may be null. The expected status is still
    // kHostPastEnd, so a null buffer must not be refused as a bad argument when nothing is asked
    // for.
    std::vector<std::uint8_t> buffer(c.Size, 0xEE);
    EXPECT_EQ(Read("data.bin", c.Offset, buffer), kHostPastEnd) << c.OffsetText;
    const std::string& message = ServiceMessage();
    EXPECT_NE(message.find("data.bin"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("offset ") + c.OffsetText), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("size ") + c.SizeText), std::string::npos) << message;
    EXPECT_NE(message.find("100 bytes"), std::string::npos) << message;
  }
}

TEST_F(Services, ReadFileRefusesNamesThatAreNotBare) {
  // sub/data.bin exists with readable bytes, so its refusal has to come from the form of the name
  // and not from a failed lookup.
  for (std::string_view name : {"../data.bin", "sub/data.bin", "sub\\data.bin", "C:data.bin", "c:\\data.bin", "",
                                ".", "..", "/data.bin"}) {
    std::vector<std::uint8_t> buffer(4, 0xEE);
    EXPECT_EQ(Read(name, 0, buffer), kHostBadFileName) << "'" << name << "'";
    // A refused name must leave the caller's buffer as it was.
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0xEE)) << "'" << name << "'";
    EXPECT_NE(ServiceMessage().find("not a bare file name"), std::string::npos) << ServiceMessage();
  }
}

TEST_F(Services, ReadFileReportsMissingFilesAndDirectories) {
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(Read("missing.bin", 0, buffer), kHostNoSuchFile);
  EXPECT_NE(ServiceMessage().find("missing.bin"), std::string::npos);
  EXPECT_NE(ServiceMessage().find("no such file"), std::string::npos) << ServiceMessage();
  // The directory exists, yet it gives the same status as a missing file. Only the message tells
  // the two causes apart.
  EXPECT_EQ(Read("sub", 0, buffer), kHostNoSuchFile);
  EXPECT_NE(ServiceMessage().find("not a regular file"), std::string::npos) << ServiceMessage();
}

TEST_F(Services, ReadFileFindsANameInOtherLetterCase) {
  std::vector<std::uint8_t> buffer(10);
  // The file on disk is UPPER.BIN, so on a case-sensitive file system an exact lookup alone would
  // miss it. Its salt of 3 also sets its bytes apart from those of data.bin.
  ASSERT_EQ(Read("upper.bin", 0, buffer), kStatusOk) << ServiceMessage();
  EXPECT_EQ(buffer, Counting(10, 3));
}

TEST_F(Services, ReadFileChecksTheHostStringForm) {
  // count, length, characters, NUL
  auto make = [](std::int32_t count, std::int32_t length, std::string_view text) {
    // The count takes bytes 0 to 3, the length bytes 4 to 7, and the text starts at byte 8. The
    // extra byte is the closing NUL, so "data.bin" needs 8 + 8 + 1 = 17 bytes.
    std::vector<char> bytes(8 + text.size() + 1, '\0');
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    std::memcpy(bytes.data() + 8, text.data(), text.size());
    return bytes;
  };
  struct Case {
    std::int32_t Count, Length;
    Status Expected;
  };
  // The count must be positive, whatever its size, and the length must agree with where the NUL
  // stands: 8 for "data.bin", so 7 and 9 are both refused.
  for (const Case c : {Case{1, 8, kStatusOk}, Case{3, 8, kStatusOk}, Case{0, 8, kHostBadFileName},
                       Case{-1, 8, kHostBadFileName}, Case{1, 7, kHostBadFileName}, Case{1, 9, kHostBadFileName}}) {
    std::vector<char> name = make(c.Count, c.Length, "data.bin");
    std::vector<std::uint8_t> buffer(4);
    // The service gets the address of the text, not of the block, and finds count and length in
    // the 8 bytes before it.
    TArgs_CGVwReadFile00 args{buffer.data(), name.data() + 8, 0, 4};
    // The status cell is optional: with a null one the result comes back through the return value
    // alone.
    EXPECT_EQ(CGVwReadFile(&args, nullptr, nullptr), c.Expected) << c.Count << " " << c.Length;
  }
  std::vector<std::uint8_t> buffer(4);
  TArgs_CGVwReadFile00 no_name{buffer.data(), nullptr, 0, 4};
  EXPECT_EQ(CGVwReadFile(&no_name, nullptr, nullptr), kHostBadFileName);
}

TEST_F(Services, ReadFileRefusesMissingRecordsAndBuffers) {
  EXPECT_EQ(CGVwReadFile(nullptr, nullptr, nullptr), kHostBadArguments);
  HostString name = HostString::Copy("data.bin");
  // Name, offset and size are all valid here, so the null buffer alone causes the refusal.
  TArgs_CGVwReadFile00 args{nullptr, name.Text(), 0, 4};
  EXPECT_EQ(CGVwReadFile(&args, nullptr, nullptr), kHostBadArguments);
  // source_ is still alive and data.bin still readable, so the next status depends on the session
  // alone.
  SetSession(nullptr);
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(Read("data.bin", 0, buffer), kHostNoSession);
}

TEST_F(Services, EachThreadKeepsItsOwnMessage) {
  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(Read("missing.bin", 0, buffer), kHostNoSuchFile);
  std::string other;
  // The thread is joined at once, so its message and the string it fills are complete before the
  // checks, and no lock is needed.
  std::thread([&] {
    // 200 bytes are more than the file's 100, so this read fails and leaves a message on the
    // second thread.
    std::vector<std::uint8_t> b(200);
    Status s = Read("data.bin", 0, b);
    // The message belongs to the thread that made the call, so it is copied out before that thread
    // ends.
    other = std::to_string(s) + ":" + ServiceMessage();
  }).join();
  EXPECT_NE(other.find(":cannot read data.bin"), std::string::npos) << other;
  EXPECT_NE(ServiceMessage().find("missing.bin"), std::string::npos) << "this thread's message is unchanged";
}

TEST_F(Services, AMessageOfAVeryLongNameKeepsItsBeginningWholeCharacters) {
  std::string name;
  // The name comes to 600 * 3 + 4 = 1804 bytes, longer than the 1024 allowed for a message and
  // than the 255 bytes Linux file systems usually allow for a name. The lookup must still end as
  // kHostNoSuchFile.
  for (int i = 0; i < 600; ++i) name += "\u30A2";  // three bytes each in UTF-8
  name += ".bin";
  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(Read(name, 0, buffer), kHostNoSuchFile);
  const std::string message = ServiceMessage();
  // The name as messages show outside text: its first 200 characters, whole, then "…".
  std::string shown;
  for (int i = 0; i < 200; ++i) shown += "\u30A2";
  // rfind with position 0 tests for a prefix. That prefix is 12 + 200 * 3 + 3 = 615 bytes, so it
  // fits whole, and a cut by bytes inside a character would break the match.
  EXPECT_EQ(message.rfind("cannot read " + shown + "\u2026", 0), 0u) << message;
  EXPECT_LE(message.size(), 1024u);
}

TEST_F(Services, AMessageShowsTheModulesFileNameInert) {
  std::vector<std::uint8_t> buffer(4);
  // ESC ] 0 ; up to BEL is the terminal command that sets a window title, so printed raw this name
  // would act on the terminal. Control characters must appear as three octal digits, and 0x9B,
  // which is not valid UTF-8 by itself, as \x9b.
  ASSERT_EQ(Read("a\x1b]0;owned\x07\n\x9b.bin", 0, buffer), kHostNoSuchFile);
  EXPECT_EQ(ServiceMessage().rfind("cannot read a\\033]0;owned\\007\\012\\x9b.bin", 0), 0u) << ServiceMessage();
}

// The threads share the session that SetUp set on the main thread. Unlike the message, the session
// is not kept per thread.
TEST_F(Services, ConcurrentReadsGetTheirOwnBytes) {
  const std::vector<std::uint8_t> data = Counting(100);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Offsets stay within 0 to 89, so a 10-byte read ends at byte 99 at the latest and must
        // succeed. Thread 7 starts at 91 % 90 = 1.
        const std::uint32_t offset = static_cast<std::uint32_t>((t * 13 + i) % 90);
        std::vector<std::uint8_t> buffer(10);
        if (Read("data.bin", offset, buffer) != kStatusOk ||
            !std::equal(buffer.begin(), buffer.end(), data.begin() + offset))
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A game file changed on disk between two reads of it: the second read gives the bytes the
// name leads to now, or the cause it cannot, as if the file had not been read before.
TEST_F(Services, AFileChangedBetweenReadsIsReadAsItNowStands) {
  // The two contents differ in length and in start value (0 against 99), so old bytes cannot pass
  // for new ones.
  const std::vector<std::uint8_t> before = Counting(100), after = Counting(120, 99);
  std::vector<std::uint8_t> grown = before;
  grown.resize(150, 'x');
  const std::filesystem::path path = dir_ / "changing.bin";
  const std::filesystem::path temporary = dir_ / "new.tmp";
  struct Case {
    const char* Name;
    // Run between the two reads. The lambdas hold path and temporary by reference, which both
    // outlive the loop below.
    std::function<void()> Change;
    std::uint32_t Offset, Size;
    Status Expected;
    const std::vector<std::uint8_t>* Now;  // the file's bytes now, when the read succeeds
    const char* Cause;                     // in the message, when it fails
  };
  // The ranges are chosen so that old knowledge gives a wrong answer. 40 + 20 = 60 fits the old
  // 100 bytes but not the 50 left, 95 + 55 = 150 fits only the grown file, 90 + 30 = 120 fits only
  // the replacement, and 10 + 30 would still succeed from a removed file held open.
  const Case cases[] = {
      {"unchanged", [] {}, 90, 10, kStatusOk, &before, ""},
      {"cut short", [&] { std::filesystem::resize_file(path, 50); }, 40, 20, kHostPastEnd, nullptr, "file is 50 bytes"},
      {"cut short, read before the cut", [&] { std::filesystem::resize_file(path, 50); }, 0, 50, kStatusOk, &before, ""},
      {"grown", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << std::string(50, 'x'); }, 95, 55,
       kStatusOk, &grown, ""},
      {"replaced by another file",
       [&] {
         // Written under another name and renamed over the old one, so the name leads to a
         // different file. On POSIX systems a handle opened earlier would still give the old
         // bytes.
         WriteBytes(temporary, after);
         std::filesystem::rename(temporary, path);
       },
       90, 30, kStatusOk, &after, ""},
      {"removed", [&] { std::filesystem::remove(path); }, 10, 30, kHostNoSuchFile, nullptr, "no such file"},
      {"removed and made again",
       [&] {
         std::filesystem::remove(path);
         WriteBytes(path, after);
       },
       100, 20, kStatusOk, &after, ""},
      {"replaced by a folder",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       10, 30, kHostNoSuchFile, nullptr, "not a regular file"},
  };
  for (const Case& c : cases) {
    // A case may leave a file, a folder or nothing at this path. remove_all takes all three, where
    // WriteBytes could not write over a folder.
    std::filesystem::remove_all(path);
    WriteBytes(path, before);
    std::vector<std::uint8_t> first(100);
    // This first read lets the source take up whatever it keeps about the file, so the change
    // comes after that.
    ASSERT_EQ(Read("changing.bin", 0, first), kStatusOk) << c.Name << ": " << ServiceMessage();
    ASSERT_EQ(first, before) << c.Name;
    c.Change();
    std::vector<std::uint8_t> buffer(c.Size, 0xEE);
    EXPECT_EQ(Read("changing.bin", c.Offset, buffer), c.Expected) << c.Name << ": " << ServiceMessage();
    // A null Now marks the cases that must fail; for them the message has to name the present
    // cause.
    if (c.Now) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), c.Now->begin() + c.Offset)) << c.Name;
    } else {
      EXPECT_NE(ServiceMessage().find(c.Cause), std::string::npos) << c.Name << ": " << ServiceMessage();
    }
  }
}

#ifndef _WIN32
// A pipe or device where a game file belongs is refused, never waited on; a link to a
// regular file is read through.
TEST_F(Services, ReadFileRefusesPipesAndDevicesAndFollowsLinksToFiles) {
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "pipe.bin").c_str(), 0600), 0);
  // /dev/zero gives zero bytes without end, so a read that skipped the file type check would
  // succeed instead of failing.
  std::filesystem::create_symlink("/dev/zero", dir_ / "device.bin");
  std::filesystem::create_symlink(dir_ / "pipe.bin", dir_ / "pipelink.bin");
  std::filesystem::create_symlink(dir_ / "data.bin", dir_ / "link.bin");
  struct Case {
    const char* Name;
    Status Expected;
    const char* Cause;
  };
  for (const Case& c : {Case{"pipe.bin", kHostNoSuchFile, "not a regular file"},
                        Case{"pipelink.bin", kHostNoSuchFile, "not a regular file"},
                        Case{"device.bin", kHostNoSuchFile, "not a regular file"},
                        Case{"link.bin", kStatusOk, ""}}) {
    // The second pass repeats the read after the source has met the name once, and the answer must
    // be the same.
    for (int time = 0; time < 2; ++time) {
      std::vector<std::uint8_t> buffer(10, 0xEE);
      EXPECT_EQ(Read(c.Name, 5, buffer), c.Expected) << c.Name;
      if (c.Expected == kStatusOk) {
        const std::vector<std::uint8_t> data = Counting(100);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin() + 5)) << c.Name;
      } else {
        EXPECT_NE(ServiceMessage().find(c.Cause), std::string::npos) << c.Name << ": " << ServiceMessage();
      }
    }
  }
}

// Reading many more files than the source keeps open, from several threads in different
// orders: every read gets its own file's bytes, and the files held open stay few.
TEST(DirectorySourceFiles, ManyFilesFromManyThreadsHoldFewOpen) {
  // Counts this process's open descriptors. Listing the directory opens one itself, but it does so
  // in both counts, so it drops out of the difference.
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  TempDir dir;
  constexpr int kFiles = 300;
  // File i has 64 + i bytes and starts at i mod 256, so a read served from a neighbouring file
  // gives different bytes.
  for (int i = 0; i < kFiles; ++i) WriteBytes(dir / ("f" + std::to_string(i)), Counting(64 + i, i));
  std::string error;
  const std::unique_ptr<GameSource> source = OpenDirectorySource(dir.path(), error);
  ASSERT_TRUE(source) << error;
  // Taken after the source is opened, so the later difference shows only what the reads leave
  // open.
  const auto before = open_descriptors();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kFiles; ++k) {
          // Each thread walks with its own odd step, and each round starts 7 files further on.
          // With t = 2 and round 1, k = 10 gives 10 * 5 + 7 = 57. A step that shares a factor with
          // 300 revisits files: step 3 is back at its start after 100 reads.
          const int i = (k * (2 * t + 1) + round * 7) % kFiles;
          std::vector<std::uint8_t> buffer(10);
          std::string cause;
          const std::vector<std::uint8_t> expected = Counting(64 + i, i);
          // Calls the source directly, without session or service, so the cause comes back in a
          // string. The offset is at most 49 and the read ends by byte 59, inside even the
          // smallest file of 64 bytes.
          if (!source->Read("f" + std::to_string(i), static_cast<std::uint64_t>(i % 50), buffer, cause) ||
              !std::equal(buffer.begin(), buffer.end(), expected.begin() + i % 50)) {
            ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Far below the 300 files read, so a source that kept each file open would fail here.
  EXPECT_LE(open_descriptors() - before, 100) << "files held open";
}
#endif

// --- ConvertPalette -----------------------------------------------------------------------

std::array<std::uint8_t, 4> Entry(const std::vector<std::uint8_t>& table, int i) {
  return {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
}

TEST_F(Services, ConvertPaletteScalesEachChannelByTruncation) {
  struct Case {
    std::uint8_t First, Second;
    bool Intel;
    std::array<std::uint8_t, 4> Expected;  // blue, green, red, 0
  };
  // Each word holds 5 bits per channel: red lowest, then green, then blue, with the top bit
  // ignored. A level v becomes v * 255 / 31 rounded down, so 16 gives 131, not 132. With Intel set
  // the first byte is the low one: 00 1F is then 0x1F00, with green 24 giving 197 and blue 7
  // giving 57.
  const Case cases[] = {
      {0x7F, 0xFF, false, {255, 255, 255, 0}}, {0xFF, 0xFF, false, {255, 255, 255, 0}},
      {0x80, 0x00, false, {0, 0, 0, 0}},       {0x00, 0x1F, false, {0, 0, 255, 0}},
      {0x7C, 0x00, false, {255, 0, 0, 0}},     {0x42, 0x10, false, {131, 131, 131, 0}},
      {0x00, 0x1F, true, {57, 197, 0, 0}},     {0x1F, 0x00, true, {0, 0, 255, 0}},
      {0x00, 0x01, false, {0, 0, 8, 0}},       {0x00, 0x0F, false, {0, 0, 123, 0}},
      {0x03, 0xC0, false, {0, 246, 0, 0}},     {0x00, 0x20, false, {0, 8, 0, 0}},
  };
  for (const Case& c : cases) {
    // All 256 words are supplied, because the colour count below makes the service read 512 bytes.
    std::vector<std::uint8_t> words(512, 0);
    words[0] = c.First;
    words[1] = c.Second;
    std::vector<std::uint8_t> table(1024, 0xCC);
    TPaletteArgs args{table.data(), words.data(), 1};
    TPaletteOpts options{256, c.Intel ? 1u : 0u};
    ASSERT_EQ(ConvertPalette(&args, &options, nullptr), kStatusOk);
    EXPECT_EQ(Entry(table, 0), c.Expected) << std::hex << int(c.First) << " " << int(c.Second) << " " << c.Intel;
  }
}

TEST_F(Services, ConvertPaletteFillsColourCountEntriesAndNoMore) {
  std::vector<std::uint8_t> words(512);
  // With Intel 0 the second byte is the low one, which holds red in its lower five bits.
  for (int i = 0; i < 256; ++i) words[2 * i + 1] = static_cast<std::uint8_t>(i & 31);  // red i % 32
  for (std::uint32_t count : {16u, 128u, 256u}) {
    // The 4 spare bytes leave something to check after a full table of 256 entries, where an
    // overrun would otherwise go unseen.
    std::vector<std::uint8_t> table(1024 + 4, 0xCC);
    TPaletteArgs args{table.data(), words.data(), 1};
    TPaletteOpts options{count, 0};
    ASSERT_EQ(ConvertPalette(&args, &options, nullptr), kStatusOk);
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(Entry(table, static_cast<int>(i)),
                (std::array<std::uint8_t, 4>{0, 0, static_cast<std::uint8_t>((i & 31) * 255 / 31), 0}));
    }
    for (std::size_t b = 4 * count; b < table.size(); ++b) ASSERT_EQ(table[b], 0xCC) << count << " byte " << b;
  }
}

TEST_F(Services, ConvertPaletteReadsTheNodesPaletteItself) {
  std::vector<std::uint8_t> file(16 + 512);
  for (int i = 0; i < 256; ++i) {
    // Blue is bits 10 to 14 of the word, which are bits 2 to 6 of the high byte. For i = 5 the
    // byte is 0x14, the word 0x1400 and blue 5. From i = 32 on, higher bits land in the ignored
    // top bit or are cut off.
    file[16 + 2 * i] = static_cast<std::uint8_t>(i << 2);  // blue i % 32 (big-endian high byte)
    file[16 + 2 * i + 1] = 0;
  }
  WriteBytes(dir_ / "pal.bin", file);
  TCatalogNode node{};
  node.Flags = 0x0040;
  node.PaletteFile = "pal.bin";
  // Skips the 16 zero bytes at the front. A service that ignored the offset would find entry 5
  // black.
  node.PaletteOffset = 16;
  for (std::uint32_t count : {16u, 128u, 256u}) {
    std::vector<std::uint8_t> table(1024, 0xCC);
    // The last field is 0, so the source pointer is taken as a catalog node instead of a buffer of
    // words.
    TPaletteArgs args{table.data(), &node, 0};
    TPaletteOpts options{count, 0};
    ASSERT_EQ(ConvertPalette(&args, &options, nullptr), kStatusOk) << ServiceMessage();
    EXPECT_EQ(Entry(table, 5), (std::array<std::uint8_t, 4>{5 * 255 / 31, 0, 0, 0}));
    // The last entry asked for: (15 & 31) * 255 / 31 = 123 for 16 colours, and 255 for 128 and
    // 256.
    EXPECT_EQ(Entry(table, static_cast<int>(count) - 1)[0], ((count - 1) & 31) * 255 / 31);
  }
  // 256 words from offset 16 + 2 are one word past the end.
  node.PaletteOffset = 18;
  std::vector<std::uint8_t> table(1024, 0xCC);
  // The record points at node, so the changes made to node further down reach the later calls
  // without building it again.
  TPaletteArgs args{table.data(), &node, 0};
  TPaletteOpts options{256, 0};
  EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kHostPastEnd);
  // Size 0x200 is all 256 words: the palette is asked for as one range, so a range that does not
  // fit fails before any entry is written.
  EXPECT_NE(ServiceMessage().find("pal.bin at offset 0x12, size 0x200"), std::string::npos) << ServiceMessage();
  EXPECT_EQ(table, std::vector<std::uint8_t>(1024, 0xCC));
  // 128 words fit.
  options.ColourCount = 128;
  // 18 + 128 * 2 = 274 bytes, within the file's 528. The size read follows ColourCount, not a
  // fixed 256 words.
  EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kStatusOk);

  node.PaletteFile = "gone.bin";
  EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kHostNoSuchFile);
  // No name at all is a bad argument, whereas a name of the wrong form, as below, is a bad file
  // name.
  node.PaletteFile = nullptr;
  EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kHostBadArguments);
  node.PaletteFile = "../pal.bin";
  EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kHostBadFileName);
}

TEST_F(Services, ConvertPaletteRefusesBadOptions) {
  std::vector<std::uint8_t> words(512), table(1024, 0xCC);
  struct Case {
    std::uint32_t Count, Intel, SourceIsBuffer;
  };
  // One field is wrong in each case. Counts other than 16, 128 and 256 are refused even when they
  // would fit the table, such as 64, and the two switches take only 0 or 1.
  for (const Case c : {Case{0, 0, 1}, Case{64, 0, 1}, Case{255, 0, 1}, Case{512, 0, 1}, Case{256, 2, 1},
                       Case{256, 0, 2}}) {
    TPaletteArgs args{table.data(), words.data(), c.SourceIsBuffer};
    TPaletteOpts options{c.Count, c.Intel};
    EXPECT_EQ(ConvertPalette(&args, &options, nullptr), kHostBadArguments) << c.Count << " " << c.Intel;
  }
  TPaletteArgs args{table.data(), words.data(), 1};
  EXPECT_EQ(ConvertPalette(&args, nullptr, nullptr), kHostBadArguments);
  EXPECT_EQ(ConvertPalette(nullptr, nullptr, nullptr), kHostBadArguments);
  TPaletteArgs no_source{table.data(), nullptr, 1};
  TPaletteOpts options{256, 0};
  EXPECT_EQ(ConvertPalette(&no_source, &options, nullptr), kHostBadArguments);
  // Checked once after all the calls: none of the refusals may have written to the table.
  EXPECT_EQ(table, std::vector<std::uint8_t>(1024, 0xCC));
}

// --- MakeBitmapHeader ---------------------------------------------------------------------

std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
// Puts the bytes together low byte first, so the checks read the header as little-endian on any
// machine. The shift and the OR work in int, hence the cast back.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

TEST(BitmapHeader, MatchesTheBlockLayout) {
  struct Case {
    std::uint32_t Flags;
    std::uint16_t Width, Height;
    std::uint16_t BitCount;
    std::uint32_t SizeImage, ClrUsed;
  };
  // The format is bits 5 to 7 of Flags: 0x9152 gives 2. Rows are padded to whole 32-bit words, so
  // SizeImage is (Width * BitCount + 31) / 32 * 4 * Height: 294 columns at 8 bits are 2352 bits,
  // 74 words, 296 bytes. The last case pads to 65536, which no longer fits in 16 bits.
  const Case cases[] = {
      {0x8050, 320, 224, 8, 320 * 224, 256},   // PixelFormat 2
      {0x9152, 294, 82, 8, 296 * 82, 256},     // padded rows
      {0x0030, 5, 3, 8, 8 * 3, 256},           // PixelFormat 1: 128 colours, 256-entry table
      {0x0010, 320, 224, 4, 160 * 224, 16},    // PixelFormat 0
      {0x0010, 5, 2, 4, 4 * 2, 16},            // 20 bits round up to one 32-bit word
      {0x0010, 9, 1, 4, 8, 16},                // 36 bits: two words
      {0x0062, 320, 224, 24, 960 * 224, 0},    // PixelFormat 3
      {0x0062, 5, 2, 24, 16 * 2, 0},           // 15 bytes round up to 16
      {0x0040, 0, 10, 8, 0, 256},              // no columns
      {0x0040, 65535, 1, 8, 65536, 256},
  };
  for (const Case& c : cases) {
    TCatalogNode node{};
    node.Flags = c.Flags;
    node.Width = c.Width;
    node.Height = c.Height;
    // 8 bytes more than the 40-byte header, so writing past its end shows up in the last check.
    std::vector<std::uint8_t> block(48, 0xCC);
    THeaderArgs args{block.data(), &node};
    std::int32_t cell = 7;
    ASSERT_EQ(MakeBitmapHeader(&args, nullptr, &cell), kStatusOk);
    EXPECT_EQ(cell, 0);
    const std::uint8_t* h = block.data();
    // Adds the case's flags and dimensions to any failure reported in the rest of this pass.
    SCOPED_TRACE(std::to_string(c.Flags) + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height));
    // The offsets are those of the Windows BITMAPINFOHEADER: size, width, height, planes, bit
    // count, compression, image size, two resolutions, colours used and colours important.
    EXPECT_EQ(U32(h + 0), 40u);
    EXPECT_EQ(U32(h + 4), c.Width);
    EXPECT_EQ(U32(h + 8), c.Height);
    EXPECT_EQ(U16(h + 12), 1u);
    EXPECT_EQ(U16(h + 14), c.BitCount);
    EXPECT_EQ(U32(h + 16), 0u);
    EXPECT_EQ(U32(h + 20), c.SizeImage);
    EXPECT_EQ(U32(h + 24), 0u);
    EXPECT_EQ(U32(h + 28), 0u);
    EXPECT_EQ(U32(h + 32), c.ClrUsed);
    EXPECT_EQ(U32(h + 36), 0u);
    for (int b = 40; b < 48; ++b) EXPECT_EQ(block[b], 0xCC) << "byte " << b << " is beyond the header";
  }
}

TEST(BitmapHeader, RefusesFormatsWithoutALayoutAndMissingRecords) {
  // Formats 4 to 7 in bits 5 to 7. The last value sets every bit and still reads as format 7, so
  // the other bits must not change the outcome.
  for (std::uint32_t flags : {0x0080u, 0x00A0u, 0x00C0u, 0x00E0u, 0xFFFFFFFFu}) {
    TCatalogNode node{};
    node.Flags = flags;
    node.Width = 8;
    node.Height = 8;
    std::vector<std::uint8_t> block(40, 0xCC);
    THeaderArgs args{block.data(), &node};
    EXPECT_EQ(MakeBitmapHeader(&args, nullptr, nullptr), kHostNoLayout) << std::hex << flags;
    // The format has to be settled before the first byte of the header is written.
    EXPECT_EQ(block, std::vector<std::uint8_t>(40, 0xCC));
  }
  // Zeroed flags mean format 0, which has a layout, so the null pointers alone cause the refusals
  // below.
  TCatalogNode node{};
  std::vector<std::uint8_t> block(40);
  THeaderArgs no_block{nullptr, &node}, no_node{block.data(), nullptr};
  EXPECT_EQ(MakeBitmapHeader(&no_block, nullptr, nullptr), kHostBadArguments);
  EXPECT_EQ(MakeBitmapHeader(&no_node, nullptr, nullptr), kHostBadArguments);
  EXPECT_EQ(MakeBitmapHeader(nullptr, nullptr, nullptr), kHostBadArguments);
}

TEST(ServiceTable, HoldsTheServicesInTheirSlotsAndRefusesTheOthers) {
  const THostServices& table = ServiceTable();
  EXPECT_EQ(table.CGVwReadFile, &CGVwReadFile);
  EXPECT_EQ(table.ConvertPalette, &ConvertPalette);
  EXPECT_EQ(table.MakeBitmapHeader, &MakeBitmapHeader);
  for (THostProc other : {table.Slot0, table.Slot1, table.Slot2, table.Slot3, table.Slot5, table.Slot7, table.Slot8,
                          table.Slot9}) {
    // Fatal, because the next step calls through this pointer.
    ASSERT_NE(other, nullptr);
    std::int32_t cell = 0;
    // Null arguments still give kHostNotProvided, so these slots refuse without looking at the
    // record. They also fill the cell, as the real services do.
    EXPECT_EQ(other(nullptr, nullptr, &cell), kHostNotProvided);
    EXPECT_EQ(cell, kHostNotProvided);
  }
}

}  // namespace
}  // namespace mirotel::host
