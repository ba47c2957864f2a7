// SPDX-License-Identifier: GPL-3.0-or-later
// The positions file through the command: a layout's true positions, given to extract, open,
// verify, list and info with --positions, open every picture as the generator drew it; files
// that do not fit the catalogue or the game are refused or warned about.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/checks.h"
#include "catalog/walk.h"
#include "output/bitmap.h"
#include "output/file_names.h"
#include "sample/layout.h"
#include "tests/sample/picture_compare.h"
#include "text/format.h"
#include "text/text.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;

struct Result {
  // Stays outside the range of exit codes, 0 to 255, so a run that gave none can be told apart.
  int Status = -1;
  std::string Out, Err;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// and Differences relies on that for pictures that were not extracted.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through the shell and waits for it. Both output files have fixed names in
// `scratch`, so each run there overwrites those of the run before; the Result holds its own copy
// of the text.
Result Mirotel(const std::string& arguments, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  // The arguments go in unquoted so that the shell splits them into words. A path among them has
  // to pass through Q first.
  const std::string line = std::string("'" MIROTEL_BINARY "' ") + arguments + " >'" + out.string() + "' 2>'" +
                           err.string() + "'";
  const int status = std::system(line.c_str());
  // system() returns a wait status, not the exit code: on Linux exit 2 comes back as 512, and
  // WEXITSTATUS takes the 2 out of it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
}

// Single quotes keep spaces and other shell characters of a path in one word. The path must hold
// no single quote itself, which would end the quoting.
std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

// One layout written out with its truth file, for all tests of this file.
struct Written {
  LayoutSample Layout;
  // Game is a folder and Truth a file, both below Dir, so removing Dir clears away everything the
  // tests write.
  fs::path Dir, Game, Truth;
  // Empty as long as every step succeeded; SetUp fails each test with this text otherwise.
  std::string Error;
};

// Builds the layout on the first call and hands the same object to every test after that. It is
// const because the tests share it: one that needs other positions copies Layout.Truth and changes
// the copy.
const Written& TheLayout() {
  // The static is initialised once, failure included, so a failed build is reported to each test
  // and not tried again. The object is never deleted, which keeps it usable in TearDownTestSuite.
  static const Written* written = [] {
    auto* w = new Written;
    // The process id keeps test processes that run at the same time out of each other's folders. A
    // folder left by an earlier process with the same id is removed first.
    w->Dir = fs::temp_directory_path() / ("mirotel-positions-cmd-" + std::to_string(getpid()));
    fs::remove_all(w->Dir);
    fs::create_directories(w->Dir);
    w->Game = w->Dir / "game";
    w->Truth = w->Dir / "truth.json";
    // On failure the half-filled object is returned with its Error set, and the later steps, which
    // need this one's result, are skipped.
    if (!BuildLayoutSample(9, w->Layout, w->Error)) return w;
    if (!WriteSample(w->Layout.Game, w->Game, w->Error)) return w;
    // The return value is not looked at: SetUp judges by Error alone.
    host::WritePositionsFile(w->Truth, w->Layout.Truth, w->Error);
    return w;
  }();
  return *written;
}

class PositionsCommand : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies can use
  // the layout without checking it again.
  void SetUp() override { ASSERT_TRUE(TheLayout().Error.empty()) << TheLayout().Error; }
  static void TearDownTestSuite() {
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(TheLayout().Dir, ec);
  }
  // Gives a test its own empty folder below the shared one. Whatever stood under that name is
  // deleted, so a name must be used by one test only and must not be "game", which holds the
  // shared game files.
  fs::path Scratch(const std::string& name) const {
    const fs::path p = TheLayout().Dir / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }
};

// The file that extract writes for the entry of a reference.
fs::path ExtractedFile(const fs::path& out, const WalkNode& node) {
  fs::path path = out;
  const std::vector<std::string> path_captions = [&] {
    std::vector<std::string> captions;
    for (const TCatalogNode* folder : node.Folders) captions.push_back(text::ShiftJisToUtf8(folder->Caption));
    return captions;
  }();
  // Starts at 1 because the outermost folder gets no directory of its own: folders A, B, C lead to
  // out/B/C. The captions are UTF-8 by now, and going through char8_t makes the path take them as
  // such.
  for (std::size_t i = 1; i < path_captions.size(); ++i) path /= fs::path(std::u8string(
      reinterpret_cast<const char8_t*>(host::SafeFileName(path_captions[i]).c_str())));
  // The extension is added before SafeFileName, so the file name is made safe as a whole, number
  // and ending included.
  const std::string stem = text::ThreeDigits(node.Index) + " " + text::ShiftJisToUtf8(node.Node->Caption);
  return path / fs::path(std::u8string(reinterpret_cast<const char8_t*>(host::SafeFileName(stem + ".bmp").c_str())));
}

// Pictures extracted into `out` that differ from the generator's, as "NNN: why" lines.
std::vector<std::string> Differences(const fs::path& out) {
  const LayoutSample& layout = TheLayout().Layout;
  const CatalogueWalk walk = WalkCatalogue(layout.Catalogue.Root());
  std::vector<std::string> differences;
  for (const Reference& r : layout.Game.References) {
    // The entry is dereferenced unchecked: each reference's index must exist in the catalogue. The
    // node belongs to `walk`, which has to outlive it.
    const WalkNode& node = *walk.Entry(r.Index);
    const std::string bytes = Read(ExtractedFile(out, node));
    host::Picture picture;
    // The layout comes from the catalogue's node, not from the header in the file, so Compare
    // reads the file's bytes by what the catalogue says of the picture.
    picture.Layout = *host::LayoutFor(*node.Node);
    // A bitmap file is a file header followed by the block that a Picture holds, so the header is
    // cut off. A missing or shorter file leaves the block empty.
    if (bytes.size() > host::kFileHeaderSize) picture.Block.assign(bytes.begin() + host::kFileHeaderSize, bytes.end());
    // Compare is called only with a block of full size; an empty one from a missing file ends in
    // the first message.
    const std::string why = picture.Block.size() < picture.Layout.Size ? "no such file or too short"
                                                                            : Compare(picture, r);
    // The line starts with the plain index because the tests read it back with std::stoi, which
    // stops at the colon: "60: size ..." gives 60.
    if (!why.empty()) differences.push_back(std::to_string(r.Index) + ": " + why);
  }
  return differences;
}

TEST_F(PositionsCommand, ExtractionWithTheTruthGivesTheGeneratorsPictures) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("with");
  const Result run = Mirotel("extract --game " + Q(w.Game) + " --out " + Q(out / "pictures") +
                              " --format bmp --positions " + Q(w.Truth),
                          out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err.find("warning"), std::string::npos) << run.Err;
  const std::vector<std::string> differences = Differences(out / "pictures");
  // The message after << is evaluated only when the check fails, and then the list has a first
  // element, so front() is never called on an empty one.
  EXPECT_TRUE(differences.empty()) << differences.size() << " differ, the first " << differences.front();

  // The gallery tells where each entry's positions came from.
  const std::string page = Read(out / "pictures" / "index.html");
  std::size_t measured = 0, stated = 0;
  // The step after each hit moves the search past its first character, or the same hit would be
  // found forever. The brackets > and < limit the count to elements with exactly this text, which
  // leaves out the summary checked below.
  for (std::size_t at = 0; (at = page.find(">measured positions<", at)) != std::string::npos; ++at) ++measured;
  for (std::size_t at = 0; (at = page.find(">stated positions<", at)) != std::string::npos; ++at) ++stated;
  EXPECT_EQ(measured, StandIns().size());
  EXPECT_EQ(stated, 163 - StandIns().size());
  EXPECT_EQ(page.find("stand-in positions"), std::string::npos);
  EXPECT_NE(page.find("116 with measured positions"), std::string::npos);
}

// Without the positions, the stand-ins read other bytes: the moved pictures come out wrong.
TEST_F(PositionsCommand, WithoutThemTheMovedPicturesComeOutWrong) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("without");
  const Result run = Mirotel("extract --game " + Q(w.Game) + " --out " + Q(out / "pictures") + " --format bmp", out);
  // Exit 1 is accepted beside 0; exit 2, with which a run is refused, is not.
  ASSERT_LE(run.Status, 1) << run.Err;
  const std::vector<std::string> differences = Differences(out / "pictures");
  EXPECT_GT(differences.size(), 100u);
  for (const std::string& d : differences) EXPECT_TRUE(FindStandIn(std::stoi(d))) << d;
  EXPECT_NE(Read(out / "pictures" / "index.html").find("116 with stand-in positions"), std::string::npos);
}

TEST_F(PositionsCommand, OpenVerifyListAndInfoTakeThem) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("others");
  const std::string positions = " --positions " + Q(w.Truth);
  Result run = Mirotel("open 60 --game " + Q(w.Game) + " -o " + Q(out / "60.bmp") + positions, out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  run = Mirotel("verify --game " + Q(w.Game) + positions, out);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("163 open"), std::string::npos) << run.Out;

  // The listing is made without --game: the catalogue and the positions file are enough for it.
  run = Mirotel("list --json" + positions, out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::size_t measured = 0;
  for (std::size_t at = 0; (at = run.Out.find("\"positions\":\"measured\"", at)) != std::string::npos; ++at) ++measured;
  EXPECT_EQ(measured, StandIns().size());
  EXPECT_EQ(run.Out.find("\"positions\":\"stand-in\""), std::string::npos);
  run = Mirotel("list --json", out);
  EXPECT_NE(run.Out.find("\"positions\":\"stand-in\""), std::string::npos);

  run = Mirotel("list" + positions, out);
  EXPECT_NE(run.Out.find("116 entries carry positions measured"), std::string::npos) << run.Out;
  run = Mirotel("info 60" + positions, out);
  EXPECT_NE(run.Out.find("measured       yes: ImageOffset ImageSize measured"), std::string::npos) << run.Out;
  // The expected offset is taken from the layout's own catalogue. The line end in the search text
  // makes the number match whole: 0x12 would otherwise also be found in 0x123.
  const std::string offset = text::Hex(WalkCatalogue(w.Layout.Catalogue.Root()).Entry(60)->Node->ImageOffset);
  EXPECT_NE(run.Out.find("ImageOffset    " + offset + "\n"), std::string::npos) << run.Out;
}

// A file with an unresolved entry works everywhere: the measured entries take their values,
// the unresolved one keeps its stand-in and is shown as one, although that stand-in lies on
// its measured neighbours (a chain of "モモコボンバー").
TEST_F(PositionsCommand, AFileWithAnUnresolvedEntryWorksEverywhere) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("partial");
  // A copy, since the shared truth must stay as it is for the other tests.
  host::PositionsFile partial = w.Layout.Truth;
  // Points into partial.Entries, so no record may be added or removed while it is in use.
  host::PositionRecord* chained = nullptr;
  for (host::PositionRecord& r : partial.Entries) {
    if (r.Path.size() > 1 && r.Path[1] == "モモコボンバー" && r.Index > 51 && chained == nullptr) chained = &r;
  }
  ASSERT_NE(chained, nullptr);
  const int index = chained->Index;
  chained->State = host::PositionStatus::Unresolved;
  // The candidate copies the fields, so this has to come before they are cleared; the other way
  // round it would hold none.
  chained->Candidates = {{chained->Fields, 0.5, "one of two"}};
  chained->Fields.clear();
  const fs::path file = out / "partial.json";
  std::string error;
  ASSERT_TRUE(host::WritePositionsFile(file, partial, error)) << error;
  // The stand-in does overlap the measured pieces: a check of every piece against every other
  // would refuse the file.
  host::PositionOverlay overlay;
  ASSERT_TRUE(host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), partial, overlay, error)) << error;
  ASSERT_FALSE(checks::FindOverlap(overlay.Root()).None());

  const std::string positions = " --positions " + Q(file);
  Result run = Mirotel("extract --game " + Q(w.Game) + " --out " + Q(out / "pictures") + " --format bmp" + positions, out);
  EXPECT_LE(run.Status, 1) << run.Err;
  // Only the unresolved entry may differ. It is not required to, so an empty list passes as well.
  for (const std::string& d : Differences(out / "pictures")) EXPECT_EQ(std::stoi(d), index) << d;
  EXPECT_NE(Read(out / "pictures" / "index.html").find("1 with stand-in positions"), std::string::npos);
  // Opens the entry just before the unresolved one, which has to work although its neighbour has
  // no measured position.
  run = Mirotel("open " + std::to_string(index - 1) + " --game " + Q(w.Game) + " -o " + Q(out / "one.bmp") + positions, out);
  EXPECT_EQ(run.Status, 0) << run.Err;
  run = Mirotel("verify --game " + Q(w.Game) + positions, out);
  EXPECT_LE(run.Status, 1) << run.Err;
  // A refused positions file is named in the error output, so the absence of its name shows that
  // verify took it, even where it ends with 1.
  EXPECT_EQ(run.Err.find(file.filename().string()), std::string::npos) << run.Err;
  run = Mirotel("list --json" + positions, out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::size_t stand_ins = 0;
  for (std::size_t at = 0; (at = run.Out.find("\"positions\":\"stand-in\"", at)) != std::string::npos; ++at) ++stand_ins;
  EXPECT_EQ(stand_ins, 1u);
  run = Mirotel("info " + std::to_string(index) + positions, out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("stand-in"), std::string::npos) << run.Out;
}

// Measured on another game: every command says so on a warning line, and still runs.
TEST_F(PositionsCommand, AnotherGameGivesWarningLines) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("other-game");
  LayoutSample other;
  std::string error;
  // Another number than the shared layout's 9, so the game files differ from those the truth was
  // measured on.
  ASSERT_TRUE(BuildLayoutSample(10, other, error)) << error;
  ASSERT_TRUE(WriteSample(other.Game, out / "game", error)) << error;
  const Result run = Mirotel("verify --game " + Q(out / "game") + " --positions " + Q(w.Truth), out);
  EXPECT_NE(run.Err.find("warning: the positions were measured on other game files"), std::string::npos) << run.Err;
  // With many files changed, the warning sums up the rest in place of a line for each.
  EXPECT_NE(run.Err.find("more files differ"), std::string::npos) << run.Err;

  // One file changed by one byte: that file, by its content.
  fs::copy(w.Game, out / "one", fs::copy_options::recursive);
  {
    // Opening for input and output keeps the content; output alone would empty the file.
    // Overwriting the byte at offset 3 leaves the length as it was, so only a look at the content
    // can tell the files apart.
    std::fstream f(out / "one" / "dtfzbin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('\x01');  // the header's tag byte, which no entry reads
  }
  const Result one = Mirotel("verify --game " + Q(out / "one") + " --positions " + Q(w.Truth), out);
  EXPECT_NE(one.Err.find("dtfzbin: measured on a file of other content"), std::string::npos) << one.Err;
  // With a single file changed there is nothing left to sum up.
  EXPECT_EQ(one.Err.find("more files"), std::string::npos) << one.Err;
}

struct BadFile {
  const char* Name;
  // A std::string and not a C string, because one of the cases holds zero bytes, which would cut
  // it short.
  std::string Text;
  const char* Expected;
};

// Writes each unfit file in turn and gives it to all five commands that take positions. Each must
// exit with 2, name the file and state the reason.
TEST_F(PositionsCommand, FilesThatDoNotFitAreRefusedWithExitTwo) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("bad");
  host::PositionsFile other_path = w.Layout.Truth;
  // Each copy of the truth is spoilt in one place only, so that the message expected for it has
  // one cause.
  other_path.Entries[3].Path.back() = "something else";
  host::PositionsFile overlapping = w.Layout.Truth;
  // The cells of one picture into the cells of another.
  overlapping.Entries[5].Fields[0].Value = overlapping.Entries[7].Fields[0].Value + 4;
  host::PositionsFile stated = w.Layout.Truth;
  // Adds a field to an entry for which the catalogue already states it; a positions file may not
  // replace such a value.
  stated.Entries[0].Fields.push_back({kStandInImageSkip, 4});
  host::PositionsFile past_the_end = w.Layout.Truth;
  // The largest 32-bit value, which the expected message prints in decimal as 4294967295.
  past_the_end.Entries[5].Fields[0].Value = 0xFFFFFFFFu;
  host::PositionsFile no_game = w.Layout.Truth;
  no_game.Game.clear();
  const BadFile cases[] = {
      {"empty", "", "line 1, column 1: expected a value"},
      {"not JSON", "positions = here", "expected a value"},
      {"cut off", host::FormatPositions(w.Layout.Truth).substr(0, 900), "line "},
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "expected a value"},
      {"another path", host::FormatPositions(other_path), "of the catalogue is"},
      {"overlapping pieces", host::FormatPositions(overlapping), "overlap"},
      {"a stated field", host::FormatPositions(stated), "ImageSkip is stated by the catalogue"},
      {"past the end of its file", host::FormatPositions(past_the_end), "4294967295 lies past the end of "},
      {"no game files recorded", host::FormatPositions(no_game), "\"game\" records no files"},
  };
  for (const BadFile& c : cases) {
    const fs::path file = out / "positions.json";
    // The stream is a temporary, closed and written out at the end of this statement, before the
    // command reads the file. Truncating removes the text of the case before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.Text;
    // The last two are wrapped in std::string because a braced list in a range-for needs elements
    // of one type; the others already are strings through operator+.
    for (const std::string& command :
         {"extract --game " + Q(w.Game) + " --out " + Q(out / "x"), "open 1 --game " + Q(w.Game) + " -o " + Q(out / "1.bmp"),
          "verify --game " + Q(w.Game), std::string("list"), std::string("info 1")}) {
      const Result run = Mirotel(command + " --positions " + Q(file), out);
      EXPECT_EQ(run.Status, 2) << c.Name << ": " << command;
      EXPECT_NE(run.Err.find("positions.json: "), std::string::npos) << c.Name << ": " << run.Err;
      EXPECT_NE(run.Err.find(c.Expected), std::string::npos) << c.Name << ": " << run.Err;
    }
  }
  // Refusal has to come before any output: after all the cases neither a gallery nor a picture may
  // exist.
  EXPECT_FALSE(fs::exists(out / "x" / "index.html"));
  EXPECT_FALSE(fs::exists(out / "1.bmp"));
  // The empty name makes `out / missing` the scratch folder itself, so the second round passes a
  // directory as the positions file.
  for (const char* missing : {"no-such.json", ""}) {
    const Result run = Mirotel("list --positions " + Q(out / missing), out);
    EXPECT_EQ(run.Status, 2) << missing << run.Err;
  }
}

TEST_F(PositionsCommand, TheTruthFileStaysOutOfTheGameFolder) {
  const fs::path out = Scratch("truth");
  EXPECT_EQ(Mirotel("sample --layout 3 --out " + Q(out / "g") + " --truth " + Q(out / "g" / "t.json"), out).Status, 2);
  // The same target, g/t.json, written in a roundabout way: its parent as spelled is not g, so the
  // path has to be resolved before it is compared.
  EXPECT_EQ(Mirotel("sample --layout 3 --out " + Q(out / "g") + " --truth " + Q(out / "g" / "sub" / ".." / "t.json"), out).Status, 2);
  // Both refusals must come before the game folder is made.
  EXPECT_FALSE(fs::exists(out / "g"));
  EXPECT_EQ(Mirotel("sample --layout x --out " + Q(out / "g"), out).Status, 2);
  // Twenty digits of 9, more than 64 bits can hold: the number must be refused, not wrapped or cut
  // to a smaller one.
  EXPECT_EQ(Mirotel("sample --layout 99999999999999999999 --out " + Q(out / "g"), out).Status, 2);
  // Without --layout there are no positions to tell, so --truth alone is refused.
  EXPECT_EQ(Mirotel("sample --truth " + Q(out / "t.json") + " --out " + Q(out / "g"), out).Status, 2);
  // A directory under the truth file's name makes writing it fail, whatever the rights of the user
  // running the test.
  fs::create_directories(out / "dir.json");
  // A truth file that cannot be written is told before the game is.
  EXPECT_EQ(Mirotel("sample --layout 3 --out " + Q(out / "g") + " --truth " + Q(out / "dir.json"), out).Status, 2);
  EXPECT_FALSE(fs::exists(out / "g"));
  // The trailing slash is the point here: the default truth file must still land beside the folder
  // as g2.truth.json, not inside it.
  const Result run = Mirotel("sample --layout 3 --out " + Q(out / "g2/"), out);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::is_regular_file(out / "g2.truth.json"));
  host::PositionsFile read;
  std::string error;
  EXPECT_TRUE(host::ReadPositionsFile(out / "g2.truth.json", read, error)) << error;
  EXPECT_EQ(read.Entries.size(), StandIns().size());
}

// peek, given an entry's values from the layout's truth, shows the picture the generator drew.
TEST_F(PositionsCommand, PeekShowsAnEntryWhereItsValuesSay) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("peek");
  const CatalogueWalk walk = WalkCatalogue(w.Layout.Catalogue.Root());
  // Returns references into the layout's catalogue. The index must exist, as the entry is
  // dereferenced unchecked.
  auto node = [&](int index) -> const TCatalogNode& { return *walk.Entry(index)->Node; };
  // Builds the FILE:OFFSET form that --palette and --map take.
  auto at = [](const char* file, std::uint32_t offset) { return std::string(file) + ":" + text::Hex(offset); };
  struct Case {
    int Index;
    std::string Arguments;
  };
  // Four entries, one for each way of reading: LZSS with a skip, RLE, LZSS cells placed by a map,
  // and raw with a pitch. Params is read as Direct for 30 and as Tiled for 9, so another entry put
  // in their place must be of the same kind. Offsets are given in hexadecimal but for entry 80,
  // whose decimal one covers that form.
  const TCatalogNode &load = node(30), &misato = node(80), &opening = node(9), &naming = node(160);
  const Case cases[] = {
      {30, std::string(load.ImageFile) + " --offset " + text::Hex(load.ImageOffset) + " --lzss --skip " +
               std::to_string(load.Params.Direct->ImageSkip) + " --width 320 --height 224 --palette " +
               at(load.PaletteFile, load.PaletteOffset)},
      {80, std::string(misato.ImageFile) + " --offset " + std::to_string(misato.ImageOffset) +
               " --rle --width 320 --height 224 --palette " + at(misato.PaletteFile, misato.PaletteOffset)},
      {9, std::string(opening.ImageFile) + " --offset " + text::Hex(opening.ImageOffset) + " --lzss --width " +
              std::to_string(opening.Width) + " --height " + std::to_string(opening.Height) + " --cells 8 --map " +
              at(opening.Params.Tiled->MapFile, opening.Params.Tiled->MapOffset) + " --palette " +
              at(opening.PaletteFile, opening.PaletteOffset)},
      {160, std::string(naming.ImageFile) + " --offset " + text::Hex(naming.ImageOffset) +
                " --raw --width 320 --height 224 --pitch 320 --palette " + at(naming.PaletteFile, naming.PaletteOffset)},
  };
  for (const Case& c : cases) {
    // The references are taken to lie in index order without gaps, counted from 1: entry 30 is
    // element 29.
    const Reference& r = w.Layout.Game.References[static_cast<std::size_t>(c.Index - 1)];
    const fs::path file = out / (std::to_string(c.Index) + ".bmp");
    const Result run = Mirotel("peek " + c.Arguments + " --game " + Q(w.Game) + " -o " + Q(file), out);
    ASSERT_EQ(run.Status, 0) << c.Arguments << ": " << run.Err;
    const std::string bytes = Read(file);
    host::Picture picture;
    picture.Layout = *host::LayoutFor(*r.Entry);
    // Must be fatal and come before the next line, which steps over the file header and would run
    // past the end of a shorter file.
    ASSERT_GT(bytes.size(), host::kFileHeaderSize);
    picture.Block.assign(bytes.begin() + host::kFileHeaderSize, bytes.end());
    EXPECT_EQ(Compare(picture, r), "") << c.Arguments;
  }
  // The same bytes by path, without --game.
  const Result by_path = Mirotel("peek " + Q(w.Game / "load02.chr") + " --offset 0x14 --lzss --width 8 --height 8 -o " +
                                     Q(out / "path.png"),
                                 out);
  // Checks the exit code alone: the point is that a path to a file works without a game folder.
  EXPECT_EQ(by_path.Status, 0) << by_path.Err;
}

TEST_F(PositionsCommand, PeekRefusesWhatItCannotShow) {
  const Written& w = TheLayout();
  const fs::path out = Scratch("peek-bad");
  // The common tail of the cases. Each names the same output file, so one look at the end shows
  // whether a refused run wrote a picture.
  const std::string game = " --game " + Q(w.Game) + " -o " + Q(out / "x.png");
  struct Case {
    const char* Name;
    std::string Arguments;
    // Part of the message that belongs to this fault, so a case refused for some other reason
    // fails the test.
    const char* Expected;
  };
  const Case cases[] = {
      {"no mode", "prolog.bin --offset 0 --width 8 --height 8" + game, "one of --lzss"},
      {"two modes", "prolog.bin --offset 0 --lzss --raw --width 8 --height 8" + game, "one of --lzss"},
      {"no offset", "prolog.bin --raw --width 8 --height 8" + game, "--offset"},
      {"width 0", "prolog.bin --offset 0 --raw --width 0 --height 8" + game, "--width"},
      {"too wide", "prolog.bin --offset 0 --raw --width 100000 --height 8" + game, "more than 8192"},
      {"bad number", "prolog.bin --offset 12z --raw --width 8 --height 8" + game, "takes a number"},
      {"skip without lzss", "prolog.bin --offset 0 --raw --skip 4 --width 8 --height 8" + game, "--skip goes with"},
      {"pitch below width", "prolog.bin --offset 0 --raw --width 8 --height 8 --pitch 4" + game, "less than the width"},
      {"cells without map", "prolog.bin --offset 0 --lzss --cells 8 --width 8 --height 8" + game, "go together"},
      {"cells of 12", "prolog.bin --offset 0 --lzss --cells 12 --map prolog.bin:0 --width 24 --height 24" + game,
       "8 or 16"},
      {"not whole cells", "prolog.bin --offset 0 --lzss --cells 16 --map prolog.bin:0 --width 24 --height 16" + game,
       "whole 16x16 cells"},
      {"map without offset", "prolog.bin --offset 0 --lzss --cells 8 --map prolog.bin --width 8 --height 8" + game,
       "FILE:OFFSET"},
      {"past the end", "prolog.bin --offset 0xFFFFFFFF --raw --width 8 --height 8" + game, "are not there"},
      {"palette past the end", "ykbin --offset 0 --raw --width 8 --height 8 --palette ykbin:0x7FFFFFFF" + game,
       "are not there"},
      {"no such file", "nothing.bin --offset 0 --raw --width 8 --height 8" + game, "nothing.bin"},
      {"not a bare name", "../prolog.bin --offset 0 --raw --width 8 --height 8" + game, "bare file name"},
      {"other output", "prolog.bin --offset 0 --raw --width 8 --height 8 --game " + Q(w.Game) + " -o " +
                           Q(out / "x.gif"),
       ".png or .bmp"},
      {"unknown option", "prolog.bin --offset 0 --raw --width 8 --height 8 --colour red" + game, "unknown option"},
  };
  for (const Case& c : cases) {
    const Result run = Mirotel("peek " + c.Arguments, out);
    // Not fatal, so the remaining cases still run and one pass shows every one that fails.
    EXPECT_EQ(run.Status, 2) << c.Name;
    EXPECT_NE(run.Err.find(c.Expected), std::string::npos) << c.Name << ": " << run.Err;
  }
  EXPECT_FALSE(fs::exists(out / "x.png"));
}

}  // namespace
}  // namespace mirotel::sample
