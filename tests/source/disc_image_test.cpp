// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "source/game_source.h"
#include "source/iso9660.h"
#include "host/services.h"
#include "tests/source/images.h"
#include "tests/source/raw_sectors.h"

namespace mirotel::host {
namespace {
namespace fs = std::filesystem;
using test::NoiseBytes;
using test::ReadBytes;

// A small game tree in lower case, as the files come from the sample game, in the root and in
// nested folders; the images store the names in capitals with a version.
struct GameTree {
  // The sizes cover the cases of sector arithmetic: 2048 fills one sector exactly, 3000 leaves the
  // second partly used, 600000 takes 292 full sectors and 1984 bytes of another, and the empty
  // file has no data at all.
  std::map<std::string, std::vector<std::uint8_t>> files;  // path in the tree -> bytes
  // The second argument differs from file to file, so that reading the wrong file yields the wrong
  // bytes and not a chance match.
  GameTree() {
    files["prolog.bin"] = NoiseBytes(3000, 1);
    files["readme"] = NoiseBytes(100, 2);  // no extension: stored as "README.;1"
    files["data/load00.chr"] = NoiseBytes(5000, 3);
    files["data/big.bin"] = NoiseBytes(600'000, 4);
    files["data/empty.bin"] = {};
    files["data/deep/inner/ending.bin"] = NoiseBytes(2048, 5);
  }
  void Write(const fs::path& root) const {
    for (const auto& [path, bytes] : files) test::WriteBytes(root / path, bytes);
  }
  // The lookup under test takes names without folders, so tests strip the folder from a tree path
  // before asking for it. This needs the last components in the tree to differ, or the lookup
  // would be ambiguous.
  static std::string Bare(const std::string& path) { return fs::path(path).filename().string(); }
};

// One set of images of the tree, made once per test process.
struct Images {
  // Declared before the other members and so constructed before them; the constructor body writes
  // the tree and the images into it.
  test::TempFolder folder{"disc"};
  GameTree tree;
  std::map<std::string, fs::path> forms;
  // The order matters: the tree must be on disk before the ISO images are made from it, and the
  // plain ISO must exist before it is wrapped into raw sectors. The sheets name their data files
  // relative to this folder.
  Images() {
    tree.Write(folder.Path() / "tree");
    const fs::path iso = folder.Path() / "game.iso";
    test::MakeIso(folder.Path() / "tree", iso);
    test::MakeIso(folder.Path() / "tree", folder.Path() / "extended.iso", true);
    test::MakeRawImage(iso, folder.Path() / "game.bin");
    test::MakeCueSheet(folder.Path() / "game.cue", "game.bin", "MODE1/2352");
    test::MakeCueSheet(folder.Path() / "cooked.cue", "game.iso", "MODE1/2048");
    // The keys double as the parameters of the suite DiscImageForms. A parameter without an entry
    // here makes the lookup in its SetUp throw.
    forms = {{"iso", iso},
             {"iso_with_rock_ridge_and_joliet", folder.Path() / "extended.iso"},
             {"raw_bin", folder.Path() / "game.bin"},
             {"cue_raw", folder.Path() / "game.cue"},
             {"cue_iso", folder.Path() / "cooked.cue"}};
  }
};

const Images& Shared() {
  // Built on the first call and kept until the process ends. The fixtures check for the image tool
  // before their tests get here, so a machine without it skips those tests and does not fail while
  // making images.
  static const Images images;
  return images;
}

std::unique_ptr<GameSource> Open(const fs::path& path) {
  std::string error;
  auto source = OpenDiscImageSource(path, error);
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded and a null pointer handed back; the caller has to test for it before use.
  EXPECT_TRUE(source) << error;
  return source;
}

// Copies the half-open range from offset to offset + size. Nothing is checked, so the range must
// lie within the bytes.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t size) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

class DiscImageForms : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Both a skip and a fatal failure in SetUp keep the test body from running, so the bodies may
    // use source_ without testing it for null.
    if (!test::CanMakeImages()) GTEST_SKIP() << "xorriso is not installed";
    source_ = Open(Shared().forms.at(GetParam()));
    ASSERT_TRUE(source_);
  }
  // Takes the full path in the tree, folder included, unlike the source's own methods; an unknown
  // path throws.
  const std::vector<std::uint8_t>& Original(const std::string& path) const { return Shared().tree.files.at(path); }
  std::unique_ptr<GameSource> source_;
};

TEST_P(DiscImageForms, EveryFileReadsAsStoredInAnyLetterCase) {
  // For a cue sheet the source describes itself by the sheet's path and not by that of the data
  // file it names.
  EXPECT_EQ(source_->Describe(), Shared().forms.at(GetParam()).string());
  for (const auto& [path, bytes] : Shared().tree.files) {
    const std::string bare = GameTree::Bare(path);
    std::string upper = bare;
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string mixed = bare;
    // Raises just the first letter, so load00.chr is also asked for as Load00.chr, a spelling that
    // neither the tree nor the image holds.
    mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
    for (const std::string& name : {bare, upper, mixed}) {
      SCOPED_TRACE(name);
      std::string cause;
      EXPECT_EQ(source_->FileSize(name, cause), bytes.size()) << cause;
      // Filled with 0xEE beforehand, so that bytes which a read reports as done but did not write
      // show up as a difference.
      std::vector<std::uint8_t> got(bytes.size(), 0xEE);
      EXPECT_TRUE(source_->Read(name, 0, got, cause)) << cause;
      EXPECT_TRUE(got == bytes);
    }
  }
}

TEST_P(DiscImageForms, RangesWithinAFileReadTheirBytes) {
  const auto& big = Original("data/big.bin");
  // Chosen around sector edges. The range 2047 + 2 takes one byte from either side of an edge, and
  // 4095 + 4098 takes the last byte of sector 1, all of sectors 2 and 3 and the first byte of
  // sector 4. Empty reads succeed inside the file and also exactly at its end.
  const struct {
    std::uint64_t offset, size;
  } ranges[] = {
      {0, 1},      {2047, 1},    {2047, 2},         {2048, 2048},      {1, 4096},        {4095, 2 * 2048 + 2},
      {6000, 0},   {600'000, 0}, {599'999, 1},      {2048, 600'000 - 2048}, {3, 600'000 - 3}, {0, 600'000},
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(testing::Message() << range.offset << " + " << range.size);
    std::vector<std::uint8_t> got(range.size, 0xEE);
    std::string cause;
    ASSERT_TRUE(source_->Read("big.bin", range.offset, got, cause)) << cause;
    EXPECT_TRUE(got == Slice(big, range.offset, range.size));
  }
  // A file that fills its last sector exactly, in a folder two levels down.
  std::vector<std::uint8_t> tail(48);
  std::string cause;
  ASSERT_TRUE(source_->Read("ending.bin", 2000, tail, cause)) << cause;
  EXPECT_TRUE(tail == Slice(Original("data/deep/inner/ending.bin"), 2000, 48));
}

TEST_P(DiscImageForms, RangesPastTheEndAreRefused) {
  // An empty read at the end is allowed but one byte further it is not. The row with the largest
  // offset guards the range check against overflow: that offset plus 2 wraps round to 1, which
  // would pass a plain comparison of the sum with the file size.
  const struct {
    const char* name;
    std::uint64_t offset, size;
    const char* cause;
  } cases[] = {
      {"big.bin", 600'000, 1, "file is 600000 bytes long"},
      {"big.bin", 600'001, 0, "file is 600000 bytes long"},
      {"big.bin", 0, 600'001, "file is 600000 bytes long"},
      {"big.bin", 599'000, 2048, "file is 600000 bytes long"},
      {"big.bin", std::numeric_limits<std::uint64_t>::max(), 2, "file is 600000 bytes long"},
      {"ending.bin", 2048, 1, "file is 2048 bytes long"},
      {"empty.bin", 0, 1, "file is 0 bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.offset << " + " << c.size);
    std::vector<std::uint8_t> got(c.size, 0xEE);
    std::string cause;
    EXPECT_FALSE(source_->Read(c.name, c.offset, got, cause));
    EXPECT_EQ(cause, c.cause);
  }
  std::string cause;
  // Reading nothing from an empty file at offset 0 succeeds, the counterpart of the refused
  // one-byte read in the table.
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(source_->Read("empty.bin", 0, none, cause)) << cause;
}

TEST_P(DiscImageForms, OnlyWholeBareNamesOfFilesAreFound) {
  // Folder names, paths with either slash, names with the version or without the extension, a
  // trailing blank and a mere tail of a name must all miss. In particular "readme." must not
  // match, although the plain image stores that file as README.;1.
  for (const char* name : {"", ".", "..", "/", "data", "DATA", "deep", "data/load00.chr", "/prolog.bin", "DATA\\LOAD00.CHR",
                           "../prolog.bin", "LOAD00.CHR;1", "load00", "load00.", "readme.", "load00.chr ", "oad00.chr"}) {
    SCOPED_TRACE(name);
    std::string cause;
    // Room for one byte, so that a name found by mistake would read successfully and show up here.
    std::vector<std::uint8_t> got(1);
    EXPECT_FALSE(source_->Read(name, 0, got, cause));
    EXPECT_EQ(cause, "no such file");
    EXPECT_FALSE(source_->FileSize(name, cause));
  }
  std::string cause;
  // The view is 11 characters long, the name plus a NUL. A lookup that treated it as a C string
  // would stop at the NUL and find the file.
  EXPECT_FALSE(source_->FileSize(std::string_view("prolog.bin\0", 11), cause));
}

TEST_P(DiscImageForms, ThreadsReadingAtOnceEachGetTheirOwnBytes) {
  const auto& big = Original("data/big.bin");
  const auto& load = Original("data/load00.chr");
  // One counter per thread. A thread writes to its own element and the vector is not resized, so
  // no lock is needed, and the sums are read after all threads are joined.
  std::vector<int> faults(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < faults.size(); ++t) {
    threads.emplace_back([&, t] {
      // Seeded with the thread's index, so the threads ask for different sequences, and a run asks
      // for the same ones again.
      std::mt19937 engine(static_cast<std::uint32_t>(t));
      for (int i = 0; i < 300; ++i) {
        const bool pick_big = (engine() & 1) != 0;
        const auto& bytes = pick_big ? big : load;
        const std::uint64_t offset = engine() % bytes.size();
        // The offset is below the file's size, so at least one byte remains and the divisor cannot
        // be zero. Sizes come out from 0 to 8999, which lets a read span several sectors while
        // staying inside the file.
        const std::uint64_t size = engine() % std::min<std::uint64_t>(bytes.size() - offset, 9000);
        std::vector<std::uint8_t> got(size);
        std::string cause;
        // The two files are asked for in different letter cases, so name lookups as well as reads
        // run at the same time. A mismatch is counted here and asserted in the main thread.
        if (!source_->Read(pick_big ? "big.bin" : "LOAD00.CHR", offset, got, cause) || got != Slice(bytes, offset, size)) {
          ++faults[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
}

// The strings serve as keys into the map of forms and as the ends of the test names, which is why
// they are made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, DiscImageForms,
                         testing::Values("iso", "iso_with_rock_ridge_and_joliet", "raw_bin", "cue_raw", "cue_iso"),
                         [](const auto& info) { return info.param; });

// The sector of the root directory, from the volume descriptor.
std::uint32_t RootSector(const std::vector<std::uint8_t>& image) {
  // The primary volume descriptor lies in sector 16 and holds the root directory's record at byte
  // 156, that is at 32924 in the image. This needs 2048-byte sectors; in a raw image the same
  // offset means something else.
  const std::size_t record = 16 * 2048 + 156;
  return image[record + 2] | image[record + 3] << 8 | image[record + 4] << 16 | image[record + 5] << 24;
}

// Makes the record of `name` in the root directory point at sector `lsn` (both byte orders).
void PointRootEntryAt(std::vector<std::uint8_t>& image, std::string_view name, std::uint32_t lsn) {
  // Looks through one sector of the root directory, so the entry must lie in its first 2048 bytes.
  const std::size_t root = RootSector(image);
  // A record stores the length of its name right before the name. Searching for both together
  // keeps a short name from matching the beginning of a longer one.
  const std::string key = static_cast<char>(name.size()) + std::string(name);
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(root * 2048);
  const auto at = std::search(begin, begin + 2048, key.begin(), key.end());
  ASSERT_NE(at, begin + 2048) << name;
  // The length byte is at offset 32 of a directory record, so stepping back 32 from the match
  // gives the start of the record.
  const std::size_t record = static_cast<std::size_t>(at - image.begin()) - 32;
  // The sector is stored twice, little-endian in bytes 2 to 5 and big-endian in bytes 6 to 9. For
  // 0xFFFFFF that gives FF FF FF 00 followed by 00 FF FF FF. Both copies are changed so that they
  // agree whichever one a reader uses.
  for (int i = 0; i < 4; ++i) {
    image[record + 2 + i] = static_cast<std::uint8_t>(lsn >> (8 * i));
    image[record + 9 - i] = static_cast<std::uint8_t>(lsn >> (8 * i));
  }
}

class DiscImage : public testing::Test {
 protected:
  void SetUp() override {
    // Every test of this fixture is skipped without the image tool, since each one makes images or
    // uses the shared ones.
    if (!test::CanMakeImages()) GTEST_SKIP() << "xorriso is not installed";
  }
};

TEST_F(DiscImage, PlainImageStoresNamesInCapitalsWithVersions) {
  // What the other tests rely on: the plain image carries no names but the ISO 9660 ones.
  const auto image = ReadBytes(Shared().forms.at("iso"));
  // Searches the whole image as bytes and not just its directories, so a name would be noticed
  // wherever it is stored.
  const auto holds = [&](std::string_view text) {
    return std::search(image.begin(), image.end(), text.begin(), text.end()) != image.end();
  };
  EXPECT_TRUE(holds("LOAD00.CHR;1"));
  EXPECT_TRUE(holds("README.;1"));
  EXPECT_TRUE(holds("ENDING.BIN;1"));
  EXPECT_FALSE(holds("load00.chr"));
  EXPECT_FALSE(holds("LOAD00.CHR;2"));
}

// The length in sectors of directory `path` ("/DATA/SUB") of an ISO image, found by following
// its records from the root as ISO 9660 lays them out (names compared up to their length).
std::uint64_t DirectorySectors(const fs::path& iso, const std::string& path) {
  const auto image = ReadBytes(iso);
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24);
  };
  // In a directory record the first sector is at offset 2 and the length in bytes at offset 10.
  // Starting from the root's record, the two variables describe the directory reached so far.
  std::uint64_t extent = le32(16 * 2048 + 156 + 2), size = le32(16 * 2048 + 156 + 10);
  // Drops the leading slash. For "/" nothing is left, the loop does not run, and the root's own
  // length is returned.
  std::string rest = path.substr(1);
  while (!rest.empty()) {
    const std::string part = rest.substr(0, rest.find('/'));
    rest = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
    bool found = false;
    for (std::uint64_t at = extent * 2048; at < extent * 2048 + size && !found;) {
      const std::size_t length = image[at];
      // Records do not cross a sector edge, and the space left over is filled with zeros. A zero
      // length therefore means going on at the next sector: from byte 33500 that is (33500 / 2048
      // + 1) * 2048 = 34816.
      if (length == 0) {
        at = (at / 2048 + 1) * 2048;
        continue;
      }
      const std::string name(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]);
      if (name == part) {
        found = true;
        // Replaces the bounds that the loop condition uses, which does no harm because found
        // already ends the loop.
        extent = le32(at + 2);
        size = le32(at + 10);
      }
      at += length;
    }
    // Zero stands for a path that does not exist. As the callers expect at least one sector, it
    // fails their lower bound.
    if (!found) return 0;
  }
  // Rounds up, so a directory of 2049 bytes counts as two sectors.
  return (size + 2047) / 2048;
}

// Directories of one sector, of two and of many, at the root and nested, with files whose names
// sort before, among and after a crowd of others: every file is found and reads as stored, from
// every form of image.
TEST_F(DiscImage, DirectoriesOfAnyLengthHoldEveryFile) {
  const struct {
    const char* name;
    const char* folder;   // the crowded directory
    std::size_t fillers;  // other files in it
    // Bounds on the measured length of the directory. They make sure that the number of fillers
    // really produces the layout in the row's name, so the test cannot pass on a directory that
    // turned out shorter.
    std::uint64_t min_sectors, max_sectors;
  } cases[] = {
      {"root_of_one_sector", "", 0, 1, 1},
      {"root_of_two_sectors", "", 45, 2, 2},
      {"root_of_many_sectors", "", 400, 8, 1000},
      {"root_of_dozens_of_sectors", "", 999, 20, 1000},
      {"nested_of_two_sectors", "data/sub", 45, 2, 2},
      {"nested_of_many_sectors", "data/sub", 400, 8, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder(std::string("disc-") + c.name);
    const fs::path tree = folder.Path() / "tree";
    // With an empty folder name this is the tree's root, so the crowd then shares a directory with
    // prolog.bin.
    const fs::path crowd = tree / c.folder;
    // The names are spread over the sort order: aaa.bin comes early, zzlast.bin late, and the
    // others in between, so a walk that stops after the first sector or skips one loses some of
    // them.
    const std::map<std::string, std::vector<std::uint8_t>> files = {
        {"aaa.bin", NoiseBytes(10, 1)},       {"load00.chr", NoiseBytes(5000, 2)}, {"big.bin", NoiseBytes(600'000, 3)},
        {"zzlast.bin", NoiseBytes(2048, 4)}, {"ykbin", NoiseBytes(300, 5)},
    };
    for (const auto& [name, bytes] : files) test::WriteBytes(crowd / name, bytes);
    test::WriteBytes(tree / "prolog.bin", NoiseBytes(3000, 6));
    test::AddFillerFiles(crowd, c.fillers);
    test::MakeIso(tree, folder.Path() / "plain.iso");
    test::MakeIso(tree, folder.Path() / "extended.iso", true);
    const std::string stored = "/" + std::string(c.folder);
    // The plain image stores names in capitals, and DirectorySectors compares them exactly, so the
    // path is raised to match.
    std::string upper = stored;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char x) { return std::toupper(x); });
    const std::uint64_t sectors = DirectorySectors(folder.Path() / "plain.iso", upper);
    // Fatal, because with a directory of the wrong length the reads below would not test what the
    // row is for.
    ASSERT_GE(sectors, c.min_sectors);
    ASSERT_LE(sectors, c.max_sectors);
    test::MakeRawImage(folder.Path() / "plain.iso", folder.Path() / "plain.bin");
    test::MakeRawImage(folder.Path() / "extended.iso", folder.Path() / "extended.bin");
    test::MakeCueSheet(folder.Path() / "plain.cue", "plain.bin", "MODE1/2352");
    for (const char* image : {"plain.iso", "extended.iso", "plain.bin", "extended.bin", "plain.cue"}) {
      SCOPED_TRACE(image);
      const auto source = Open(folder.Path() / image);
      ASSERT_TRUE(source);
      auto all = files;
      all["prolog.bin"] = NoiseBytes(3000, 6);
      // The contents of a filler are read back from the tree because the helper makes them. Rows
      // without fillers have no such file to ask for.
      if (c.fillers > 0) all["aaa040.dat"] = ReadBytes(crowd / "aaa040.dat");
      for (const auto& [name, bytes] : all) {
        SCOPED_TRACE(name);
        std::string cause;
        std::vector<std::uint8_t> got(bytes.size(), 0xEE);
        EXPECT_TRUE(source->Read(name, 0, got, cause)) << cause;
        EXPECT_TRUE(got == bytes);
      }
    }
  }
}

TEST_F(DiscImage, NameHeldInTwoFoldersIsAnErrorNamingBoth) {
  test::TempFolder folder("disc-twice");
  // The copies differ in letter case, size and depth, so the clash has to be found by the name
  // regardless of case and across all folders.
  test::WriteBytes(folder.Path() / "tree/first/load00.chr", NoiseBytes(10, 1));
  test::WriteBytes(folder.Path() / "tree/second/LOAD00.CHR", NoiseBytes(20, 2));
  test::WriteBytes(folder.Path() / "tree/second/inner/load00.chr", NoiseBytes(30, 3));
  test::WriteBytes(folder.Path() / "tree/second/only.bin", NoiseBytes(40, 4));
  test::WriteBytes(folder.Path() / "tree/epl0.bg", NoiseBytes(50, 5));
  test::WriteBytes(folder.Path() / "tree/other/EPL0.BG", NoiseBytes(60, 6));
  test::MakeIso(folder.Path() / "tree", folder.Path() / "twice.iso");
  const auto source = Open(folder.Path() / "twice.iso");
  ASSERT_TRUE(source);

  std::string cause;
  // Five bytes is less than any copy of load00.chr or epl0.bg holds, so a refusal cannot come from
  // the range.
  std::vector<std::uint8_t> got(5);
  EXPECT_FALSE(source->Read("load00.chr", 0, got, cause));
  // The message lists the holders with their stored names, and a folder's own file comes before
  // one in a folder inside it.
  EXPECT_EQ(cause, "name is ambiguous: held by /FIRST/LOAD00.CHR;1, /SECOND/LOAD00.CHR;1 and /SECOND/INNER/LOAD00.CHR;1");
  EXPECT_FALSE(source->FileSize("LOAD00.CHR", cause));
  EXPECT_NE(cause.find("/FIRST/LOAD00.CHR;1"), std::string::npos);
  EXPECT_FALSE(source->Read("epl0.bg", 0, got, cause));
  EXPECT_EQ(cause, "name is ambiguous: held by /EPL0.BG;1 and /OTHER/EPL0.BG;1");
  // Names held once are not affected.
  EXPECT_EQ(source->FileSize("only.bin", cause), 40u);
  // The picture that reads it fails as for a name held twice, not as for a missing file.
  EXPECT_TRUE(source->IsAmbiguous("LOAD00.chr"));
  EXPECT_FALSE(source->IsAmbiguous("only.bin"));
  EXPECT_FALSE(source->IsAmbiguous("absent.bin"));
  // Makes this source the one that ReadGameFile uses, to check that the ambiguity keeps a status
  // code of its own on the way up and is not turned into a missing file.
  SetSession(source.get());
  EXPECT_EQ(ReadGameFile("load00.chr", 0, got), kHostAmbiguousFile);
  EXPECT_NE(ServiceMessage().find("name is ambiguous"), std::string::npos) << ServiceMessage();
  EXPECT_EQ(ReadGameFile("absent.bin", 0, got), kHostNoSuchFile);
  // The source is a local object, so the session is cleared before it is destroyed; later tests
  // must not find a pointer to it.
  SetSession(nullptr);
  EXPECT_EQ(StatusText(kHostAmbiguousFile), "ambiguous game file name");
}

TEST_F(DiscImage, FolderThatLeadsBackToTheRootIsWalkedOnce) {
  test::TempFolder folder("disc-loop");
  test::WriteBytes(folder.Path() / "tree/prolog.bin", NoiseBytes(3000, 1));
  test::WriteBytes(folder.Path() / "tree/loop/lost.bin", NoiseBytes(10, 2));
  test::MakeIso(folder.Path() / "tree", folder.Path() / "loop.iso");
  auto image = ReadBytes(folder.Path() / "loop.iso");
  // After this the record LOOP names the root's own sector, so a walk that followed it blindly
  // would descend through /LOOP/LOOP without end.
  PointRootEntryAt(image, "LOOP", RootSector(image));
  test::WriteBytes(folder.Path() / "loop.iso", image);

  const auto source = Open(folder.Path() / "loop.iso");
  ASSERT_TRUE(source);
  std::string cause;
  EXPECT_EQ(source->FileSize("prolog.bin", cause), 3000u) << cause;
  // The file's data is still in the image, but the record that led to its folder now leads to the
  // root, so the name can no longer be reached.
  EXPECT_FALSE(source->FileSize("lost.bin", cause));
}

// Makes the record of `name` in the root directory (of any length) claim `size` bytes from
// sector `lsn` (both byte orders).
void SetRootEntry(std::vector<std::uint8_t>& image, std::string_view name, std::uint32_t lsn, std::uint32_t size) {
  const std::size_t root = RootSector(image);
  // The root's length in bytes, from offset 10 of its record at byte 156 of the descriptor. Three
  // bytes are enough for directories below 16 MiB. With it the search covers all sectors of the
  // root, which PointRootEntryAt does not do.
  const std::size_t root_size = image[16 * 2048 + 166] | image[16 * 2048 + 167] << 8 | image[16 * 2048 + 168] << 16;
  const std::string key = static_cast<char>(name.size()) + std::string(name);
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(root * 2048);
  const auto end = begin + static_cast<std::ptrdiff_t>(root_size);
  const auto at = std::search(begin, end, key.begin(), key.end());
  ASSERT_NE(at, end) << name;
  const std::size_t record = static_cast<std::size_t>(at - image.begin()) - 32;
  for (int i = 0; i < 4; ++i) {
    // The sector fills bytes 2 to 9 of the record and the size bytes 10 to 17, each little-endian
    // first and then big-endian. A size of 0x5000 becomes 00 50 00 00 00 00 50 00.
    image[record + 2 + i] = static_cast<std::uint8_t>(lsn >> (8 * i));
    image[record + 9 - i] = static_cast<std::uint8_t>(lsn >> (8 * i));
    image[record + 10 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    image[record + 17 - i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
}

// Directory records that claim what the image cannot hold, or each other's sectors: each is
// refused at once, without reading what it claims, and the rest of the disc is read.
TEST_F(DiscImage, DirectoriesThatClaimTooMuchOrOverlapAreRefusedAtOnce) {
  test::TempFolder folder("disc-claims");
  const fs::path tree = folder.Path() / "tree";
  test::WriteBytes(tree / "prolog.bin", NoiseBytes(3000, 1));
  for (int i = 0; i < 54; ++i) {
    // Adding 100 and dropping the first digit pads to two places: 7 gives "107" and then D07. The
    // names run from D00 to D53 and sort in that order, which makes D00 the first fault reported.
    const std::string name = "D" + std::to_string(100 + i).substr(1);
    test::WriteBytes(tree / name / ("f" + name + ".bin"), NoiseBytes(100, static_cast<std::uint32_t>(i)));
  }
  test::MakeIso(tree, folder.Path() / "plain.iso");
  const auto plain = ReadBytes(folder.Path() / "plain.iso");
  const std::uint32_t sectors = static_cast<std::uint32_t>(plain.size() / 2048);
  const std::uint32_t root = RootSector(plain);
  const struct {
    const char* name;
    std::uint32_t size;        // claimed by each of the 54 directories
    // A step of 3 also selects another placement in the loop below, near the end of the image; the
    // other rows place the directories one sector apart after the root.
    std::uint32_t step;        // between their first sectors
    const char* damage;        // the first fault
  } cases[] = {
      {"a gibibyte each", 1u << 30, 1, "damaged file system: directory /D00 claims 1073741824 bytes (and 53 more faults)"},
      {"four gibibytes each", 0xFFFFFFFF, 1, "damaged file system: directory /D00 claims 4294967295 bytes (and 53 more faults)"},
      {"past the end each", 8 << 20, 3, "damaged file system: directory /D00 needs sectors up to"},
      {"overlapping each other", 10 * 2048, 1, "overlaps directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = plain;
    for (std::uint32_t i = 0; i < 54; ++i) {
      const std::string name = "D" + std::to_string(100 + i).substr(1);
      // In the past-the-end row the directories start 6 to 10 sectors before the end and claim 8
      // MiB, or 4096 sectors. In the overlap row they claim 10 sectors each and start one apart,
      // so D01 shares 9 sectors with D00.
      SetRootEntry(image, name, c.step == 3 ? sectors - 10 + i % 5 : root + 2 + i * c.step, c.size);
    }
    test::WriteBytes(folder.Path() / "claims.iso", image);
    std::string error;
    const auto source = OpenDiscImageSource(folder.Path() / "claims.iso", error);
    // Damage to directories does not stop the disc from opening. It is reported by Damage(), on a
    // single line, and files outside the damaged directories stay readable.
    ASSERT_TRUE(source) << error;
    EXPECT_NE(source->Damage().find(c.damage), std::string::npos) << source->Damage();
    EXPECT_EQ(source->Damage().find('\n'), std::string::npos);
    std::string cause;
    EXPECT_EQ(source->FileSize("prolog.bin", cause), 3000u) << cause;
  }
  // A file that claims four gibibytes: it fails, the others read.
  auto image = plain;
  // The claimed size of 4294967295 bytes reaches far past the image, so even a read of the first
  // byte is refused, with the file's path in the message.
  SetRootEntry(image, "PROLOG.BIN;1", RootSector(plain) + 1, 0xFFFFFFFF);
  test::WriteBytes(folder.Path() / "huge-file.iso", image);
  std::string error;
  const auto source = OpenDiscImageSource(folder.Path() / "huge-file.iso", error);
  ASSERT_TRUE(source) << error;
  std::vector<std::uint8_t> got(1);
  EXPECT_FALSE(source->Read("prolog.bin", 0, got, error));
  EXPECT_NE(error.find("damaged file system: /PROLOG.BIN;1 needs sectors up to"), std::string::npos) << error;
  // The directory D00 is whole in this image, so its file shows that one bad file record does not
  // affect its neighbours.
  EXPECT_EQ(source->FileSize("fD00.bin", error), 100u) << error;
}

// A tree deeper than any disc's: the directories past the limit are left out with one line, the
// rest is read.
TEST_F(DiscImage, DirectoriesNestedTooDeepAreLeftOut) {
  test::TempFolder folder("disc-deep");
  fs::path deepest = folder.Path() / "tree";
  // Six levels more than the limit, so the file at the bottom lies well beyond it however the root
  // itself is counted.
  for (int i = 0; i < kMaxDepth + 6; ++i) deepest /= "d";
  test::WriteBytes(deepest / "deepest.bin", NoiseBytes(10, 1));
  test::WriteBytes(folder.Path() / "tree/top.bin", NoiseBytes(20, 2));
  // ISO 9660 allows eight levels of directories; the extra option makes the tool keep the deep
  // tree as it is.
  test::MakeIso(folder.Path() / "tree", folder.Path() / "deep.iso", false, "-compliance deep_paths:long_paths");
  std::string error;
  const auto source = OpenDiscImageSource(folder.Path() / "deep.iso", error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->FileSize("top.bin", error), 20u) << error;
  EXPECT_FALSE(source->FileSize("deepest.bin", error));
  // The text holds the number 64, so a change of kMaxDepth needs a change here too.
  EXPECT_NE(source->Damage().find("lies more than 64 levels deep"), std::string::npos) << source->Damage();
}

// Bad images: each fails to open with one line that names the file and says what is wrong.
TEST_F(DiscImage, BadImagesAreRefusedWithOneLine) {
  test::TempFolder folder("disc-bad");
  const fs::path dir = folder.Path();
  const auto& images = Shared();
  const auto iso = ReadBytes(images.forms.at("iso"));
  const auto raw = ReadBytes(images.forms.at("raw_bin"));
  // Cut the images at the start of the file placed last, which leaves just that file short.
  std::uint64_t last_at = 0;
  std::string last_path, last_name;
  for (const auto& [path, bytes] : images.tree.files) {
    if (bytes.empty()) continue;
    // Finds the file by its contents, so the test does not depend on the order in which the tool
    // lays files out. The empty file is passed over above, as it has no contents to search for.
    const std::uint64_t at = test::SectorOf(iso, bytes, 2048);
    if (at < last_at) continue;
    last_at = at;
    last_name = GameTree::Bare(path);
    // Builds the path as the image stores it: data/big.bin becomes /DATA/BIG.BIN;1, and readme,
    // which has no extension, becomes /README.;1.
    last_path = "/" + path + (fs::path(path).has_extension() ? ";1" : ".;1");
    std::transform(last_path.begin(), last_path.end(), last_path.begin(), [](unsigned char c) { return std::toupper(c); });
    // The end is the first sector plus the size rounded up to sectors. A file of 3000 bytes
    // starting at sector 30 would need sectors up to 32.
    last_path += " needs sectors up to " + std::to_string(at + (bytes.size() + 2047) / 2048);
  }

  test::WriteText(dir / "notes.iso", std::string(100'000, 'x'));
  test::WriteBytes(dir / "zeros.iso", std::vector<std::uint8_t>(1 << 20));
  test::WriteBytes(dir / "empty.bin", {});
  // 16 * 2048 + 100 = 32868 bytes, the length quoted in the expected message. The image ends 100
  // bytes into the sector of the volume descriptor.
  test::WriteBytes(dir / "short.iso", Slice(iso, 0, 16 * 2048 + 100));
  test::WriteBytes(dir / "cut-in-file.iso", Slice(iso, 0, last_at * 2048));
  // Ends 1000 bytes into a raw sector. The incomplete sector does not count, so the message is the
  // same as for the ISO cut at the sector edge.
  test::WriteBytes(dir / "cut-in-file.bin", Slice(raw, 0, last_at * 2352 + 1000));
  // Twenty sectors keep the volume descriptor but little else, so the volume's own size can be
  // read and compared with what is there.
  test::WriteBytes(dir / "cut-after-descriptors.iso", Slice(iso, 0, 20 * 2048));
  test::WriteBytes(dir / "cut-after-descriptors.bin", Slice(raw, 0, 20 * 2352));
  auto mode2 = raw;
  // Byte 15 of a raw sector, after 12 sync bytes and 3 of address, gives its mode. The headers now
  // say Mode 2 while the data still lies where Mode 1 keeps it, so no file system is found in the
  // place that Mode 2 implies.
  for (std::size_t at = 15; at < mode2.size(); at += 2352) mode2[at] = 2;
  test::WriteBytes(dir / "mode2.bin", mode2);
  auto sync_only = std::vector<std::uint8_t>(raw.begin(), raw.begin() + 40 * 2352);
  // Clears the 2048 data bytes after the 16-byte header and leaves sync and header alone, so the
  // sectors are recognised as raw but hold no file system.
  for (std::size_t at = 16; at < sync_only.size(); at += 2352) std::fill_n(sync_only.begin() + at, 2048, 0);
  test::WriteBytes(dir / "blank.bin", sync_only);
  auto far_file = iso;
  // 0xFFFFFF is 16777215; the 3000 bytes of the file take two sectors, so the message expects
  // 16777217. The folder below starts one sector later and takes one sector, which ends at the
  // same number.
  PointRootEntryAt(far_file, "PROLOG.BIN;1", 0xFFFFFF);
  test::WriteBytes(dir / "far-file.iso", far_file);
  auto far_folder = iso;
  PointRootEntryAt(far_folder, "DATA", 0x1000000);
  test::WriteBytes(dir / "far-folder.iso", far_folder);
  // Several sheets below name this whole image, so their refusal comes from what the sheet says
  // and not from a missing file.
  test::WriteBytes(dir / "game.bin", raw);
  test::WriteBytes(dir / "game.iso", iso);
  test::MakeCueSheet(dir / "missing.cue", "gone.bin", "MODE1/2352");
  test::MakeCueSheet(dir / "audio.cue", "game.bin", "AUDIO");
  test::MakeCueSheet(dir / "mode1-2336.cue", "game.bin", "MODE1/2336");
  test::WriteText(dir / "wave.cue", "FILE \"game.bin\" WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  test::WriteBytes(dir / "noise.cue", NoiseBytes(4000, 9));
  test::WriteText(dir / "nothing.cue", "REM nothing here\n");
  fs::create_directories(dir / "folder.iso");
  // Formats that are not read, named by their marks or, without one, by their names.
  const auto marked = [&](const char* file, std::string_view head) {
    // The version number expected for bad.chd is read from this noise, which follows the
    // eight-byte mark, so another seed changes that message.
    auto bytes = NoiseBytes(40 * 2048, 13);
    std::copy(head.begin(), head.end(), bytes.begin());
    test::WriteBytes(dir / file, bytes);
  };
  marked("game.ecm", std::string_view("ECM\0", 4));
  // The same mark under the plain extension .bin shows that the contents are examined and not just
  // the name.
  marked("packed.bin", std::string_view("ECM\0", 4));
  marked("game.zip", "PK\x03\x04");
  marked("game.7z", "7z\xBC\xAF\x27\x1C");
  marked("game.rar", "Rar!\x1A\x07\x01");
  marked("game.iso.gz", "\x1F\x8B\x08");
  marked("game.cso", "CISO");
  marked("bad.chd", "MComprHD");
  auto nero = NoiseBytes(40 * 2048, 14);
  // This format keeps its mark near the end of the file, here 12 bytes before it, so looking at
  // the first bytes would not find it.
  std::memcpy(nero.data() + nero.size() - 12, "NER5", 4);
  test::WriteBytes(dir / "nero.img", nero);
  test::WriteBytes(dir / "game.nrg", NoiseBytes(40 * 2048, 15));
  test::WriteText(dir / "game.toc", "CD_ROM\n\nTRACK MODE1_RAW\nDATAFILE \"game.bin\" 00:40:00\n");
  test::WriteBytes(dir / "game.cdi", NoiseBytes(40 * 2048, 16));
  test::WriteBytes(dir / "clone.sub", std::vector<std::uint8_t>(40 * 96));
  // Control files that name no image, or are damaged.
  test::WriteText(dir / "noimg.ccd", test::CloneCdControl(40));
  test::WriteText(dir / "notclone.ccd", "FILE \"game.bin\" BINARY\n");
  test::WriteBytes(dir / "bad.mds", NoiseBytes(300, 17));
  auto cut_mds = test::MediaDescriptor(40, 2352);
  // The session block starts at 0x58 and the tracks at 0x70, so a length of 0x60 cuts through the
  // session block.
  cut_mds.resize(0x60);
  test::WriteBytes(dir / "cut.mds", cut_mds);
  test::WriteBytes(dir / "nomdf.mds", test::MediaDescriptor(40, 2352));
  // Neither entry opens: the first does not exist and the second is text. The expected error
  // quotes the first one.
  test::WriteText(dir / "none.m3u", "#EXTM3U\ngone.cue\nnotes.iso\n");
  test::WriteText(dir / "nested.m3u", "nested.m3u\n");
  // Sheets that name what is not an image: a folder, a device, a pipe (never opened: it would
  // block), the sheet itself.
  const auto one_track = [](std::string_view file) {
    return "FILE \"" + std::string(file) + "\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
  };
  fs::create_directories(dir / "sub");
  test::WriteText(dir / "names-folder.cue", one_track("sub"));
  test::WriteText(dir / "names-device.cue", one_track("/dev/zero"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  test::WriteText(dir / "names-pipe.cue", one_track("pipe"));
  test::WriteText(dir / "names-itself.cue", one_track("names-itself.cue"));

  const std::size_t space = 16 * 2048 + 80;  // the volume's size in sectors, in the descriptor
  // Takes the low three of the four bytes, enough for a volume below 16777216 sectors. The number
  // is read from the image because it depends on how the tool pads it.
  const std::string volume = std::to_string(iso[space] | iso[space + 1] << 8 | iso[space + 2] << 16);
  const std::string cut_in_file = "image is truncated: " + last_path + " but the image holds " + std::to_string(last_at);
  const struct {
    const char* file;
    std::string cause;
  } cases[] = {
      {"notes.iso", "not an ISO 9660 image nor a raw CD image"},
      {"zeros.iso", "not an ISO 9660 image nor a raw CD image"},
      {"empty.bin", "not a disc image: only 0 bytes long"},
      {"short.iso", "not a disc image: only 32868 bytes long"},
      {"cut-after-descriptors.iso", "image is truncated: the volume has " + volume + " sectors but the image holds 20"},
      {"cut-after-descriptors.bin", "image is truncated: the volume has " + volume + " sectors but the image holds 20"},
      {"mode2.bin", "raw Mode 2 sectors without an ISO 9660 file system"},
      {"blank.bin", "raw Mode 1 sectors without an ISO 9660 file system"},
      {"missing.cue", "its data file \"gone.bin\" is missing"},
      {"audio.cue", "the first track is audio, not data"},
      {"mode1-2336.cue", "the first track is MODE1/2336, not a data track"},
      {"wave.cue", "the first track's file is of type WAVE, not BINARY"},
      {"noise.cue", "not a text file"},
      {"nothing.cue", "no FILE line"},
      {"folder.iso", "not a regular file"},
      {"names-folder.cue", "sub: not a regular file"},
      {"names-device.cue", "/dev/zero: not a regular file"},
      {"names-pipe.cue", "pipe: not a regular file"},
      {"names-itself.cue", "names-itself.cue: not a disc image: only"},
      {"absent.iso", "no such file"},
      {"absent.cue", "no such file"},
      {"game.ecm", "an ECM-packed image: unpack it first"},
      {"packed.bin", "an ECM-packed image: unpack it first"},
      {"game.zip", "a ZIP archive: unpack it first"},
      {"game.7z", "a 7-Zip archive: unpack it first"},
      {"game.rar", "a RAR archive: unpack it first"},
      {"game.iso.gz", "a gzip-packed file: unpack it first"},
      {"game.cso", "a compressed ISO (CSO)"},
      {"bad.chd", "only version 5 is read; chdman copy converts it (CHD v2610677451)"},
      {"nero.img", "a Nero image (.nrg): not read"},
      {"game.nrg", "a Nero image (.nrg): not read"},
      {"game.toc", "a cdrdao TOC file (.toc): not read"},
      {"game.cdi", "a DiscJuggler image (.cdi): not read"},
      {"clone.sub", "a CloneCD subchannel file (.sub): open the .ccd beside it"},
      {"noimg.ccd", "its data file \"noimg.img\" is missing"},
      {"notclone.ccd", "not a CloneCD control file: no [CloneCD] section"},
      {"bad.mds", "not an Alcohol media descriptor"},
      {"cut.mds", "damaged media descriptor: its session block lies outside the file"},
      {"nomdf.mds", "its data file \"nomdf.mdf\" is missing"},
      {"none.m3u", "none of its discs opens: its entry \"gone.cue\" is missing"},
      {"nested.m3u", "a playlist in a playlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_FALSE(OpenDiscImageSource(dir / c.file, error));
    const std::string extension = fs::path(c.file).extension().string();
    // The message starts with a word for the kind of file, chosen by extension; names without an
    // entry of their own here, such as .ecm or .toc, count as disc images.
    const std::string kind = extension == ".cue"   ? "cue sheet "
                             : extension == ".ccd" ? "CloneCD image "
                             : extension == ".mds" ? "Alcohol image "
                             : extension == ".m3u" ? "playlist "
                             : extension == ".chd" ? "CHD image "
                                                   : "disc image ";
    // Searching backwards from position 0 can match just at the start, so this tests that the
    // message begins with the kind and the path.
    EXPECT_EQ(error.rfind("cannot open " + kind + (dir / c.file).string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }

  // Damaged images open with the files that are whole; a file the damage takes fails with its
  // cause, and one line names the image, its format and the damage.
  test::MakeCueSheet(dir / "cut.cue", "cut-in-file.bin", "MODE1/2352");
  // A root record whose name runs past its end, in raw sectors (where a library reading the
  // directory unchecked crashed) and as ISO: the records before it are read.
  auto bad_record = iso;
  {
    const std::string key = "README.;1";
    const auto begin = bad_record.begin() + static_cast<std::ptrdiff_t>(RootSector(iso) * 2048);
    // The key has no length byte in front, unlike in PointRootEntryAt, so the match points at the
    // name and the byte before it is the length to damage.
    const auto at = std::search(begin, begin + 2048, key.begin(), key.end());
    ASSERT_NE(at, begin + 2048);
    *(at - 1) = 250;  // the name's length
  }
  test::WriteBytes(dir / "bad-record.iso", bad_record);
  test::WriteBytes(dir / "bad-record.bin", test::WrapMode1(bad_record));
  // Picks a file that the cut leaves whole: if prolog.bin is the one placed last, readme is used
  // instead. Both are keys of the tree without a folder, which the lookup below relies on.
  const std::string whole = last_name == "prolog.bin" ? "readme" : "prolog.bin";
  const struct {
    const char* file;
    // The cause is what reading the damaged file reports, while the damage is what the source says
    // about the image as a whole. They differ for a lost folder, whose files are simply not found.
    std::string damaged_file, cause, damage, whole_file;
  } damaged[] = {
      {"cut-in-file.iso", last_name, cut_in_file, "2048-byte sectors): " + cut_in_file, whole},
      {"cut-in-file.bin", last_name, cut_in_file, "raw 2352-byte sectors): " + cut_in_file, whole},
      {"cut.cue", last_name, cut_in_file, "cut-in-file.bin (raw 2352-byte sectors): " + cut_in_file, whole},
      {"far-file.iso", "prolog.bin", "damaged file system: /PROLOG.BIN;1 needs sectors up to 16777217 but the image holds",
       "damaged file system: /PROLOG.BIN;1 needs sectors up to 16777217", "readme"},
      {"far-folder.iso", "load00.chr", "no such file", "damaged file system: directory /DATA needs sectors up to 16777217",
       "prolog.bin"},
      {"bad-record.iso", "readme", "no such file", "damaged file system: a damaged record in directory /", "prolog.bin"},
      {"bad-record.bin", "readme", "no such file", "damaged file system: a damaged record in directory /", "prolog.bin"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.file);
    std::string error;
    const auto source = OpenDiscImageSource(dir / c.file, error);
    ASSERT_TRUE(source) << error;
    std::string cause;
    std::vector<std::uint8_t> got(1);
    EXPECT_FALSE(source->Read(c.damaged_file, 0, got, cause));
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    // The path is that of the file that was opened, so for cut.cue the line names the sheet as
    // well as the raw image behind it.
    EXPECT_NE(source->Damage().find((dir / c.file).string()), std::string::npos) << source->Damage();
    EXPECT_NE(source->Damage().find(c.damage), std::string::npos) << source->Damage();
    EXPECT_EQ(source->Damage().find('\n'), std::string::npos) << source->Damage();
    const auto& bytes = images.tree.files.at(c.whole_file);  // both lie in the root
    std::vector<std::uint8_t> all(bytes.size());
    EXPECT_TRUE(source->Read(c.whole_file, 0, all, cause)) << cause;
    EXPECT_TRUE(all == bytes);
  }

  // Sheets that say other than the file holds, read by what the file holds: its sync bytes or
  // their absence, the mode in each sector's header, the track at the file's start.
  test::MakeCueSheet(dir / "mode2.cue", "game.bin", "MODE2/2352");
  test::MakeCueSheet(dir / "says-raw.cue", "game.iso", "MODE1/2352");
  test::MakeCueSheet(dir / "says-cooked.cue", "game.bin", "MODE1/2048");
  test::WriteText(dir / "late.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n");
  for (const char* file : {"mode2.cue", "says-raw.cue", "says-cooked.cue", "late.cue"}) {
    SCOPED_TRACE(file);
    std::string error;
    const auto source = OpenDiscImageSource(dir / file, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->FileSize("prolog.bin", error), 3000u) << error;
    // A sheet that disagrees with its image is not damage: the files read and nothing is reported.
    EXPECT_EQ(source->Damage(), "");
  }
}

// Cue sheets as rippers write them, each with the files it names: the data track's file is
// found and read, whatever else the sheet holds and however the name is written.
TEST_F(DiscImage, CueSheetsAsRippersWriteThem) {
  // The second and fourth bytes, 51 and 5B, are also the ASCII characters Q and [, so the name
  // cannot be handled as if all its bytes were above 7F.
  const std::string ge_mu = "\x83\x51\x81\x5B\x83\x80";  // "ゲーム" in Shift-JIS
  const std::string redump =
      "REM GENRE Game\r\nREM DATE 1997\r\nCATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\nTITLE \"Game\"\r\n"
      "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
      "FILE \"Game (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
  // TRACK2, TRACK3 and TRACK3+2 are marks, not cue syntax. The loop below replaces them with
  // times, which depend on the length of the shared raw image.
  const std::string single =
      "TITLE \"Game\"\nFILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 TRACK2\n  TRACK 03 AUDIO\n    INDEX 00 TRACK3\n    INDEX 01 TRACK3+2\n";
  const struct {
    const char* name;
    std::string sheet;                      // path of the sheet in the folder
    std::string text;                       // its bytes
    std::vector<std::string> data;          // where the data track's raw image goes
    std::vector<std::string> audio;         // audio track files
    std::vector<std::string> decoys;        // files that must not be read
  } cases[] = {
      {"redump_multi_file", "Game.cue", redump, {"Game (Track 1).bin"}, {"Game (Track 2).bin", "Game (Track 3).bin"}, {"Game.bin"}},
      {"single_file_multi_track", "game.cue", single, {"game.bin"}, {}, {}},
      {"relative_path_with_backslashes", "cue/game.cue",
       "FILE \"..\\Images\\Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       {"images/GAME (TRACK 1).BIN"}, {}, {"cue/Game (Track 1).bin", "cue/game.bin"}},
      {"relative_path_with_slashes", "game.cue",
       "FILE \"./rips/../rips/game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", {"rips/game.bin"}, {}, {"game.bin"}},
      {"shift_jis_sheet_utf8_file_name", "game.cue",
       "TITLE \"" + ge_mu + "\"\r\nFILE \"" + ge_mu + ".bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
       {"ゲーム.bin"}, {}, {"game.bin"}},
      {"shift_jis_sheet_shift_jis_file_name", "game.cue",
       "FILE \"" + ge_mu + ".bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", {ge_mu + ".bin"}, {}, {}},
      {"utf8_sheet_with_bom", "game.cue",
       "\xEF\xBB\xBF" "TITLE \"ゲーム\"\r\nFILE \"ゲーム (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
       "FILE \"ゲーム (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
       {"ゲーム (Track 1).bin"}, {"ゲーム (Track 2).bin"}, {}},
      {"utf8_sheet_without_bom", "game.cue",
       "FILE \"ゲーム.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", {"ゲーム.bin"}, {}, {}},
  };
  const auto raw = ReadBytes(Shared().forms.at("raw_bin"));
  const auto audio = NoiseBytes(300 * 2352, 11);
  // The single file: the data track, then two audio tracks of 300 sectors with 150 of pregap.
  const auto frames = [](std::uint64_t sectors) {
    char text[16];
    // A minute has 60 * 75 = 4500 sectors. For 4653 the parts are 4653 / 4500 = 1, 62 % 60 = 2 and
    // 4653 % 75 = 3, giving 01:02:03.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(sectors / 4500), static_cast<int>(sectors / 75 % 60),
                  static_cast<int>(sectors % 75));
    return std::string(text);
  };
  const std::uint64_t data_sectors = raw.size() / 2352;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder("disc-rips");
    const fs::path dir = folder.Path();
    auto text = c.text;
    // TRACK3+2 has to be replaced before TRACK3, which is its beginning; the other way round a
    // stray "+2" would be left after the time. The two times lie 150 sectors, or two seconds,
    // apart.
    for (const auto& [mark, at] : {std::pair<std::string, std::uint64_t>{"TRACK2", data_sectors + 150},
                                   {"TRACK3+2", data_sectors + 600}, {"TRACK3", data_sectors + 450}}) {
      // Searches from the start after a replacement. This ends because the times consist of digits
      // and colons and cannot contain a mark.
      for (std::size_t p = text.find(mark); p != std::string::npos; p = text.find(mark)) text.replace(p, mark.size(), frames(at));
    }
    // Goes through u8string so that the name is given as UTF-8 whatever the locale. On POSIX the
    // bytes reach the file system unchanged, Shift-JIS ones included.
    test::WriteText(dir / fs::path(std::u8string(c.sheet.begin(), c.sheet.end())), text);
    auto data = raw;
    // Here the audio lies in the same file after the data track, so the file system must be found
    // with foreign sectors behind it.
    if (std::string(c.name) == "single_file_multi_track") {
      data.insert(data.end(), audio.begin(), audio.end());
      data.insert(data.end(), audio.begin(), audio.end());
    }
    for (const auto& name : c.data) test::WriteBytes(dir / fs::path(std::u8string(name.begin(), name.end())), data);
    for (const auto& name : c.audio) test::WriteBytes(dir / fs::path(std::u8string(name.begin(), name.end())), audio);
    // Decoys have the length of 40 raw sectors but hold noise, so choosing one by mistake fails to
    // open or to read.
    for (const auto& name : c.decoys) test::WriteBytes(dir / fs::path(std::u8string(name.begin(), name.end())), NoiseBytes(40 * 2352, 12));
    std::string error;
    const auto source = OpenDiscImageSource(dir / fs::path(std::u8string(c.sheet.begin(), c.sheet.end())), error);
    EXPECT_TRUE(source) << error;
    // Goes on with the next case after a failure, where a fatal assertion would hide the results
    // of the rest.
    if (!source) continue;
    for (const auto& [path, bytes] : Shared().tree.files) {
      SCOPED_TRACE(path);
      std::string cause;
      std::vector<std::uint8_t> got(bytes.size(), 0xEE);
      EXPECT_TRUE(source->Read(GameTree::Bare(path), 0, got, cause)) << cause;
      EXPECT_TRUE(got == bytes);
    }
  }
}

// Raw images are read as they lie: no temporary folder is needed, and none is made.
TEST_F(DiscImage, RawImageOpensWithoutATemporaryFolder) {
  test::TempFolder folder("disc-tmp");
  const Images& images = Shared();  // made before the temporary folder goes
  const char* before = std::getenv("TMPDIR");
  // Copied because setenv may change or free the text that getenv pointed to.
  const std::string saved = before == nullptr ? "" : before;
  ::setenv("TMPDIR", (folder.Path() / "absent").c_str(), 1);
  std::string error;
  const auto raw = OpenDiscImageSource(images.forms.at("cue_raw"), error);
  // An unset variable is not the same as an empty one, so it is removed again and not set to "".
  // This happens before the checks, so the rest of the process sees its old environment whatever
  // they find.
  if (before == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved.c_str(), 1);
  }
  EXPECT_TRUE(raw) << error;
  // The folder did not exist at the start, so its absence shows that opening created nothing
  // there.
  EXPECT_FALSE(fs::exists(folder.Path() / "absent"));
}

TEST_F(DiscImage, CueSheetFindsItsDataFileInOtherLetterCase) {
  test::TempFolder folder("disc-cue");
  fs::copy_file(Shared().forms.at("raw_bin"), folder.Path() / "Game.BIN");
  test::MakeCueSheet(folder.Path() / "game.cue", "GAME.bin", "MODE1/2352");
  // A full path from another system cannot exist here, so the data file has to be found beside the
  // sheet by the last part of the path, again in another letter case.
  test::MakeCueSheet(folder.Path() / "windows.cue", "D:\\rips\\game.bin", "MODE1/2352");
  for (const char* sheet : {"game.cue", "windows.cue"}) {
    SCOPED_TRACE(sheet);
    const auto source = Open(folder.Path() / sheet);
    ASSERT_TRUE(source);
    std::string cause;
    EXPECT_EQ(source->FileSize("prolog.bin", cause), 3000u) << cause;
  }
}

// Names that Rock Ridge stores in part in a continuation area (xorriso moves the name of a file
// of some hundred characters there): the whole name is read.
TEST_F(DiscImage, RockRidgeNamesGoOnInContinuationAreas) {
  test::TempFolder folder("disc-continued");
  const fs::path tree = folder.Path() / "tree";
  const struct {
    // The length of a directory record is stored in one byte, so it is at most 255. A name of 244
    // characters and the 33 bytes before the name need 277, which is why the rest has to go
    // elsewhere.
    std::string name;
    std::size_t size;
  } files[] = {
      {std::string(240, 'x') + ".bin", 3000},
      {"sub" + std::string(200, 'y'), 10},
      {"prolog.bin", 2048},
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    // The index serves as the seed, and the check below makes the same bytes again from size and
    // index.
    test::WriteBytes(tree / "data" / files[i].name, NoiseBytes(files[i].size, static_cast<std::uint32_t>(i)));
  }
  test::MakeIso(tree, folder.Path() / "long.iso", true);
  const auto source = Open(folder.Path() / "long.iso");
  ASSERT_TRUE(source);
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].name.size());
    std::string cause;
    EXPECT_EQ(source->FileSize(files[i].name, cause), files[i].size) << cause;
    std::vector<std::uint8_t> got(files[i].size);
    EXPECT_TRUE(source->Read(files[i].name, 0, got, cause)) << cause;
    EXPECT_TRUE(got == NoiseBytes(files[i].size, static_cast<std::uint32_t>(i)));
  }
  EXPECT_EQ(source->Damage(), "");
}

// A file in several extents (as the tools store one of 4 GiB or more: records of one name, each
// but the last marked as not final), made here from two files that xorriso lays one after the
// other, the first record marked and the second renamed: read as one file where the extents
// follow each other, marked as damaged where they do not.
TEST_F(DiscImage, FileInSeveralExtentsReadsAsOne) {
  test::TempFolder folder("disc-extents");
  const fs::path tree = folder.Path() / "tree";
  // The first file fills two sectors exactly. An extent that is followed by another must not end
  // in the middle of a sector, or joining the two would put padding into the file.
  const auto first = NoiseBytes(4096, 1), second = NoiseBytes(3000, 2);
  test::WriteBytes(tree / "aaaa.dat", first);
  test::WriteBytes(tree / "aaab.dat", second);
  test::WriteBytes(tree / "prolog.bin", NoiseBytes(100, 3));
  test::MakeIso(tree, folder.Path() / "two.iso");
  const auto plain = ReadBytes(folder.Path() / "two.iso");
  const std::uint32_t at_first = test::SectorOf(plain, first, 2048) & 0xFFFFFFFF;
  // The patched image stands or falls with this layout, so a tool that places the files otherwise
  // stops the test here with a message.
  ASSERT_EQ(test::SectorOf(plain, second, 2048), at_first + 2u) << "xorriso no longer lays the files one after the other";
  // Returns a fresh copy of the image with both records changed, the second extent starting at the
  // given sector.
  const auto patched = [&](std::uint32_t second_at) {
    auto image = plain;
    const std::size_t root = RootSector(image) * std::size_t{2048};
    const auto record_of = [&](std::string_view name) {
      const std::string key = static_cast<char>(name.size()) + std::string(name);
      const auto at = std::search(image.begin() + static_cast<std::ptrdiff_t>(root),
                                  image.begin() + static_cast<std::ptrdiff_t>(root + 2048), key.begin(), key.end());
      return static_cast<std::size_t>(at - image.begin()) - 32;
    };
    // Byte 25 holds the file flags, and bit 0x80 says that more records of the same file follow.
    image[record_of("AAAA.DAT;1") + 25] |= 0x80;
    const std::size_t second_record = record_of("AAAB.DAT;1");
    // The name starts at offset 33, so this turns the fourth letter of AAAB.DAT;1 into A. The
    // record has to be located before this change, since it is searched for by its old name.
    image[second_record + 33 + 3] = 'A';
    for (int i = 0; i < 4; ++i) {
      image[second_record + 2 + i] = static_cast<std::uint8_t>(second_at >> (8 * i));
      image[second_record + 9 - i] = static_cast<std::uint8_t>(second_at >> (8 * i));
    }
    return image;
  };
  std::vector<std::uint8_t> whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  const struct {
    const char* name;
    std::uint32_t second_at;
    // In the second row the extent starts one sector after the first one does and so inside it,
    // where it should start two sectors after.
    const char* damage;  // empty: the file reads as both extents' bytes
  } cases[] = {
      {"extents one after the other", at_first + 2, ""},
      {"the second extent elsewhere", at_first + 1,
       "damaged file system: /AAAA.DAT;1 is stored in extents that do not follow each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(folder.Path() / "extents.iso", patched(c.second_at));
    const auto source = Open(folder.Path() / "extents.iso");
    ASSERT_TRUE(source);
    std::string cause;
    // The size is the sum of both records, 4096 + 3000 = 7096, even when the extents cannot be
    // read as one.
    EXPECT_EQ(source->FileSize("aaaa.dat", cause), whole.size()) << cause;
    // Two records of one name in one folder are parts of a file here and must not count as the
    // clash that a name in two folders is.
    EXPECT_FALSE(source->IsAmbiguous("aaaa.dat"));
    std::vector<std::uint8_t> got(whole.size());
    const bool read = source->Read("aaaa.dat", 0, got, cause);
    if (*c.damage == '\0') {
      EXPECT_TRUE(read) << cause;
      EXPECT_TRUE(got == whole);
      EXPECT_EQ(source->Damage(), "");
    } else {
      EXPECT_FALSE(read);
      // The read reports the bare cause, while Damage() puts the image in front of it, hence the
      // exact comparison here and the search below.
      EXPECT_EQ(cause, c.damage);
      EXPECT_NE(source->Damage().find(c.damage), std::string::npos) << source->Damage();
    }
    EXPECT_EQ(source->FileSize("prolog.bin", cause), 100u) << cause;
  }
}

// An image of UDF alone, as mkudffs makes one (a DVD's file system, which no CD of the game
// carries): refused with a line that names it.
TEST_F(DiscImage, UdfImageWithoutIso9660IsNamed) {
  if (!fs::exists(MIROTEL_MKUDFFS)) GTEST_SKIP() << "mkudffs is not installed";
  test::TempFolder folder("disc-udf");
  const fs::path image = folder.Path() / "udf.img";
  // The tool formats a file that is already there, so 4 MiB of zeros, or 2048 sectors of 2048
  // bytes, are written first.
  test::WriteBytes(image, std::vector<std::uint8_t>(4 << 20));
  // The command goes through the shell, so both paths are quoted to keep blanks in them from
  // splitting the words.
  const std::string command = std::string("'") + MIROTEL_MKUDFFS + "' -b 2048 --media-type=hd '" + image.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string error;
  EXPECT_FALSE(OpenDiscImageSource(image, error));
  EXPECT_EQ(error, "cannot open disc image " + image.string() + ": a UDF image without an ISO 9660 file system, which is not read");
}

}  // namespace
}  // namespace mirotel::host
