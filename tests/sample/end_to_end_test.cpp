// SPDX-License-Identifier: GPL-3.0-or-later
// The sample game from end to end: generated into a folder, every one of its 163 pictures
// opened through the native module (the plug-in's readers) or the host's own decoders, and
// each compared, pixel for pixel and colour for colour, with the picture the generator
// encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/catalogue.h"
#include "codec/lzss.h"
#include "source/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "host/services.h"
#include "sample/sample.h"
#include "tests/sample/picture_compare.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;

// The generated game, written once for all tests of this file.
struct Game {
  Sample Built;
  // Stays empty when the build fails, which tells the teardown that there is no folder to remove.
  fs::path Directory;
  // The session holds a plain pointer to this source, so the source has to outlive that setting.
  std::unique_ptr<host::GameSource> Source;
  std::unique_ptr<host::PluginModule> Module;
  // These point into the tree of Module's descriptor and must not be used once Module is reset.
  std::vector<const TCatalogNode*> Entries;  // the module's entries, walk order
  // Holds the message of the step that failed; SetUp prints it when Module is null.
  std::string Error;
};

// Depth first, with folders entered but not recorded. Each list ends at a terminator node instead
// of carrying a count. The order matters, because the tests pair entries with References by
// position.
void WalkEntries(const TCatalogNode* list, std::vector<const TCatalogNode*>& out) {
  for (const TCatalogNode* n = list; !n->IsTerminator(); ++n) {
    if (n->IsFolder()) {
      WalkEntries(n->Params.Children, out);
    } else {
      out.push_back(n);
    }
  }
}

// The static is set up once, on first use, and every test shares it. A failed step returns early
// and leaves Module null. The object is never deleted, so its parts are released by the suite's
// teardown and not at program exit.
Game& TheGame() {
  static Game* game = [] {
    auto* g = new Game;
    if (!BuildSample(g->Built, g->Error)) return g;
    g->Directory = fs::temp_directory_path() / ("mirotel-sample-e2e-" + std::to_string(getpid()));
    fs::remove_all(g->Directory);
    if (!WriteSample(g->Built, g->Directory, g->Error)) return g;
    g->Source = host::OpenDirectorySource(g->Directory, g->Error);
    if (!g->Source) return g;
    // The session is set before the module loads and cleared after it is dropped, so the module is
    // never loaded without a source.
    host::SetSession(g->Source.get());
    g->Module = host::PluginModule::Load(MIROTEL_MODULE, &host::ServiceTable(), g->Error);
    if (g->Module) WalkEntries(g->Module->Descriptor().Root, g->Entries);
    return g;
  }();
  return *game;
}

class SampleGame : public ::testing::Test {
 protected:
  // The order is the reverse of the setup: module, session pointer, source, so the session never
  // points at a destroyed source. The error_code form keeps a failed removal from throwing.
  static void TearDownTestSuite() {
    Game& g = TheGame();
    g.Module.reset();
    host::SetSession(nullptr);
    g.Source.reset();
    std::error_code ec;
    if (!g.Directory.empty()) fs::remove_all(g.Directory, ec);
  }
  void SetUp() override {
    Game& g = TheGame();
    // Module is set last, so if it is there, every earlier step worked. A fatal failure in SetUp
    // makes gtest skip the test body.
    ASSERT_TRUE(g.Module) << g.Error;
  }
};

TEST_F(SampleGame, EveryEntryOpensToThePictureItWasMadeFrom) {
  Game& g = TheGame();
  const std::vector<Reference>& refs = g.Built.References;
  ASSERT_EQ(refs.size(), 163u);
  ASSERT_EQ(g.Entries.size(), refs.size());
  int through_readers = 0, by_host = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Reference& r = refs[i];
    const TCatalogNode& node = *g.Entries[i];
    SCOPED_TRACE(r.Label);
    // Index counts from 1 while the vectors count from 0. This and the checks on flags, offset and
    // size prove that the pair belongs together before any pixels are compared.
    ASSERT_EQ(r.Index, static_cast<int>(i + 1));
    // The module carries the same catalogue as the generator.
    ASSERT_EQ(node.Flags, r.Entry->Flags);
    ASSERT_EQ(node.ImageOffset, r.Entry->ImageOffset);
    ASSERT_EQ(node.ImageSize, r.Entry->ImageSize);
    const host::OpenResult result = host::OpenEntry(g.Module->Descriptor(), node);
    ASSERT_TRUE(result.ok()) << "status " << result.Code << ": " << result.Message;
    // Compare gives an empty string for a match and otherwise a text, which gtest then prints.
    EXPECT_EQ(Compare(result.Image, r), "");
    (node.Bits().PluginDecoded() ? through_readers : by_host) += 1;
  }
  // Fixed counts show an entry that moves from one decoding path to the other even if its picture
  // still comes out right; 137 and 26 make up the 163.
  EXPECT_EQ(through_readers, 137);
  EXPECT_EQ(by_host, 26);
}

TEST_F(SampleGame, EveryPictureIsDistinct) {
  std::set<std::vector<std::uint8_t>> seen;
  // insert reports false for pixels already seen. Were two pictures alike, opening one in place of
  // the other could pass the pixel comparison.
  for (const Reference& r : TheGame().Built.References) EXPECT_TRUE(seen.insert(r.Pixels).second) << r.Label;
}

TEST_F(SampleGame, HoldsEveryFileTheCatalogueNamesAndEveryRangeItReads) {
  Game& g = TheGame();
  std::set<std::string> named;
  for (const TCatalogNode* n : g.Entries) {
    // An entry may have no palette file, and a null pointer cannot become a string. The map file
    // is read only for entries in reader slot 1.
    if (n->PaletteFile) named.insert(n->PaletteFile);
    named.insert(n->ImageFile);
    if (n->Bits().ReaderSlot() == 1) named.insert(n->Params.Tiled->MapFile);
  }
  EXPECT_EQ(named.size(), 54u);
  std::set<std::string> written;
  for (const auto& [name, bytes] : g.Built.Files) written.insert(name);
  // Equality works both ways: no named file is missing and no written file goes unnamed.
  EXPECT_EQ(written, named);
  for (const TCatalogNode* n : g.Entries) {
    for (const host::StoredRange& range : host::StoredRanges(*n)) {
      const auto it = g.Built.Files.find(range.File);
      ASSERT_NE(it, g.Built.Files.end()) << range.File;
      EXPECT_LE(range.Offset + range.Size, it->second.size()) << range.File << " " << range.What;
    }
  }
}

TEST_F(SampleGame, MenuPicturesShareOneStreamLaidOutPictureAfterPicture) {
  // Decoded positions in the shared stream of "ユキ": cells, then the map of
  // (Width/16)*(Height/16) words, the next cells at the next multiple of 4.
  struct Row {
    std::uint64_t ImageSkip, MapSkip;
  };
  constexpr Row kTable[] = {
      {0, 0x5100},         {0x5204, 0xA204},   {0xA308, 0xF308},   {0xF40C, 0x1440C},  {0x14510, 0x19410},
      {0x19514, 0x1E514},  {0x1E618, 0x23618}, {0x2371C, 0x2871C}, {0x28820, 0x2DC20}, {0x2DD24, 0x32F24},
      {0x33028, 0x38228},  {0x3832C, 0x3DC2C}, {0x3DD30, 0x43430}, {0x43550, 0x48950},
  };
  const std::vector<SharedPiece>& pieces = TheGame().Built.SharedStreams;
  // Must stop the test on a mismatch, since the loop indexes kTable by piece.
  ASSERT_EQ(pieces.size(), std::size(kTable));
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const SharedPiece& p = pieces[i];
    EXPECT_EQ(p.CellsAt, kTable[i].ImageSkip);
    EXPECT_EQ(p.MapAt, kTable[i].MapSkip);
    EXPECT_EQ(p.CellsAt, next);
    EXPECT_EQ(p.CellsAt + p.CellsBytes, p.MapAt);
    // Cells come in blocks of 256 bytes: the second picture's run from 0x5204 to 0xA204 is 0x5000
    // bytes, or 80 blocks.
    EXPECT_EQ(p.CellsBytes % 256, 0u);
    EXPECT_EQ(p.MapBytes, 2u * (p.Entry->Width / 16) * (p.Entry->Height / 16));
    // Rounds the end of the map up to a multiple of 4: an end at 0x5202 gives 0x5204, and 0x5204
    // stays as it is.
    next = (p.MapAt + p.MapBytes + 3) / 4 * 4;
  }
}

TEST_F(SampleGame, EveryReadDecodesWhatItNeedsAndStaysInItsBuffer) {
  const Sample& built = TheGame().Built;
  ASSERT_FALSE(built.Streams.empty());
  for (const StreamReport& s : built.Streams) {
    SCOPED_TRACE(s.File + " at " + std::to_string(s.Offset));
    const std::vector<std::uint8_t>& file = built.Files.at(s.File);
    // Fatal, because the spans below are built from raw pointers into the file.
    ASSERT_LE(s.Offset + s.Stored, file.size());
    std::uint64_t worst_case = 0;  // reads whose stated size only an all-literal stream fills
    for (const StreamReport::Read& r : s.Reads) {
      const std::span<const std::uint8_t> stored(file.data() + s.Offset, r.Stored);
      const std::uint64_t decodes = codec::LzssExpand({}, stored, 0);  // counts, stores nothing
      EXPECT_GE(decodes, r.Needs) << r.Who;
      // A Keeps of 0 means that the read has no upper limit to check.
      if (r.Keeps) { EXPECT_LE(decodes, r.Keeps) << r.Who; }
      // Eight literals cost nine stored bytes, one of them for flags. With Keeps at 808 the limit
      // is 800 * 9 / 8, so a read of 900 stored bytes or more counts as worst case, with one group
      // of eight as slack. Such a stream has no room for back references, so none are demanded of
      // it.
      if (r.Keeps && r.Stored * 8 >= (r.Keeps - 8) * 9) ++worst_case;
    }
    // Back references are kept wherever the sizes allow them.
    if (worst_case == 0) { EXPECT_GT(s.References, 0u); }
  }
}

TEST_F(SampleGame, RunLengthPicturesUseRunsLiteralsAndEndsOfRow) {
  const Sample& built = TheGame().Built;
  int pictures = 0;
  for (const Reference& r : built.References) {
    const TCatalogNode& n = *r.Entry;
    if (!n.Bits().PluginDecoded() || !n.Bits().RunLength()) continue;
    SCOPED_TRACE(r.Label);
    ++pictures;
    const std::vector<std::uint8_t>& file = built.Files.at(n.ImageFile);
    // The sum is made in 64 bits so that it cannot wrap and pass the check by mistake.
    ASSERT_LE(std::uint64_t{n.ImageOffset} + n.ImageSize, file.size());
    const std::uint8_t* c = file.data() + n.ImageOffset;
    int runs = 0, literals = 0, rows = 0, nothing = 0;
    std::size_t i = 0;
    // A command is two bytes, so a single byte left at the end is not read as one.
    while (i + 1 < n.ImageSize) {
      const std::uint8_t cmd = c[i], arg = c[i + 1];
      i += 2;
      if (cmd == 0x00) {
        // Runs and row ends take four bytes in all, two for the command and two more skipped here.
        ++runs, i += 2;
      } else if (cmd == 0x80) {
        ++rows, i += 2;
      } else if (cmd == 0xFF && arg >= 0x80) {
        // The count is 256 minus the argument, in two-byte units: FF FE is followed by 2 units, or
        // 4 bytes, and FF 80 by 128 units, or 256 bytes.
        ++literals, i += 2u * (256u - arg);
      } else {
        ++nothing;
        EXPECT_EQ(rows, n.Height) << "a command that writes nothing before the last row";
      }
    }
    // The last command may step at most one byte past the stated size.
    EXPECT_LE(i, n.ImageSize + 1u);
    EXPECT_EQ(rows, n.Height);
    EXPECT_GT(runs, 0);
    EXPECT_GT(literals, 0);
  }
  // Shows that the filter above still finds the run-length pictures; with none found, the loop
  // would check nothing.
  EXPECT_EQ(pictures, 40);
}

// Builds a second time in the same process and compares file names and bytes, so state left over
// from the first build would show as a difference.
TEST_F(SampleGame, IsTheSameOnEveryRun) {
  Sample again;
  std::string error;
  ASSERT_TRUE(BuildSample(again, error)) << error;
  EXPECT_TRUE(again.Files == TheGame().Built.Files);
}

}  // namespace
}  // namespace mirotel::sample
