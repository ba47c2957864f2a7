// SPDX-License-Identifier: GPL-3.0-or-later
// The way in from the host: the plug-in's exported readers pass the service table that
// CGVwIdvInitialize stored (nil before that) to the readers, and the readers use the table
// they are handed and no other. Only these tests store a table in the plug-in; each puts
// back what was stored before.
#include <gtest/gtest.h>

#include "plugin/plugin.h"
#include "tests/readers/reader_fixture.h"
#include "testkit/lzss_stream.h"

namespace mirotel::testkit {
namespace {

// Stores `services` through CGVwIdvInitialize, as the host does, for the scope of the object.
class StoredServices {
 public:
  explicit StoredServices(const THostServices* services) : previous_(HostServices) { Store(services); }
  ~StoredServices() { Store(previous_); }
  StoredServices(const StoredServices&) = delete;
  StoredServices& operator=(const StoredServices&) = delete;

 private:
  static void Store(const THostServices* services) {
    const THostContext context{nullptr, services};
    const std::uint32_t mode = 1;
    const TPluginDescriptor* descriptor = nullptr;
    ASSERT_EQ(CGVwIdvInitialize(&context, &mode, &descriptor), kStatusOk);
    ASSERT_EQ(HostServices, services);
  }
  const THostServices* previous_;
};

// One small picture per reader, with the files it reads.
struct ReaderCase {
  const char* Name;
  TReadImageProc Exported;
  Reader Internal;
  TCatalogNode Node;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Files;
  std::vector<Service> Calls;  // what a successful read asks of the host

  void Serve(ScriptedHost& host) const {
    for (const auto& [name, bytes] : Files) host.AddFile(name, bytes);
  }
};

const TDirectParams kDirect{0, 0, 0};
const TTiledParams kTiled{"m", 0, 8, 0, 512, 0, 0};
const std::vector<std::uint8_t> kPackedPalette = PackLiterals(PaletteWords(256, true));
const TDirectParams kPitched{static_cast<std::uint32_t>(kPackedPalette.size()), 0, 0};

std::vector<ReaderCase> Cases() {
  using S = Service;
  const std::vector<std::uint8_t> direct_image = PackLiterals(Picture(8, 4));
  const std::vector<std::uint8_t> cells = PackLiterals(Picture(64, 4, 3));  // four 8x8 cells
  const std::vector<std::uint8_t> rows = PackLiterals(Picture(16, 4));
  return {
      {"direct: 8 x 4, 256 colours from the file", &ReadDirectImage, readers::ReadDirect,
       TCatalogNode{.Flags = 2u << 5, .Width = 8, .Height = 4, .PaletteFile = "p", .ImageFile = "i",
                    .ImageSize = static_cast<std::uint32_t>(direct_image.size()), .Params = &kDirect},
       {{"p", PaletteWords(256, false)}, {"i", direct_image}},
       {S::MakeBitmapHeader, S::ConvertPalette, S::ReadFile}},
      {"tiled: 16 x 16 in four 8x8 cells", &ReadTiledImage, readers::ReadTiled,
       TCatalogNode{.Flags = 0x0251, .Width = 16, .Height = 16, .PaletteFile = "p", .ImageFile = "c",
                    .ImageSize = static_cast<std::uint32_t>(cells.size()), .Params = &kTiled},
       {{"p", PaletteWords(256, false)}, {"m", {0, 0, 0, 2, 0, 4, 0, 6}}, {"c", cells}},
       {S::ReadFile, S::ConvertPalette, S::ReadFile, S::MakeBitmapHeader, S::ReadFile}},
      {"pitched: 12 x 4, rows 16 bytes apart, packed palette", &ReadPitchedImage, readers::ReadPitched,
       TCatalogNode{.Flags = 0x9152, .Width = 12, .Height = 4, .Pitch = 16, .PaletteFile = "p", .ImageFile = "i",
                    .ImageSize = static_cast<std::uint32_t>(rows.size()), .Params = &kPitched},
       {{"p", kPackedPalette}, {"i", rows}},
       {S::ReadFile, S::ConvertPalette, S::MakeBitmapHeader, S::ReadFile}},
  };
}

// What the exported reader gives, called as the viewer calls it.
Outcome CallExported(TReadImageProc reader, const TCatalogNode& node) {
  const TReadRequest request{&node};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{0x5A5A});
  const Status result = reader(&request, 0xDEADBEEFu, &cell);
  return Collect(result, cell);
}

TEST(EntryPoints, BeforeATableIsStoredEveryReaderAnswersNoHost) {
  for (const ReaderCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScriptedHost host;
    c.Serve(host);
    const StoredServices none(nullptr);
    const platform::LiveCounts before = platform::Live();
    const Outcome outcome = CallExported(c.Exported, c.Node);
    EXPECT_EQ(outcome.Result, kStatusNoHost);
    EXPECT_TRUE(outcome.CellZero);
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_EQ(platform::Live().Blocks, before.Blocks);
    EXPECT_EQ(platform::Live().Buffers, before.Buffers);
  }
}

// The exported reader with a stored table does what the reader handed that table does: the
// same calls reach the same host, and the blocks are alike byte for byte.
TEST(EntryPoints, EveryReaderUsesTheStoredTable) {
  for (const ReaderCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScriptedHost host;
    c.Serve(host);
    const Outcome handed = CallReader(c.Internal, host, c.Node);
    ASSERT_EQ(handed.Result, 0);
    ASSERT_EQ(host.Kinds(), c.Calls) << Describe(host.Kinds());
    host.ClearCalls();

    const StoredServices stored(&host.Services());
    const Outcome outcome = CallExported(c.Exported, c.Node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_TRUE(outcome.Unlocked);
    EXPECT_EQ(host.Kinds(), c.Calls) << Describe(host.Kinds());
    EXPECT_EQ(outcome.Block, handed.Block);
  }
}

// A reader uses the table it is handed, not the stored one: with another host's table stored,
// the calls reach the host whose table was handed in; handed none, a reader answers
// kStatusNoHost and calls no host at all.
TEST(EntryPoints, ReadersUseTheTableTheyAreHandedWhateverIsStored) {
  for (const ReaderCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScriptedHost handed, stored_host;
    c.Serve(handed);
    c.Serve(stored_host);
    const StoredServices stored(&stored_host.Services());
    const Outcome outcome = CallReader(c.Internal, handed, c.Node);
    ASSERT_EQ(outcome.Result, 0);
    EXPECT_EQ(handed.Kinds(), c.Calls) << Describe(handed.Kinds());
    EXPECT_TRUE(stored_host.Calls().empty());

    handed.ClearCalls();
    const TReadRequest request{&c.Node};
    HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{1});
    EXPECT_EQ(c.Internal(nullptr, &request, &cell), kStatusNoHost);
    EXPECT_EQ(cell, nullptr);
    EXPECT_TRUE(handed.Calls().empty());
    EXPECT_TRUE(stored_host.Calls().empty());
  }
}

}  // namespace
}  // namespace mirotel::testkit
