// SPDX-License-Identifier: GPL-3.0-or-later
// Laying a positions file over a catalogue tree: a copy of the tree whose measured entries
// carry the measured values.
#include <algorithm>
#include <map>

#include "catalog/catalogue.h"
#include "catalog/checks.h"
#include "catalog/reads.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "host/positions.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {
namespace {

// Lays the values of a positions file over a private copy of a catalogue tree and refuses any
// result that does not hold together. LoadPositions reads the file, confirms that the tree has as
// many entries as the linked catalogue, and hands both to Build. Build copies the tree, walks the
// copy, applies the records one by one, then checks the finished copy against the recorded file
// sizes and for overlapping pieces. The walk points into the copied nodes, so values written by
// the records are what the later checks read. The caller's overlay is replaced only once
// everything has passed.
std::string JoinPath(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& caption : path) text += (text.empty() ? "" : "/") + caption;
  return text;
}

// Every measured piece lies inside its file as the positions file records it, where it records
// the game's files at all (a file made in memory, as the sample's true positions are before
// their files exist, records none).
bool InsideTheGame(const CatalogueWalk& walk, std::span<const MeasurableEntry> measurable, const PositionsFile& file,
                   std::string& error) {
  if (file.Game.empty()) return true;
  for (const PositionRecord& record : file.Entries) {
    if (record.State != PositionStatus::Measured) continue;
    // Build has already passed each record through Apply, which refuses an unknown or unmeasurable
    // entry, so from there both lookups succeed; the test below them guards the dereferences.
    const auto m = std::find_if(measurable.begin(), measurable.end(),
                                [&](const MeasurableEntry& e) { return e.Index == record.Index; });
    const WalkNode* walked = walk.Entry(record.Index);
    if (m == measurable.end() || walked == nullptr) continue;
    const std::string who =
        "entry " + std::to_string(record.Index) + " (" + text::Shown(JoinPath(record.Path)) + ")";
    // The node belongs to the overlay's copy and already carries the record's values, so these
    // reads are the ones the measured positions lead to.
    const catalog::EntryReads reads = catalog::ReadsOf(*walked->Node);
    for (const catalog::Piece& piece : reads.All()) {
      // Leaves only the measured fields that place this piece. Zero means that the catalogue's
      // stated values alone place it, and the record cannot be blamed for it.
      const std::uint32_t fields = checks::PlacingFields(piece.What) & m->Mask;
      if (fields == 0 || piece.File == nullptr) continue;
      const auto id = std::find_if(file.Game.begin(), file.Game.end(),
                                   [&](const GameFileId& g) { return g.Name == piece.File; });
      // Added in 64 bits, since offset and length can together exceed 32: 0xFFFFFFF0 + 0x20 is
      // 0x100000010 here, where a 32-bit sum would wrap to 0x10 and pass the size test.
      const std::uint64_t end = std::uint64_t{piece.Offset} + piece.Stored;
      // The measured field to blame: the offset where the piece starts outside the file, the
      // size where it starts inside and runs out (each where it is measured).
      const bool offset_out = id == file.Game.end() || piece.Offset >= id->Size;
      // With both image fields measured, one is picked. In a file of 1000 bytes, a piece at 1000
      // blames the offset; one at 900 with 200 stored bytes ends at 1100 and blames the size.
      std::uint32_t field = fields;
      if (fields == (kStandInImageOffset | kStandInImageSize))
        field = offset_out ? kStandInImageOffset : kStandInImageSize;
      const std::string named = FieldNames(field);
      // The piece's offset is only the fallback: where the record gives a value for the blamed
      // field, the message quotes that value, so the reader can find it in the positions file.
      std::uint32_t value = piece.Offset;
      for (const PositionField& f : record.Fields) {
        if (f.Name == field) value = f.Value;
      }
      // This test has to come before the two below, which read the size through `id`.
      if (id == file.Game.end()) {
        error = who + ": its " + named + " places its " + std::string(catalog::PieceName(piece.What)) + " in " +
                piece.File + ", a file the positions file does not record among the game's";
        return false;
      }
      if (offset_out) {
        error = who + ": " + named + " " + std::to_string(value) + " lies past the end of " + piece.File + " (" +
                std::to_string(id->Size) + " bytes)";
        return false;
      }
      if (end > id->Size) {
        error = who + ": " + named + " " + std::to_string(value) + " makes its " +
                std::string(catalog::PieceName(piece.What)) + " end at byte " + std::to_string(end) +
                ", past the end of " + piece.File + " (" + std::to_string(id->Size) + " bytes)";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Bit k of the mask selects name k of the table, so the names come out from the lowest bit up:
// mask 5 gives names 0 and 2 with a space between. Bits beyond the table are ignored, and a zero
// mask gives an empty string.
std::string FieldNames(std::uint32_t mask) {
  std::string text;
  for (std::size_t k = 0; k < kStandInFieldCount; ++k) {
    if (mask & (std::uint32_t{1} << k)) text += (text.empty() ? "" : " ") + std::string(kStandInFieldNames[k]);
  }
  return text;
}

std::string_view PositionSourceName(PositionSource source) {
  switch (source) {
    case PositionSource::Stated: return "stated";
    case PositionSource::Measured: return "measured";
    case PositionSource::StandIn: return "stand-in";
  }
  return "?";
}

std::vector<MeasurableEntry> MeasurableEntries() {
  std::vector<MeasurableEntry> entries;
  for (const StandIn& stand_in : StandIns()) entries.push_back({stand_in.Index, stand_in.Mask, stand_in.Measured});
  return entries;
}

PositionSource CatalogueSource(int index) {
  const StandIn* stand_in = FindStandIn(index);
  if (stand_in == nullptr) return PositionSource::Stated;
  return stand_in->Measured ? PositionSource::Measured : PositionSource::StandIn;
}

// The cheap tests come first, and each failure gets the file's path put before it. After a failure
// `file` may already hold what was read, while `overlay` is as it was.
bool LoadPositions(const std::filesystem::path& path, const TCatalogNode* root, PositionsFile& file,
                   PositionOverlay& overlay, std::string& error) {
  if (!ReadPositionsFile(path, file, error)) return false;
  // Measured positions are checked against the sizes of the files they were measured in.
  const bool measures = std::any_of(file.Entries.begin(), file.Entries.end(),
                                    [](const PositionRecord& r) { return r.State == PositionStatus::Measured; });
  // InsideTheGame accepts a file that records no game files, so the demand for them has to be made
  // here, for files that come from disk.
  if (measures && file.Game.empty()) {
    error = text::ShownPath(path) + ": \"game\" records no files, so the measured positions cannot be checked against them";
    return false;
  }
  // Equal counts are only the first test of a matching shape; Apply then compares the caption path
  // of each record with that of the entry at its index.
  if (WalkCatalogue(root).EntryCount() != WalkCatalogue(kRootList).EntryCount()) {
    error = text::ShownPath(path) + ": the module's catalogue is not this program's; its positions cannot be laid over it";
    return false;
  }
  if (!PositionOverlay::Build(root, MeasurableEntries(), file, overlay, error)) {
    error = text::ShownPath(path) + ": " + error;
    return false;
  }
  return true;
}

// The map holds the measurable entries only, so an index missing from it means that the catalogue
// states the positions.
PositionSource PositionOverlay::SourceOf(int index) const {
  const auto it = sources_.find(index);
  return it == sources_.end() ? PositionSource::Stated : it->second;
}

// Works from a list of pending child lists instead of recursion. Each copied list is closed with a
// terminator and hung into its copied folder, and backdrops are redirected in a second pass.
void PositionOverlay::CopyTree(const TCatalogNode* root) {
  std::map<const TCatalogNode*, TCatalogNode*> copies;
  // Copy every list, folders' child lists through the folders, to the walk's depth limit.
  struct Pending {
    const TCatalogNode* List;
    TCatalogNode* Folder;  // the copied folder whose Params gets the copied list; null for the root
    int Depth;
  };
  std::vector<Pending> pending{{root, nullptr, 0}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    // A deque does not move its elements when it grows at the end, so this reference and the node
    // addresses taken below stay good while further lists are added.
    std::vector<TCatalogNode>& list = lists_.emplace_back();
    std::size_t n = 0;
    while (p.List != nullptr && !p.List[n].IsTerminator()) ++n;
    list.assign(p.List, p.List + n);
    // Must be appended before the loop below takes addresses: growing the vector afterwards could
    // move the nodes and leave `copies` and the pending folders pointing at freed memory.
    list.push_back(TCatalogNode{});
    for (std::size_t i = 0; i < n; ++i) {
      copies[p.List + i] = &list[i];
      // The children are looked up through the original node. A folder at the depth limit is not
      // followed, so its copy goes on pointing at the original child list.
      if (list[i].IsFolder() && p.Depth < kMaxWalkDepth) pending.push_back({p.List[i].Params.Children, &list[i], p.Depth + 1});
    }
    if (p.Folder != nullptr) {
      p.Folder->Params = TNodeParams(static_cast<const TCatalogNode*>(list.data()));
    } else {
      root_ = list.data();
    }
  }
  // Waits until all lists are copied, because a backdrop may lie in a list that is copied later
  // than the entry using it. A backdrop that was not among the copied nodes keeps its original
  // pointer.
  for (auto& [original, copy] : copies) {
    if (copy->Backdrop == nullptr) continue;
    const auto it = copies.find(copy->Backdrop);
    if (it != copies.end()) copy->Backdrop = it->second;
  }
}

// Checks the record's entry and its set of fields before writing anything. A refusal during the
// writing can leave the node half changed, which does no harm because Build then drops the whole
// overlay.
bool PositionOverlay::Apply(const CatalogueWalk& walk, std::span<const MeasurableEntry> measurable,
                            const PositionRecord& record, std::string& error) {
  const std::string who = "entry " + std::to_string(record.Index) + " (" + text::Shown(JoinPath(record.Path)) + ")";
  const WalkNode* walked = walk.Entry(record.Index);
  if (walked == nullptr) {
    error = who + ": the catalogue has no such entry (it holds " + std::to_string(walk.EntryCount()) + ")";
    return false;
  }
  const std::vector<std::string> path = CaptionPath(*walked);
  if (path != record.Path) {
    error = who + ": entry " + std::to_string(record.Index) + " of the catalogue is " + JoinPath(path);
    return false;
  }
  const auto m = std::find_if(measurable.begin(), measurable.end(),
                              [&](const MeasurableEntry& e) { return e.Index == record.Index; });
  if (m == measurable.end()) {
    error = who + ": the catalogue states all of this entry's positions; there is nothing to measure";
    return false;
  }
  // Placed after the checks of index, path and measurability, so an unresolved record must still
  // name the right entry even though it changes nothing.
  if (record.State != PositionStatus::Measured) return true;

  std::uint32_t given = 0;
  for (const PositionField& field : record.Fields) {
    const std::uint32_t bit = field.Name;
    if (!(m->Mask & bit)) {
      error = who + ": " + std::string(StandInFieldName(field.Name)) + " is stated by the catalogue; the fields to measure are " +
              FieldNames(m->Mask);
      return false;
    }
    given |= bit;
  }
  // The fields must match the mask exactly; extra ones were refused above. With mask 3 and only
  // bit 1 given, 3 & ~1 leaves 2, and the message names that missing field.
  if (given != m->Mask) {
    error = who + ": measured, but lacks " + FieldNames(m->Mask & ~given);
    return false;
  }

  // Casting const away is allowed only because the walk was made over this overlay's own copies,
  // which are not const objects. With a walk over the original tree this would write into the
  // catalogue's constant nodes.
  TCatalogNode& node = *const_cast<TCatalogNode*>(walked->Node);
  const ParamsKind kind = ParamsKindOf(node);
  // Null until the first field that needs the parameter record, so several fields of one positions
  // record go into a single copy.
  TDirectParams* direct = nullptr;
  TTiledParams* tiled = nullptr;
  for (const PositionField& field : record.Fields) {
    const std::uint32_t bit = field.Name;
    if (bit == kStandInPaletteOffset) node.PaletteOffset = field.Value;
    if (bit == kStandInImageOffset) node.ImageOffset = field.Value;
    if (bit == kStandInImageSize) {
      if (field.Value == 0) {
        error = who + ": " + std::string(StandInFieldName(field.Name)) + " 0 reads no data";
        return false;
      }
      node.ImageSize = field.Value;
    }
    // The image skip can live in either kind of parameter record, and the entry's kind decides
    // which: a tiled entry takes it here, a direct one in the branch below. The map offset exists
    // only in the tiled record.
    if (bit == kStandInMapOffset || (bit == kStandInImageSkip && kind == ParamsKind::Tiled)) {
      if (kind != ParamsKind::Tiled) {
        error = who + ": " + std::string(StandInFieldName(field.Name)) + ", but the entry has no TTiledParams";
        return false;
      }
      if (tiled == nullptr) {
        // The record is copied before its first change, since the node's pointer still leads to
        // the original tree's record. The deque keeps the copy's address fixed as others are
        // added.
        tiled = &tiled_.emplace_back(*node.Params.Tiled);
        node.Params = TNodeParams(static_cast<const TTiledParams*>(tiled));
      }
      (bit == kStandInMapOffset ? tiled->MapOffset : tiled->ImageSkip) = field.Value;
    } else if (bit == kStandInImageSkip) {
      if (kind != ParamsKind::Direct) {
        error = who + ": " + std::string(StandInFieldName(field.Name)) + ", but the entry has no parameter record that holds one";
        return false;
      }
      if (direct == nullptr) {
        direct = &direct_.emplace_back(*node.Params.Direct);
        node.Params = TNodeParams(static_cast<const TDirectParams*>(direct));
      }
      direct->ImageSkip = field.Value;
    }
  }
  sources_[record.Index] = PositionSource::Measured;
  return true;
}

// The same checks the catalogue's own values pass as they are compiled: a stand-in's piece
// against the stated pieces and the other stand-ins, a measured piece against the stated and
// the other measured ones. A stand-in is never checked against a measured piece: the game
// puts measured data where it does, and a stand-in still lying there (an unresolved entry's)
// says nothing about the measured one.
bool PositionOverlay::CheckPieces(const CatalogueWalk& walk, std::span<const MeasurableEntry> measurable,
                                  std::string& error) const {
  std::map<int, std::uint32_t> masks;
  for (const MeasurableEntry& m : measurable) masks[m.Index] = m.Mask;
  auto placed_as = [&](PositionSource source) {
    // `source` is captured by value because it is gone once placed_as returns; `masks` is captured
    // by reference and outlives both predicates.
    return [&masks, this, source](const WalkStep& step, const catalog::Piece& piece) {
      const auto it = masks.find(step.Index);
      return it != masks.end() && (it->second & checks::PlacingFields(piece.What)) != 0 &&
             SourceOf(step.Index) == source;
    };
  };
  const auto stand_in = placed_as(PositionSource::StandIn), measured = placed_as(PositionSource::Measured);
  checks::Overlap overlap =
      checks::FindOverlap(root_, [&](const WalkStep& step, const catalog::Piece& piece) { return !stand_in(step, piece); });
  if (overlap.None()) {
    overlap = checks::FindOverlap(root_,
                                  [&](const WalkStep& step, const catalog::Piece& piece) { return !measured(step, piece); });
  }
  if (!overlap.None()) {
    const int first = walk.IndexOf(overlap.First), second = walk.IndexOf(overlap.Second);
    auto name = [&](int index) {
      const WalkNode* w = walk.Entry(index);
      return w ? "entry " + std::to_string(index) + " (" + CaptionPathText(*w) + ")" : std::string("an entry");
    };
    const std::string a(catalog::PieceName(overlap.FirstPiece)), b(catalog::PieceName(overlap.SecondPiece));
    // Index 0 for both sides means that the result names no entries, which is how the check giving
    // up is told from a real overlap. The next case is two pieces of one entry colliding, such as
    // its palette and its image.
    if (first == 0 && second == 0) {
      error = "the catalogue has too many stored pieces to check";
    } else if (first == second) {
      error = "with these positions the " + a + " and the " + b + " of " + name(first) + " overlap";
    } else {
      error = "with these positions the " + a + " of " + name(first) + " and the " + b + " of " + name(second) +
              " overlap";
    }
    return false;
  }
  if (const TCatalogNode* bad = checks::FirstBadEntry(root_)) {
    const WalkNode* w = walk.Entry(walk.IndexOf(bad));
    error = "with these positions " + (w ? CaptionPathText(*w) : std::string("an entry")) +
            " breaks what its reader relies on";
    return false;
  }
  return true;
}

// Works on a local overlay so that `out` keeps its former content on any failure. The walk may be
// taken before the records are applied, because they change offsets, sizes and parameter records
// but not the lists it was made from.
bool PositionOverlay::Build(const TCatalogNode* root, std::span<const MeasurableEntry> measurable,
                            const PositionsFile& file, PositionOverlay& out, std::string& error) {
  PositionOverlay overlay;
  overlay.CopyTree(root);
  const CatalogueWalk walk = WalkCatalogue(overlay.root_);
  for (const MeasurableEntry& m : measurable) {
    overlay.sources_[m.Index] = m.Measured ? PositionSource::Measured : PositionSource::StandIn;
  }
  for (const PositionRecord& record : file.Entries) {
    if (!overlay.Apply(walk, measurable, record, error)) return false;
  }
  if (!InsideTheGame(walk, measurable, file, error)) return false;
  if (!overlay.CheckPieces(walk, measurable, error)) return false;
  // Moving the deques hands over their storage without moving the elements, so the pointers
  // between nodes and `root_` remain valid in `out`.
  out = std::move(overlay);
  return true;
}

}  // namespace mirotel::host
