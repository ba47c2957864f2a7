// SPDX-License-Identifier: GPL-3.0-or-later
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
// decimal JSON integers, field names those of kStandInFieldNames (catalog/catalogue.h). The
// records are the survey's own: what it measures is kept in them from the start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"

namespace mirotel::positions {

struct PositionField {
  StandInField Name{};  // written as its name in kStandInFieldNames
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
  PositionStatus State = PositionStatus::Unresolved;  // "status"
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

// Reads and parses a positions file from disk; the error names the path. A file longer than
// 64 MiB is refused unread.
bool ReadPositionsFile(const std::filesystem::path& path, PositionsFile& out, std::string& error);

}  // namespace mirotel::positions
