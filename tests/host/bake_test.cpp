// SPDX-License-Identifier: GPL-3.0-or-later
// Baking positions into a module: the record behind the image, the reading of a module's
// headers on careless and hostile bytes, the comparison of two catalogue trees, and the bake
// of the real native module. tests/bake/run proves the whole command on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/bake.h"
#include "host/module.h"
#include "host/positions.h"

namespace mirotel::host {
namespace {

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

BakedRecord SomeRecord() {
  BakedRecord record;
  for (std::size_t i = 0; i < record.Game.size(); ++i) record.Game[i] = static_cast<std::uint8_t>(i * 37 + 1);
  record.GameFiles = 54;
  record.Entries = 163;
  record.Measured = {1, 2, 8, 9, 64, 100, 163};
  return record;
}

// ---- The record ----------------------------------------------------------------------------

TEST(BakedRecord, RoundTripsBehindAnyBytes) {
  const BakedRecord record = SomeRecord();
  for (std::size_t front : {0u, 1u, 95u, 4096u}) {
    std::vector<std::uint8_t> file(front, 0xAB);
    const std::vector<std::uint8_t> tail = FormatBakedRecord(record);
    ASSERT_EQ(tail.size(), kBakedRecordSize);
    file.insert(file.end(), tail.begin(), tail.end());
    BakedRecord read;
    ASSERT_EQ(ParseBakedRecord(file, read), BakedState::Baked) << front;
    EXPECT_EQ(read, record);
    EXPECT_TRUE(read.Carries(163) && read.Carries(64) && !read.Carries(3) && !read.Carries(0));
    EXPECT_EQ(WithoutRecord(file).size(), front);
  }
  EXPECT_EQ(BakedRecordText(record),
            "measured on the game " + GameIdentityText(record.Game) + " (54 files): 7 of 163 entries");
}

struct DamageCase {
  const char* Name;
  std::size_t At;      // byte of the record to change
  std::uint8_t Value;  // its new value
  BakedState Expected;
};

TEST(BakedRecord, DamagedOrAbsentRecordsAreToldApart) {
  const DamageCase cases[] = {
      {"untouched", 0, 'm', BakedState::Baked},
      {"first mark", 0, 'M', BakedState::Damaged},
      {"end mark", 95, 'e', BakedState::Damaged},
      {"format 2", 16, 2, BakedState::Damaged},
      {"size field", 88, 97, BakedState::Damaged},
      {"count one more", 24, 8, BakedState::Damaged},
      {"a mark past the catalogue's entries", 64 + 23, 0x80, BakedState::Damaged},
      {"more entries than a record holds", 20, 200, BakedState::Damaged},
  };
  for (const DamageCase& c : cases) {
    std::vector<std::uint8_t> file = FormatBakedRecord(SomeRecord());
    file[c.At] = c.Value;
    BakedRecord read;
    EXPECT_EQ(ParseBakedRecord(file, read), c.Expected) << c.Name;
    if (c.Expected != BakedState::Baked) {
      EXPECT_EQ(WithoutRecord(file).size(), file.size()) << c.Name;
    }
  }
  // Both marks gone, or too few bytes: a plain module.
  std::vector<std::uint8_t> file = FormatBakedRecord(SomeRecord());
  file[0] = 'M';
  file[95] = 'e';
  BakedRecord read;
  EXPECT_EQ(ParseBakedRecord(file, read), BakedState::Plain);
  EXPECT_EQ(ParseBakedRecord(std::span(file).first(95), read), BakedState::Plain);
  EXPECT_EQ(ParseBakedRecord({}, read), BakedState::Plain);
}

TEST(BakedRecord, GameIdentityIgnoresTheOrderOfFiles) {
  PositionsFile a, b, c;
  a.Game = {{"prolog.bin", 10, std::string(64, 'a')}, {"ykbin", 20, std::string(64, 'b')}};
  b.Game = {a.Game[1], a.Game[0]};
  c.Game = {a.Game[0], {"ykbin", 21, std::string(64, 'b')}};
  EXPECT_EQ(GameIdentity(a), GameIdentity(b));
  EXPECT_NE(GameIdentity(a), GameIdentity(c));
  EXPECT_EQ(GameIdentityText(GameIdentity(a)).size(), 16u);
}

// ---- A module's headers ----------------------------------------------------------------------

struct HeaderCase {
  const char* Name;
  std::vector<std::uint8_t> Bytes;
  const char* Says;  // in the error
};

std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes, std::size_t at, std::vector<std::uint8_t> with) {
  if (bytes.size() < at + with.size()) bytes.resize(at + with.size());
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST(ModuleFileMap, RefusesBytesWhoseHeadersDoNotHold) {
  const std::vector<std::uint8_t> mz = Patched(std::vector<std::uint8_t>(0x40), 0, {'M', 'Z'});
  const std::vector<std::uint8_t> pe = Patched(mz, 0x3C, {0x40});
  const std::vector<std::uint8_t> elf64 =
      Patched(std::vector<std::uint8_t>(0x40), 0, {0x7F, 'E', 'L', 'F', 2, 1, 1});
  // One PT_LOAD that names 0x1000 bytes from offset 0 of a 0x78-byte file.
  std::vector<std::uint8_t> cut = Patched(elf64, 0x20, {0x40});
  cut = Patched(cut, 0x36, {56, 0, 1, 0});
  cut = Patched(cut, 0x40, {1});
  cut = Patched(cut, 0x40 + 32, {0, 0x10});
  cut.resize(0x40 + 56);
  const HeaderCase cases[] = {
      {"nothing", {}, "neither a PE nor an ELF"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "neither a PE nor an ELF"},
      {"MZ without PE", mz, "PE header is missing"},
      {"PE header past the end", Patched(mz, 0x3C, {0xFF, 0xFF, 0xFF, 0x7F}), "PE header is missing"},
      {"PE with no optional header", Patched(Patched(pe, 0x40, {'P', 'E', 0, 0}), 0x40 + 23, {0}), "do not fit"},
      {"ELF big-endian", Patched(elf64, 5, {2}), "neither a PE nor an ELF"},
      {"ELF class 3", Patched(elf64, 4, {3}), "not one this command reads"},
      {"ELF program headers past the end", Patched(Patched(elf64, 0x20, {0, 0, 0, 0, 1}), 0x36, {56, 0, 1, 0}),
       "do not fit"},
      {"ELF without loaded segments", elf64, "do not fit"},
      {"ELF cut short", cut, "past the end of the file"},
  };
  for (const HeaderCase& c : cases) {
    ModuleFileMap map;
    std::string error;
    EXPECT_FALSE(ModuleFileMap::Read(c.Bytes, map, error)) << c.Name;
    EXPECT_NE(error.find(c.Says), std::string::npos) << c.Name << ": " << error;
  }
}

// ---- Comparing trees -----------------------------------------------------------------------

// A copy of the linked catalogue that a test may change (the overlay of a file that measures
// nothing is one).
PositionOverlay Copy() {
  PositionOverlay overlay;
  std::string error;
  EXPECT_TRUE(PositionOverlay::Build(kRootList, MeasurableEntries(), PositionsFile{}, overlay, error)) << error;
  return overlay;
}
TCatalogNode& EntryOf(const PositionOverlay& overlay, int index) {
  return const_cast<TCatalogNode&>(*WalkCatalogue(overlay.Root()).Entry(index)->Node);
}

TEST(SameCatalogue, NamesTheFirstDifference) {
  std::string error;
  EXPECT_TRUE(SameCatalogue(kRootList, Copy().Root(), {}, error)) << error;
  // A costume of "モモコボンバー": a stand-in ImageSkip in a TDirectParams of its own.
  const StandIn& costume = *std::find_if(StandIns().begin(), StandIns().end(),
                                         [](const StandIn& s) { return (s.Mask & kStandInImageSkip) != 0; });
  const int stand_in = costume.Index;
  const TDirectParams own = *EntryOf(Copy(), stand_in).Params.Direct;
  static const TDirectParams other_skip = {own.PaletteSize, own.PaletteSkip, own.ImageSkip + 4};
  static const TDirectParams same_values = {0, 0, 0xA0C};  // the values of the record "ロード画面" shares
  struct Case {
    const char* Name;
    void (*Change)(const PositionOverlay&, int);
    std::vector<std::pair<int, std::uint32_t>> Free;
    const char* Says;  // empty: the trees count as the same
  };
  const std::uint32_t mask = costume.Mask;
  const Case cases[] = {
      {"Width", [](const PositionOverlay& o, int) { EntryOf(o, 5).Width += 8; }, {}, "entry 5 "},
      {"Caption", [](const PositionOverlay& o, int) { EntryOf(o, 7).Caption = "x"; }, {}, "Caption differs"},
      {"ImageFile", [](const PositionOverlay& o, int) { EntryOf(o, 60).ImageFile = "load99.chr"; }, {}, "ImageFile"},
      {"Backdrop", [](const PositionOverlay& o, int) { EntryOf(o, 70).Backdrop = &EntryOf(o, 1); }, {}, "Backdrop"},
      {"a stated offset", [](const PositionOverlay& o, int) { EntryOf(o, 3).ImageOffset += 4; }, {}, "ImageOffset"},
      {"a stand-in ImageSkip", [](const PositionOverlay& o, int i) { EntryOf(o, i).Params = &other_skip; }, {},
       "ImageSkip"},
      {"the same ImageSkip, free", [](const PositionOverlay& o, int i) { EntryOf(o, i).Params = &other_skip; }, {},
       nullptr},
      {"a record no longer shared", [](const PositionOverlay& o, int) {
         TCatalogNode& node = EntryOf(o, 30);  // "ロード画面" shares one record with 62 others
         node.Params = &same_values;
       }, {}, "shares its parameter record"},
  };
  for (const Case& c : cases) {
    const PositionOverlay copy = Copy();
    c.Change(copy, stand_in);
    std::vector<std::pair<int, std::uint32_t>> free = c.Free;
    if (c.Says == nullptr) free.emplace_back(stand_in, mask);
    error.clear();
    const bool same = SameCatalogue(kRootList, copy.Root(), free, error);
    if (c.Says == nullptr) {
      EXPECT_TRUE(same) << c.Name << ": " << error;
    } else {
      EXPECT_FALSE(same) << c.Name;
      EXPECT_NE(error.find(c.Says), std::string::npos) << c.Name << ": " << error;
    }
  }
}

// ---- The real module -------------------------------------------------------------------------

TEST(BakeModule, NothingMeasuredGivesThePlainBytesAndTheRecord) {
  const std::vector<std::uint8_t> file = ReadFile(MIROTEL_MODULE);
  std::string error;
  const std::unique_ptr<PluginModule> module = PluginModule::Load(MIROTEL_MODULE, nullptr, error);
  ASSERT_TRUE(module) << error;
  ModuleFileMap map;
  ASSERT_TRUE(ModuleFileMap::Read(file, map, error)) << error;
  EXPECT_TRUE(SameCatalogue(kRootList, module->Descriptor().Root, {}, error)) << error;
  // The first node of the tree lies in the file where the loaded image has it.
  const auto* root = module->Descriptor().Root;
  const std::optional<std::size_t> at =
      map.FileOffset(reinterpret_cast<std::uintptr_t>(&root->Flags) - module->LoadBias(), 4);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(std::memcmp(&file[*at], &root->Flags, 4), 0);

  const PositionOverlay nothing = Copy();
  const BakedRecord record = SomeRecord();
  std::vector<std::uint8_t> baked;
  ASSERT_TRUE(BakeModule(file, *module, nothing.Root(), record, baked, error)) << error;
  ASSERT_EQ(baked.size(), file.size() + kBakedRecordSize);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), baked.begin()));
  BakedRecord read;
  EXPECT_EQ(ParseBakedRecord(baked, read), BakedState::Baked);
  EXPECT_EQ(read, record);
  // Baked again: the earlier record is replaced, not kept in front of the new one.
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(BakeModule(baked, *module, nothing.Root(), record, again, error)) << error;
  EXPECT_EQ(again, baked);
}

TEST(BakeModule, RefusesAFileThatIsNotTheLoadedImage) {
  std::string error;
  const std::unique_ptr<PluginModule> module = PluginModule::Load(MIROTEL_MODULE, nullptr, error);
  ASSERT_TRUE(module) << error;
  std::vector<std::uint8_t> file = ReadFile(MIROTEL_MODULE);
  // The catalogue's numbers changed in the file: the stand-ins are not where the image has them.
  const auto* node = WalkCatalogue(module->Descriptor().Root).Entry(StandIns()[0].Index)->Node;
  ModuleFileMap map;
  ASSERT_TRUE(ModuleFileMap::Read(file, map, error)) << error;
  const std::size_t at = *map.FileOffset(reinterpret_cast<std::uintptr_t>(&node->ImageOffset) - module->LoadBias(), 4);
  file[at] ^= 0x40;
  std::vector<std::uint8_t> baked;
  EXPECT_FALSE(BakeModule(file, *module, Copy().Root(), SomeRecord(), baked, error));
  EXPECT_NE(error.find("not found in the module file"), std::string::npos) << error;
}

// The headers read from the first bytes of the real module, its parts held against the file's
// length: the same map as from the whole file, and the same refusals where the length or the
// first bytes fall short.
TEST(ModuleFileMap, ReadsTheHeadersFromTheFirstBytes) {
  const std::vector<std::uint8_t> file = ReadFile(MIROTEL_MODULE);
  ASSERT_GT(file.size(), 0x8000u);
  std::string error;
  ModuleFileMap whole;
  ASSERT_TRUE(ModuleFileMap::Read(file, whole, error)) << error;
  const std::span<const std::uint8_t> bytes(file);
  const struct {
    const char* Name;
    std::size_t Head;       // first bytes given
    std::uint64_t Length;   // the file's length given
    const char* Says;       // nullptr: read, with the whole file's map
  } cases[] = {
      {"one page of the whole file", 4096, file.size(), nullptr},
      {"the whole file", file.size(), file.size(), nullptr},
      {"a length below the head's", 4096, 100, "past the end of the file"},  // the head's own bytes count
      {"the file cut short", 4096, 0x4000, "past the end of the file"},  // within its segments
      {"the program headers cut", 100, file.size(), "do not fit"},
      {"the ELF header cut", 0x30, file.size(), "neither a PE nor an ELF"},
  };
  for (const auto& c : cases) {
    ModuleFileMap map;
    error.clear();
    const bool read = ModuleFileMap::Read(bytes.first(c.Head), c.Length, map, error);
    if (c.Says == nullptr) {
      ASSERT_TRUE(read) << c.Name << ": " << error;
      for (std::uint64_t address : {std::uint64_t{0}, std::uint64_t{0x1000}, std::uint64_t{0x8000}, std::uint64_t{0x20000}})
        EXPECT_EQ(map.FileOffset(address, 4), whole.FileOffset(address, 4)) << c.Name << ": 0x" << std::hex << address;
    } else {
      EXPECT_FALSE(read) << c.Name;
      EXPECT_NE(error.find(c.Says), std::string::npos) << c.Name << ": " << error;
    }
  }
}

// A copy of the module cut short within the segments its headers name is refused before the
// loader maps them (touching a segment past the file's end would kill the process); the copy
// whole still loads. (Past the segments lie only debugging information and section headers.)
TEST(ModuleFileMap, LoadRefusesAModuleCutShort) {
  const std::vector<std::uint8_t> file = ReadFile(MIROTEL_MODULE);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("mirotel-cut-module-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const struct {
    const char* Name;
    std::size_t Keep;  // bytes of the module kept
    bool Loads;
  } cases[] = {
      {"whole", file.size(), true},
      {"cut within its segments", 0x4000, false},
      {"cut to its first page", 4096, false},
  };
  for (const auto& c : cases) {
    const std::filesystem::path copy = folder / (std::string(c.Name) + ".norv");
    {
      std::ofstream out(copy, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(c.Keep));
    }
    std::string error;
    const std::unique_ptr<PluginModule> module = PluginModule::Load(copy, nullptr, error);
    EXPECT_EQ(module != nullptr, c.Loads) << c.Name << ": " << error;
    if (!c.Loads) {
      EXPECT_NE(error.find("past the end"), std::string::npos) << c.Name << ": " << error;
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mirotel::host
