// Positions measured in the user's own game files: the positions file, UTF-8 JSON that a
// person can read and edit,
//
//   {"format": "mirotel positions", "version": 1,
//    "game": {"prolog.bin": {"size": N, "sha256": "hex"}, ...},
//    "entries": [{"index": I, "path": ["ソラミツ", ..., caption], "status": "measured",
//                 "method": "...", "evidence": "...",
//                 "fields": {"ImageOffset": N, "ImageSize": N, ...},
//                 "candidates": [{"fields": {...}, "score": X, "why": "..."}]}, ...]}
//
// one record per entry whose positions the catalogue leaves to be measured, numbers as plain
// decimal JSON integers; and the overlay that lays such a file over a catalogue: copies of
// the entries it measures (and of their parameter records) with the measured values, handed
// to the readers in place of the constant nodes.
#pragma once

#include <array>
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

namespace mirotel::host {

class GameSource;

// ---- The file ------------------------------------------------------------------------------

// Field names as `list --json` gives them.
inline constexpr std::string_view kPositionFieldNames[] = {"PaletteOffset", "ImageOffset", "ImageSize", "MapOffset",
                                                           "ImageSkip"};

struct PositionField {
  std::string Name;  // one of kPositionFieldNames
  std::uint32_t Value = 0;
  bool operator==(const PositionField&) const = default;
};

struct PositionCandidate {
  std::vector<PositionField> Fields;
  double Score = 0;  // NaN is written as null
  std::string Why;
};

enum class PositionStatus { Measured, Unresolved };

struct PositionRecord {
  int Index = 0;                  // walk index, 1 to 163
  std::vector<std::string> Path;  // UTF-8 captions from "ソラミツ" down to the entry's own
  PositionStatus Status = PositionStatus::Unresolved;
  std::string Method, Evidence;
  std::vector<PositionField> Fields;
  std::vector<PositionCandidate> Candidates;
};

struct GameFileId {
  std::string Name;  // bare file name
  std::uint64_t Size = 0;
  std::string Sha256;  // 64 lower-case hex digits
  bool operator==(const GameFileId&) const = default;
};

struct PositionsFile {
  std::vector<GameFileId> Game;
  std::vector<PositionRecord> Entries;
};

// The file's text: the same for the same contents, records and fields in the given order,
// one entry per line group, ending in a newline.
std::string FormatPositions(const PositionsFile& file);

// Parses and checks the shape of a positions file (not yet against a catalogue). False with
// `error` saying where ("line 3, column 14: ...") and what is wrong; `out` is then empty.
bool ParsePositions(std::string_view text, PositionsFile& out, std::string& error);

// Reads and parses a positions file from disk; the error names the path.
bool ReadPositionsFile(const std::filesystem::path& path, PositionsFile& out, std::string& error);

// Writes the text to `path` through a temporary file beside it, renamed into place: an
// interrupted or failed write leaves any earlier file as it was. Refuses a directory.
bool WritePositionsFile(const std::filesystem::path& path, const PositionsFile& file, std::string& error);

// ---- SHA-256 -------------------------------------------------------------------------------

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> Final();  // the object must not be used afterwards

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

std::string HexDigest(std::span<const std::uint8_t> digest);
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
