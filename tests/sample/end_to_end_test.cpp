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
#include "host/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "host/services.h"
#include "sample/sample.h"

namespace mirotel::sample {
namespace {

namespace fs = std::filesystem;

// The generated game, written once for all tests of this file.
struct Game {
  Sample Built;
  fs::path Directory;
  std::unique_ptr<host::GameSource> Source;
  std::unique_ptr<host::PluginModule> Module;
  std::vector<const TCatalogNode*> Entries;  // the module's entries, walk order
  std::string Error;
};

void WalkEntries(const TCatalogNode* list, std::vector<const TCatalogNode*>& out) {
  for (const TCatalogNode* n = list; !n->IsTerminator(); ++n) {
    if (n->IsFolder()) {
      WalkEntries(n->Params.Children, out);
    } else {
      out.push_back(n);
    }
  }
}

Game& TheGame() {
  static Game* game = [] {
    auto* g = new Game;
    if (!BuildSample(g->Built, g->Error)) return g;
    g->Directory = fs::temp_directory_path() / ("mirotel-sample-e2e-" + std::to_string(getpid()));
    fs::remove_all(g->Directory);
    if (!WriteSample(g->Built, g->Directory, g->Error)) return g;
    g->Source = host::OpenDirectorySource(g->Directory, g->Error);
    if (!g->Source) return g;
    host::SetSession(g->Source.get());
    g->Module = host::PluginModule::Load(MIROTEL_MODULE, &host::ServiceTable(), g->Error);
    if (g->Module) WalkEntries(g->Module->Descriptor().Root, g->Entries);
    return g;
  }();
  return *game;
}

class SampleGame : public ::testing::Test {
 protected:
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
    ASSERT_TRUE(g.Module) << g.Error;
  }
};

// Differences between an opened picture and its reference, in words.
std::string Compare(const host::Picture& p, const Reference& r) {
  const host::BlockLayout& l = p.Layout;
  if (l.Width != r.Width || l.Height != r.Height) {
    return "size " + std::to_string(l.Width) + "x" + std::to_string(l.Height) + ", expected " +
           std::to_string(r.Width) + "x" + std::to_string(r.Height);
  }
  const std::uint32_t bytes_per_pixel = r.DirectColour ? 3 : 1;
  if (l.BitCount != (r.DirectColour ? 24 : 8)) return "bit count " + std::to_string(l.BitCount);
  if (p.Block.size() < l.PixelOffset + std::uint64_t{l.RowStride} * l.Height) return "block too small";
  if (!r.DirectColour &&
      !std::equal(r.ColourTable.begin(), r.ColourTable.end(), p.Block.begin() + host::kInfoHeaderSize)) {
    for (std::size_t i = 0; i < 256; ++i) {
      if (!std::equal(r.ColourTable.begin() + 4 * i, r.ColourTable.begin() + 4 * i + 4,
                      p.Block.begin() + host::kInfoHeaderSize + 4 * i))
        return "colour-table entry " + std::to_string(i) + " differs";
    }
  }
  std::size_t wrong = 0;
  std::string first;
  for (std::uint32_t y = 0; y < r.Height; ++y) {
    const std::uint8_t* row = p.Row(y);
    const std::uint8_t* want = r.Pixels.data() + std::size_t{y} * r.Width * bytes_per_pixel;
    for (std::uint32_t x = 0; x < r.Width; ++x) {
      if (std::memcmp(row + x * bytes_per_pixel, want + x * bytes_per_pixel, bytes_per_pixel) != 0) {
        if (wrong++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(row[x * bytes_per_pixel]) +
                  ", expected " + std::to_string(want[x * bytes_per_pixel]);
        }
      }
    }
  }
  if (wrong) return std::to_string(wrong) + " pixels differ, the first at " + first;
  return "";
}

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
    ASSERT_EQ(r.Index, static_cast<int>(i + 1));
    // The module carries the same catalogue as the generator.
    ASSERT_EQ(node.Flags, r.Entry->Flags);
    ASSERT_EQ(node.ImageOffset, r.Entry->ImageOffset);
    ASSERT_EQ(node.ImageSize, r.Entry->ImageSize);
    const host::OpenResult result = host::OpenEntry(g.Module->Descriptor(), node);
    ASSERT_TRUE(result.ok()) << "status " << result.Code << ": " << result.Message;
    EXPECT_EQ(Compare(result.Image, r), "");
    (node.Bits().PluginDecoded() ? through_readers : by_host) += 1;
  }
  EXPECT_EQ(through_readers, 137);
  EXPECT_EQ(by_host, 26);
}

TEST_F(SampleGame, EveryPictureIsDistinct) {
  std::set<std::vector<std::uint8_t>> seen;
  for (const Reference& r : TheGame().Built.References) EXPECT_TRUE(seen.insert(r.Pixels).second) << r.Label;
}

TEST_F(SampleGame, HoldsEveryFileTheCatalogueNamesAndEveryRangeItReads) {
  Game& g = TheGame();
  std::set<std::string> named;
  for (const TCatalogNode* n : g.Entries) {
    if (n->PaletteFile) named.insert(n->PaletteFile);
    named.insert(n->ImageFile);
    if (n->Bits().ReaderSlot() == 1) named.insert(n->Params.Tiled->MapFile);
  }
  EXPECT_EQ(named.size(), 54u);
  std::set<std::string> written;
  for (const auto& [name, bytes] : g.Built.Files) written.insert(name);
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
  ASSERT_EQ(pieces.size(), std::size(kTable));
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const SharedPiece& p = pieces[i];
    EXPECT_EQ(p.CellsAt, kTable[i].ImageSkip);
    EXPECT_EQ(p.MapAt, kTable[i].MapSkip);
    EXPECT_EQ(p.CellsAt, next);
    EXPECT_EQ(p.CellsAt + p.CellsBytes, p.MapAt);
    EXPECT_EQ(p.CellsBytes % 256, 0u);
    EXPECT_EQ(p.MapBytes, 2u * (p.Entry->Width / 16) * (p.Entry->Height / 16));
    next = (p.MapAt + p.MapBytes + 3) / 4 * 4;
  }
}

TEST_F(SampleGame, IsTheSameOnEveryRun) {
  Sample again;
  std::string error;
  ASSERT_TRUE(BuildSample(again, error)) << error;
  EXPECT_TRUE(again.Files == TheGame().Built.Files);
}

}  // namespace
}  // namespace mirotel::sample
