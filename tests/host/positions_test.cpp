// SPDX-License-Identifier: GPL-3.0-or-later
// The positions file as the host uses it: written to disk, the game's files identified by
// size and SHA-256, and the overlay that lays measured values over the catalogue.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "catalog/catalogue.h"
#include "catalog/checks.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "source/game_source.h"
#include "host/positions.h"
#include "tests/host/temp_dir.h"
#include "tests/positions/example.h"

namespace mirotel::host {
namespace {

using testing_host::TempDir;
using testing_positions::Example;
using testing_positions::ExpectSame;

// ---- The game's files ----------------------------------------------------------------------

TEST(GameFiles, IdentifiedThroughTheirSource) {
  TempDir dir;
  {
    std::ofstream(dir / "abc.bin", std::ios::binary) << "abc";
  }
  std::string error;
  auto source = OpenDirectorySource(dir.path(), error);
  ASSERT_TRUE(source) << error;
  std::string cause;
  const std::optional<GameFileId> id = IdentifyGameFile(*source, "abc.bin", cause);
  ASSERT_TRUE(id) << cause;
  EXPECT_EQ(id->Size, 3u);
  EXPECT_EQ(id->Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(IdentifyGameFile(*source, "missing.bin", cause));
  EXPECT_FALSE(cause.empty());

  PositionsFile file;
  file.Game = {*id, {"missing.bin", 5, std::string(64, '0')}};
  std::vector<std::string> lines = GameMismatches(file, *source);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("missing.bin"), std::string::npos);
  file.Game = {{"abc.bin", 4, id->Sha256}, {"abc.bin", 3, std::string(64, 'f')}};
  lines = GameMismatches(file, *source);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("4 bytes"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("other content"), std::string::npos) << lines[1];
  // A name from the file is shown inert: no escape reaches the terminal.
  file.Game = {{"x\x1b]0;owned\x07.bin", 3, id->Sha256}};
  lines = GameMismatches(file, *source);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("x\\033]0;owned\\007.bin"), std::string::npos) << lines[0];
}

// ---- The file on disk ---------------------------------------------------------------------

TEST(PositionsFiles, WriteAndReadBack) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WritePositionsFile(dir / "p.json", Example(), error)) << error;
  PositionsFile read;
  ASSERT_TRUE(ReadPositionsFile(dir / "p.json", read, error)) << error;
  ExpectSame(Example(), read);
  EXPECT_FALSE(std::filesystem::exists(dir / "p.json.partial"));

  EXPECT_FALSE(ReadPositionsFile(dir / "none.json", read, error));
  EXPECT_NE(error.find("none.json"), std::string::npos) << error;
  EXPECT_FALSE(ReadPositionsFile(dir.path(), read, error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  EXPECT_FALSE(WritePositionsFile(dir.path(), Example(), error));
  std::ofstream(dir / "bad.json") << "{\"format\":1}";
  EXPECT_FALSE(ReadPositionsFile(dir / "bad.json", read, error));
  EXPECT_NE(error.find("bad.json: line 1, column 11"), std::string::npos) << error;
}

#ifndef _WIN32
// A link where the file goes is replaced, its target left alone.
TEST(PositionsFiles, WritingReplacesALinkNotItsTarget) {
  TempDir dir;
  std::ofstream(dir / "target.txt") << "keep";
  std::filesystem::create_symlink(dir / "target.txt", dir / "p.json");
  std::string error;
  ASSERT_TRUE(WritePositionsFile(dir / "p.json", Example(), error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "p.json"));
  std::ifstream in(dir / "target.txt");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}
#endif

// ---- The overlay ---------------------------------------------------------------------------

const StandIn& StandInWith(std::uint32_t mask) {
  for (const StandIn& s : StandIns()) {
    if ((s.Mask & mask) == mask) return s;
  }
  ADD_FAILURE() << "no stand-in with mask " << mask;
  return StandIns()[0];
}

std::vector<std::string> PathOf(int index) {
  static const CatalogueWalk walk = WalkCatalogue(kRootList);
  return CaptionPath(*walk.Entry(index));
}

// A measured record for the entry, its fields set to the catalogue's own values plus `shift`.
PositionRecord Measure(const StandIn& s, std::uint32_t shift = 0) {
  PositionRecord r;
  r.Index = s.Index;
  r.Path = PathOf(s.Index);
  r.State = PositionStatus::Measured;
  const TCatalogNode& n = *s.Entry;
  if (s.Mask & kStandInPaletteOffset) r.Fields.push_back({kStandInPaletteOffset, n.PaletteOffset + shift});
  if (s.Mask & kStandInImageOffset) r.Fields.push_back({kStandInImageOffset, n.ImageOffset + shift});
  if (s.Mask & kStandInImageSize) r.Fields.push_back({kStandInImageSize, n.ImageSize});
  if (s.Mask & kStandInMapOffset) r.Fields.push_back({kStandInMapOffset, n.Params.Tiled->MapOffset + shift});
  if (s.Mask & kStandInImageSkip) r.Fields.push_back({kStandInImageSkip, n.Params.Direct->ImageSkip + 4});
  return r;
}

const TCatalogNode* EntryOf(const TCatalogNode* root, int index) {
  const CatalogueWalk walk = WalkCatalogue(root);
  const WalkNode* w = walk.Entry(index);
  return w ? w->Node : nullptr;
}

TEST(PositionOverlay, WithoutRecordsCopiesTheTree) {
  PositionOverlay overlay;
  std::string error;
  const std::vector<MeasurableEntry> measurable = MeasurableEntries();
  ASSERT_TRUE(PositionOverlay::Build(kRootList, measurable, PositionsFile{}, overlay, error)) << error;
  const CatalogueWalk original = WalkCatalogue(kRootList), copy = WalkCatalogue(overlay.Root());
  ASSERT_EQ(original.Nodes.size(), copy.Nodes.size());
  for (std::size_t i = 0; i < original.Nodes.size(); ++i) {
    const TCatalogNode &a = *original.Nodes[i].Node, &b = *copy.Nodes[i].Node;
    EXPECT_NE(&a, &b);
    EXPECT_EQ(CaptionPathText(original.Nodes[i]), CaptionPathText(copy.Nodes[i]));
    EXPECT_TRUE(a.Flags == b.Flags && a.ImageOffset == b.ImageOffset && a.ImageSize == b.ImageSize &&
                a.PaletteOffset == b.PaletteOffset && (a.IsFolder() || a.Params.Raw == b.Params.Raw))
        << CaptionPathText(original.Nodes[i]);
    if (a.Backdrop) {
      // Backdrops lead to the copies, so that a picture and its backdrop come from one tree.
      EXPECT_EQ(copy.IndexOf(b.Backdrop), original.IndexOf(a.Backdrop));
    }
  }
  EXPECT_EQ(overlay.SourceOf(StandIns()[0].Index), PositionSource::StandIn);
  EXPECT_EQ(overlay.SourceOf(108), PositionSource::Stated);  // "ユキ/ﾒﾆｭｰ画面・その1"
  EXPECT_TRUE(checks::FindOverlap(overlay.Root()).None());
}

TEST(PositionOverlay, MeasuredValuesReplaceTheStandIns) {
  const StandIn& tiled = StandInWith(kStandInMapOffset);
  const StandIn& costume = StandInWith(kStandInImageSkip);
  PositionsFile file;
  file.Entries = {Measure(tiled), Measure(costume)};
  PositionRecord unresolved = Measure(StandInWith(kStandInPaletteOffset), 4);
  unresolved.State = PositionStatus::Unresolved;
  file.Entries.push_back(unresolved);

  PositionOverlay overlay;
  std::string error;
  ASSERT_TRUE(PositionOverlay::Build(kRootList, MeasurableEntries(), file, overlay, error)) << error;
  const TCatalogNode* t = EntryOf(overlay.Root(), tiled.Index);
  EXPECT_NE(t->Params.Tiled, tiled.Entry->Params.Tiled) << "a changed record is a copy";
  EXPECT_EQ(t->Params.Tiled->MapOffset, tiled.Entry->Params.Tiled->MapOffset);
  EXPECT_EQ(t->Params.Tiled->MapSize, tiled.Entry->Params.Tiled->MapSize);
  const TCatalogNode* c = EntryOf(overlay.Root(), costume.Index);
  EXPECT_EQ(c->Params.Direct->ImageSkip, costume.Entry->Params.Direct->ImageSkip + 4);
  EXPECT_EQ(overlay.SourceOf(tiled.Index), PositionSource::Measured);
  EXPECT_EQ(overlay.SourceOf(costume.Index), PositionSource::Measured);
  EXPECT_EQ(overlay.SourceOf(unresolved.Index), PositionSource::StandIn);
  const TCatalogNode* u = EntryOf(overlay.Root(), unresolved.Index);
  EXPECT_EQ(u->PaletteOffset, StandInWith(kStandInPaletteOffset).Entry->PaletteOffset) << "unresolved keeps its own";
}

struct OverlayCase {
  const char* Name;
  PositionRecord Record;
  const char* Expected;
};

TEST(PositionOverlay, RecordsThatDoNotFitTheCatalogueAreRefused) {
  const StandIn& tiled = StandInWith(kStandInMapOffset);
  PositionRecord wrong_path = Measure(tiled);
  wrong_path.Path.back() = "no such caption";
  PositionRecord past_the_end = Measure(tiled);
  past_the_end.Index = 164;
  PositionRecord stated_entry = Measure(tiled);
  stated_entry.Index = 108;  // "ユキ/ﾒﾆｭｰ画面・その1": every value stated
  stated_entry.Path = PathOf(108);
  PositionRecord stated_field = Measure(tiled);
  stated_field.Fields.push_back({kStandInPaletteOffset, 0});
  PositionRecord lacking = Measure(tiled);
  lacking.Fields.pop_back();
  PositionRecord empty = Measure(tiled);
  for (PositionField& f : empty.Fields) {
    if (f.Name == kStandInImageSize) f.Value = 0;
  }
  // Its cells moved onto the cells of another entry of the same file.
  PositionRecord overlapping = Measure(tiled);
  const StandIn* other = nullptr;
  for (const StandIn& s : StandIns()) {
    if (&s != &tiled && std::string_view(s.Entry->ImageFile) == tiled.Entry->ImageFile &&
        (s.Mask & kStandInImageOffset))
      other = &s;
  }
  ASSERT_NE(other, nullptr);
  for (PositionField& f : overlapping.Fields) {
    if (f.Name == kStandInImageOffset) f.Value = other->Entry->ImageOffset + 4;
  }
  ASSERT_FALSE(FindStandIn(108));
  const OverlayCase cases[] = {
      {"path of another entry", wrong_path, "of the catalogue is ソラミツ/"},
      {"index past the last entry", past_the_end, "no such entry (it holds 163)"},
      {"an entry with every value stated", stated_entry, "nothing to measure"},
      {"a stated field", stated_field, "PaletteOffset is stated by the catalogue"},
      {"a field left out", lacking, "lacks"},
      {"ImageSize 0", empty, "ImageSize 0"},
      {"pieces that overlap", overlapping, "overlap"},
  };
  for (const OverlayCase& c : cases) {
    PositionsFile file;
    file.Entries = {c.Record};
    PositionOverlay overlay;
    std::string error;
    EXPECT_FALSE(PositionOverlay::Build(kRootList, MeasurableEntries(), file, overlay, error)) << c.Name;
    EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Name << ": " << error;
  }
}

// The game's files as a positions file records them: every file of the catalogue, each of
// `size` bytes.
std::vector<GameFileId> Recorded(std::uint64_t size = 1u << 30) {
  std::vector<GameFileId> game;
  const checks::FileList files = checks::CollectFiles(kRootList);
  for (std::size_t i = 0; i < files.Count; ++i) game.push_back({files.Names[i], size, std::string(64, '0')});
  return game;
}

void SetField(PositionRecord& record, std::string_view name, std::uint32_t value) {
  for (PositionField& f : record.Fields) {
    if (StandInFieldName(f.Name) == name) f.Value = value;
  }
}

// Each measured piece lies inside its file as the positions file records it; the error names
// the entry, the field and the size. Sizes add up in 64 bits: an offset and a size near 2^32
// each do not wrap round to a small end.
TEST(PositionOverlay, MeasuredPiecesLieInsideTheRecordedFiles) {
  const StandIn& tiled = StandInWith(kStandInMapOffset | kStandInImageSize);  // "YOU & ME 1" of prolog.bin
  const TCatalogNode& node = *tiled.Entry;
  const std::string file = node.ImageFile;
  const std::uint64_t end = std::max<std::uint64_t>(std::uint64_t{node.ImageOffset} + node.ImageSize,
                                                    std::uint64_t{node.Params.Tiled->MapOffset} + node.Params.Tiled->MapSize);
  struct Case {
    const char* Name;
    std::uint64_t FileSize;
    std::string Field;  // set to Value; empty: the record as measured
    std::uint32_t Value;
    bool Listed;           // the file is among the recorded ones
    std::string Expected;  // part of the error; empty: accepted
  } cases[] = {
      {"inside", end + 1, "", 0, true, ""},
      {"ending at the file's end", end, "", 0, true, ""},
      {"offset at the field's maximum", end, "ImageOffset", 0xFFFFFFFFu, true,
       "(ソラミツ/オープニング/YOU & ME 1): ImageOffset 4294967295 lies past the end of prolog.bin ("},
      {"offset of a map at the maximum", end, "MapOffset", 0xFFFFFFFFu, true,
       "MapOffset 4294967295 lies past the end of prolog.bin"},
      {"size at the field's maximum", end, "ImageSize", 0xFFFFFFFFu, true,
       "ImageSize 4294967295 makes its cells end at byte "},
      {"one byte short", end - 1, "", 0, true, "past the end of prolog.bin (" + std::to_string(end - 1) + " bytes)"},
      {"a file the positions file does not record", end, "", 0, false, "does not record among the game's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PositionsFile positions;
    positions.Game = Recorded();
    for (GameFileId& id : positions.Game) {
      if (id.Name == file) id.Size = c.FileSize;
    }
    if (!c.Listed) std::erase_if(positions.Game, [&](const GameFileId& id) { return id.Name == file; });
    PositionRecord record = Measure(tiled);
    if (!c.Field.empty()) SetField(record, c.Field, c.Value);
    positions.Entries = {record};
    PositionOverlay overlay;
    std::string error;
    if (c.Expected.empty()) {
      EXPECT_TRUE(PositionOverlay::Build(kRootList, MeasurableEntries(), positions, overlay, error)) << error;
    } else {
      EXPECT_FALSE(PositionOverlay::Build(kRootList, MeasurableEntries(), positions, overlay, error));
      EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
      EXPECT_EQ(error.rfind("entry 1 (", 0), 0u) << error;
    }
  }
}

// A stand-in never fails the overlap check against a measured piece (the entry is unresolved:
// its stand-in still lies where the catalogue put it, wherever the game put the measured
// data); measured or stated pieces that overlap still do, and so do an entry's own pieces,
// named as such.
TEST(PositionOverlay, OverlapsOfStandInsDoNotCountThoseOfMeasuredPiecesDo) {
  // Two entries of one file whose pictures are measured: "first" is moved onto "second".
  const StandIn* first = nullptr;
  const StandIn* second = nullptr;
  for (const StandIn& s : StandIns()) {
    if (!(s.Mask & kStandInImageOffset)) continue;
    if (first != nullptr && second == nullptr && std::string_view(s.Entry->ImageFile) == first->Entry->ImageFile &&
        s.Entry->ImageOffset != first->Entry->ImageOffset)
      second = &s;
    if (first == nullptr) first = &s;
  }
  ASSERT_TRUE(first && second);
  PositionRecord onto = Measure(*first);
  SetField(onto, "ImageOffset", second->Entry->ImageOffset);
  PositionRecord neighbour = Measure(*second);
  PositionRecord unresolved = neighbour;
  unresolved.State = PositionStatus::Unresolved;
  // A load screen whose palette, placed behind its picture, is measured inside the picture.
  const StandIn& load = StandInWith(kStandInPaletteOffset | kStandInImageSize);
  PositionRecord own = Measure(load);
  SetField(own, "PaletteOffset", load.Entry->ImageOffset + 4);
  const std::string load_name =
      "the pixels and the palette of entry " + std::to_string(load.Index) + " (" + CaptionPathText(*WalkCatalogue(kRootList).Entry(load.Index)) + ") overlap";

  struct Case {
    const char* Name;
    std::vector<PositionRecord> Records;
    std::string Expected;  // part of the error; empty: accepted
  } cases[] = {
      {"onto a stand-in left as it is", {onto}, ""},
      {"onto an unresolved entry's stand-in", {onto, unresolved}, ""},
      {"onto a measured piece", {onto, neighbour}, "overlap"},
      {"an entry's own pieces", {own}, load_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PositionsFile positions;
    positions.Entries = c.Records;
    PositionOverlay overlay;
    std::string error;
    const bool built = PositionOverlay::Build(kRootList, MeasurableEntries(), positions, overlay, error);
    if (c.Expected.empty()) {
      EXPECT_TRUE(built) << error;
      EXPECT_EQ(overlay.SourceOf(second->Index), PositionSource::StandIn);
    } else {
      EXPECT_FALSE(built);
      EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace mirotel::host
