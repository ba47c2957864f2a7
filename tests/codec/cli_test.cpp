// SPDX-License-Identifier: GPL-3.0-or-later
// The unlzss, unrle and lzss commands, run as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/lzss_pack.h"
#include "codec/lzss_pack_stream.h"

namespace mirotel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Result {
  int Status;
  Bytes Out;
  std::string Error;
};

class CodecCommands : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("mirotel_cli_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs `mirotel WORDS` in the test's directory; words are passed through the shell as they
  // stand, so they must not need quoting.
  Result Run(const std::string& words) const {
    const std::string command = "cd '" + dir_.string() + "' && '" MIROTEL_BINARY "' " + words + " >stdout.bin 2>stderr.txt";
    const int raw = std::system(command.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(Path("stdout.bin")), {}};
    const Bytes error = ReadFile(Path("stderr.txt"));
    r.Error.assign(error.begin(), error.end());
    return r;
  }

  // Runs a shell line in the test's directory; returns its standard output.
  std::string Shell(const std::string& line) const {
    const std::string command = "cd '" + dir_.string() + "' && (" + line + ") >shell.txt 2>&1";
    const int raw = std::system(command.c_str());
    const Bytes out = ReadFile(Path("shell.txt"));
    return std::string(out.begin(), out.end()) + (WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? "" : " (failed)");
  }

  fs::path dir_;
};

// A file holding 3 bytes of junk, then the stream 01 41 EE F2 (six bytes 0x41), then junk.
const Bytes kFramed = {0xAA, 0xBB, 0xCC, 0x01, 0x41, 0xEE, 0xF2, 0xDD};

struct Case {
  std::string Name;
  std::string Words;  // FILE is "in.bin", holding kFramed
  Bytes Expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class DecodeCases : public CodecCommands, public testing::WithParamInterface<Case> {};

TEST_P(DecodeCases, WriteTheDecodedBytes) {
  const Case& c = GetParam();
  WriteFile(Path("in.bin"), kFramed);
  const Result r = Run(c.Words);
  EXPECT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Out, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Words, DecodeCases,
    testing::Values(
        Case{"RangeInDecimal", "unlzss --offset 3 --size 4 in.bin", Bytes(6, 0x41)},
        Case{"RangeInHex", "unlzss --offset 0x3 --size 0X4 in.bin", Bytes(6, 0x41)},
        Case{"EqualsSign", "unlzss --offset=3 --size=4 in.bin", Bytes(6, 0x41)},
        Case{"Skip", "unlzss --skip 4 --offset 3 --size 4 in.bin", Bytes(2, 0x41)},
        Case{"SkipEverything", "unlzss --skip 0x7FFFFFFF --offset 3 --size 4 in.bin", {}},
        // The rest of the file: 0xDD is a flag byte with nothing after it.
        Case{"RestOfTheFile", "unlzss --offset 3 in.bin", Bytes(6, 0x41)},
        Case{"EmptyRangeAtTheEnd", "unlzss --offset 8 in.bin", {}},
        Case{"StandardOutputByDash", "unlzss --offset 3 in.bin -o -", Bytes(6, 0x41)},
        // 0xAA 0xBB and 0xCC 0x01 are commands that write nothing; 0x41 0xEE too.
        Case{"RunLengthNothing", "unrle --width 4 --size 6 in.bin", {}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

TEST_F(CodecCommands, UnrleWritesRows) {
  WriteFile(Path("rows.bin"), {0x00, 0x02, 0xAA, 0xBB, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x80, 0, 0, 0});
  const Result r = Run("unrle --width 6 rows.bin -o rows.out");
  EXPECT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Out, Bytes{});
  EXPECT_EQ(ReadFile(Path("rows.out")), (Bytes{0xAA, 0xBB, 0xAA, 0xBB, 0, 0, 0x01, 0x02, 0, 0, 0, 0}));
}

TEST_F(CodecCommands, LzssPacksWhatUnlzssGivesBack) {
  std::mt19937 rng(3);
  Bytes data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 700 % 3 ? rng() % 4 : 9);
  Bytes framed = {1, 2, 3};
  framed.insert(framed.end(), data.begin(), data.end());
  framed.push_back(4);
  WriteFile(Path("data.bin"), framed);

  Result r = Run("lzss --offset 3 --size " + std::to_string(data.size()) + " data.bin -o packed.bin");
  ASSERT_EQ(r.Status, 0) << r.Error;
  const Bytes packed = ReadFile(Path("packed.bin"));
  // The greedy packer's stream, whatever the blocks the command reads the range in.
  codec::LzssGreedyPacker greedy;
  Bytes expected;
  greedy.Feed(data, expected);
  greedy.Finish(expected);
  EXPECT_EQ(packed, expected);
  EXPECT_LT(packed.size(), data.size() / 3);

  r = Run("unlzss packed.bin -o back.bin");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(ReadFile(Path("back.bin")), data);
  r = Run("unlzss --skip 150000 packed.bin");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Out, Bytes(data.begin() + 150000, data.end()));
}

struct ErrorCase {
  std::string Name;
  std::string Words;  // in.bin holds kFramed; the output, if any is named, is out.bin
  std::string Mentions;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.Name; }

class ErrorCases : public CodecCommands, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorCases, FailWithOneLineAndWriteNothing) {
  const ErrorCase& c = GetParam();
  WriteFile(Path("in.bin"), kFramed);
  WriteFile(Path("out.bin"), {0x55});  // an earlier output stays as it was
  const Result r = Run(c.Words);
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, Bytes{});
  ASSERT_FALSE(r.Error.empty());
  // One line saying what is wrong; after a mistake in the words the usage line follows it.
  const std::string first = r.Error.substr(0, r.Error.find('\n') + 1);
  const std::string rest = r.Error.substr(first.size());
  EXPECT_EQ(first.find('\n'), first.size() - 1) << r.Error;
  EXPECT_TRUE(rest.empty() || (rest.starts_with("usage: mirotel ") && rest.find('\n') == rest.size() - 1)) << r.Error;
  EXPECT_NE(first.find(c.Mentions), std::string::npos) << r.Error;
  EXPECT_EQ(ReadFile(Path("out.bin")), Bytes{0x55});
  EXPECT_FALSE(fs::exists(Path("out.bin.part")));
}

INSTANTIATE_TEST_SUITE_P(
    Words, ErrorCases,
    testing::Values(
        ErrorCase{"OffsetBeyondTheFile", "unlzss --offset 9 in.bin -o out.bin", "in.bin: offset 0x9 size 0x0"},
        ErrorCase{"SizeBeyondTheFile", "unlzss --offset 3 --size 6 in.bin -o out.bin", "in.bin: offset 0x3 size 0x6"},
        ErrorCase{"SizeOverflowsWithTheOffset", "unrle --width 2 --offset 1 --size 0xFFFFFFFFFFFFFFFF in.bin -o out.bin",
                  "in.bin: offset 0x1 size 0xFFFFFFFFFFFFFFFF"},
        ErrorCase{"PackedRangeBeyondTheFile", "lzss --size 100 in.bin -o out.bin", "in.bin: offset 0x0 size 0x64"},
        ErrorCase{"MissingFile", "unlzss nothing.bin -o out.bin", "nothing.bin"},
        ErrorCase{"NoFile", "unlzss --skip 1", "no FILE"},
        ErrorCase{"TwoFiles", "lzss in.bin in.bin", "one FILE"},
        ErrorCase{"NotANumber", "unlzss --skip 12x in.bin -o out.bin", "12x"},
        ErrorCase{"NegativeNumber", "unlzss --offset -1 in.bin -o out.bin", "-1"},
        ErrorCase{"BareHexPrefix", "unlzss --size 0x in.bin -o out.bin", "0x"},
        ErrorCase{"NumberTooLarge", "unlzss --size 18446744073709551616 in.bin", "18446744073709551616"},
        ErrorCase{"SkipAboveTheSignedRange", "unlzss --skip 0x80000000 in.bin -o out.bin", "--skip"},
        ErrorCase{"NumberMissing", "unlzss in.bin --skip", "--skip"},
        ErrorCase{"OutputNameMissing", "unlzss in.bin -o", "-o"},
        ErrorCase{"WidthMissing", "unrle in.bin -o out.bin", "--width"},
        ErrorCase{"WidthZero", "unrle --width 0 in.bin -o out.bin", "--width"},
        ErrorCase{"WidthTooLarge", "unrle --width 65536 in.bin -o out.bin", "--width"},
        ErrorCase{"SkipIsNotAnLzssOption", "lzss --skip 1 in.bin -o out.bin", "--skip"},
        ErrorCase{"WidthIsNotAnUnlzssOption", "unlzss --width 4 in.bin -o out.bin", "--width"},
        ErrorCase{"UnknownShortOption", "unlzss -x in.bin -o out.bin", "-x"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.Name; });

TEST_F(CodecCommands, UnwritableOutputFailsAndLeavesNothing) {
  WriteFile(Path("in.bin"), kFramed);
  const Result r = Run("unlzss --offset 3 in.bin -o no/such/dir/out.bin");
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Error.find("no/such/dir/out.bin"), std::string::npos) << r.Error;
}

// A range at the end of an 8 GiB file (sparse: it takes no room) is read alone.
TEST_F(CodecCommands, ARangeFarIntoAHugeFileIsReadAlone) {
  constexpr std::uint64_t kHuge = std::uint64_t{8} << 30;
  {
    std::ofstream out(Path("huge.bin"), std::ios::binary);
  }
  fs::resize_file(Path("huge.bin"), kHuge);
  {
    std::fstream out(Path("huge.bin"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kHuge - 5));
    out.write("\x01\x41\xEE\xF2", 4);
  }
  const Result r = Run("unlzss --offset " + std::to_string(kHuge - 5) + " --size 4 huge.bin");
  EXPECT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Out, Bytes(6, 0x41));
}

// The commands stream: with their address space limited to far less than the input and the
// output, they code whole files of zeros (sparse, so they take no room) to standard output.
TEST_F(CodecCommands, WholeFilesAreCodedInMemoryFarSmallerThanTheirInputAndOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space of a sanitizer build is not the program's own";
#endif
  constexpr std::uint64_t kSize = 128 << 20;
  {
    std::ofstream out(Path("zeros.bin"), std::ios::binary);
  }
  fs::resize_file(Path("zeros.bin"), kSize);
  const std::string limited = "ulimit -v 150000; '" MIROTEL_BINARY "' ";
  // Zeros are groups of eight references of 3 bytes each: 17 stream bytes, 24 decoded.
  const std::uint64_t decoded = kSize / 17 * 24 + (kSize % 17 > 0 ? (kSize % 17 - 1) / 2 * 3 : 0);
  EXPECT_EQ(Shell(limited + "unlzss zeros.bin | wc -c"), std::to_string(decoded) + "\n");
  EXPECT_EQ(Shell(limited + "unlzss --skip 1000 zeros.bin | wc -c"),
            std::to_string(decoded - 1000) + "\n");
  // Runs of no pairs: nothing.
  EXPECT_EQ(Shell(limited + "unrle --width 320 zeros.bin | wc -c"), "0\n");
  EXPECT_EQ(Shell(limited + "lzss --size 0x2000000 zeros.bin -o packed.bin && " + limited + "unlzss packed.bin | wc -c"),
            std::to_string(0x2000000) + "\n");
}

}  // namespace
}  // namespace mirotel
