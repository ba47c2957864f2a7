// SPDX-License-Identifier: GPL-3.0-or-later
// The positions file as the host uses it: the records of positions/positions.h, written to
// disk safely, the game's files identified by size and SHA-256, and the overlay that lays
// such a file over a catalogue: copies of the entries it measures (and of their parameter
// records) with the measured values, handed to the readers in place of the constant nodes.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi/catalog_records.h"
#include "positions/positions.h"

namespace mirotel {
struct CatalogueWalk;
}

namespace mirotel::host {

class GameSource;

// ---- The file ------------------------------------------------------------------------------

// The records and the text of positions/positions.h, by the names the commands use.
using positions::FormatPositions;
using positions::GameFileId;
using positions::ParsePositions;
using positions::PositionCandidate;
using positions::PositionField;
using positions::PositionRecord;
using positions::PositionsFile;
using positions::PositionStatus;
using positions::ReadPositionsFile;

// Writes the text to `path` through a temporary file beside it, renamed into place: an
// interrupted or failed write leaves any earlier file as it was. Refuses a directory.
bool WritePositionsFile(const std::filesystem::path& path, const PositionsFile& file, std::string& error);

// The names of the fields of a StandInField mask, in the table's order, separated by spaces:
// for messages and listings that a person reads.
std::string FieldNames(std::uint32_t mask);

// ---- The game's files ----------------------------------------------------------------------

std::string HexDigest(std::span<const std::uint8_t> digest);  // lower-case
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Size and SHA-256 of one file of a game source; nullopt with `cause` set.
std::optional<GameFileId> IdentifyGameFile(const GameSource& source, std::string_view name, std::string& cause);

// One line per file of `file.Game` whose size or digest differs from the game in `source`
// (or that it lacks): the positions were measured on other files.
std::vector<std::string> GameMismatches(const PositionsFile& file, const GameSource& source);

// ---- The overlay ---------------------------------------------------------------------------

// Where an entry's positions come from.
enum class PositionSource {
  Stated,    // the catalogue states them, or the entry carries no position to measure
  Measured,  // measured (in the module, or by the positions file)
  StandIn,   // still a stand-in
};
std::string_view PositionSourceName(PositionSource source);  // "stated", "measured", "stand-in"

// What the catalogue says of one entry that carries positions to measure.
struct MeasurableEntry {
  int Index = 0;
  std::uint32_t Mask = 0;  // StandInField bits of the fields that are measured
  bool Measured = false;   // the module carries measured values for them
};

// A copy of a catalogue tree in which the entries that a positions file measures carry the
// measured values. Folders and entries the file does not touch keep their values; every node
// is a copy, so backdrops point to copies too, and parameter records are copied where a value
// in them changes. Not copyable (nodes point into each other); movable.
class PositionOverlay {
 public:
  PositionOverlay() = default;
  PositionOverlay(PositionOverlay&&) = default;
  PositionOverlay& operator=(PositionOverlay&&) = default;

  // Lays `file` over the tree at `root` (a root list as the descriptor's Root gives it).
  // `measurable` lists the entries whose fields may be measured, by walk index. Every
  // measured record must name an entry of the tree by index and caption path and give only
  // fields that the entry leaves to be measured, each of them; unresolved records change
  // nothing. The result must keep every entry's stored data clear of the others' (as the
  // catalogue's own checks require). False with `error` naming the record.
  static bool Build(const TCatalogNode* root, std::span<const MeasurableEntry> measurable, const PositionsFile& file,
                    PositionOverlay& out, std::string& error);

  const TCatalogNode* Root() const { return root_; }
  // Where the positions of the entry with this walk index come from.
  PositionSource SourceOf(int index) const;

 private:
  // Build's stages: the tree copied, one measured record's values laid over its entry's copy,
  // and the pieces of the result checked as the catalogue checks its own.
  void CopyTree(const TCatalogNode* root);
  bool Apply(const CatalogueWalk& walk, std::span<const MeasurableEntry> measurable, const PositionRecord& record,
             std::string& error);
  bool CheckPieces(const CatalogueWalk& walk, std::span<const MeasurableEntry> measurable, std::string& error) const;

  const TCatalogNode* root_ = nullptr;
  std::deque<std::vector<TCatalogNode>> lists_;
  std::deque<TDirectParams> direct_;
  std::deque<TTiledParams> tiled_;
  std::map<int, PositionSource> sources_;
};

// The entries of the linked catalogue whose positions are left to be measured.
std::vector<MeasurableEntry> MeasurableEntries();
// Where the linked catalogue's positions of the entry with this walk index come from.
PositionSource CatalogueSource(int index);

// Reads `path` and lays it over the tree at `root`, a module's catalogue. The positions
// apply only to a tree shaped like the linked catalogue (the same entries by walk index).
// False with `error` naming the file and what is wrong.
bool LoadPositions(const std::filesystem::path& path, const TCatalogNode* root, PositionsFile& file,
                   PositionOverlay& overlay, std::string& error);

}  // namespace mirotel::host
