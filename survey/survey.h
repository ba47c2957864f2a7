// SPDX-License-Identifier: GPL-3.0-or-later
// The survey: measures, from the game's own files, the positions that the catalogue carries
// as stand-ins, and says for each how it was found and what confirms it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/catalog_records.h"
#include "catalog/catalogue.h"
#include "positions/positions.h"
#include "source/game_source.h"

namespace mirotel::survey {

// A measured field, a candidate (its Score: higher is likelier) and an entry's status are the
// positions file's own records.
using Field = positions::PositionField;
using Candidate = positions::PositionCandidate;
using Status = positions::PositionStatus;

// What the survey finds of one entry: the positions file's record of it (its Fields: the
// stand-in fields, measured or best guesses), with the entry's node beside it.
struct EntryResult : positions::PositionRecord {
  const TCatalogNode* Node = nullptr;
  // The value of a field: the measured one where this result has it, else the node's.
  std::uint32_t Value(StandInField field) const;
};

// The bytes of the game's files, read once.
class GameFiles {
 public:
  explicit GameFiles(const host::GameSource& source) : source_(source) {}
  // The whole file, or null when it cannot be read (the cause is kept).
  const std::vector<std::uint8_t>* Get(const std::string& name);
  const std::map<std::string, std::string>& Failures() const { return failures_; }
  // Every file read, by name.
  const std::map<std::string, std::vector<std::uint8_t>>& Read() const { return files_; }
  // The same, handed over (the files are held once); nothing is left read.
  std::map<std::string, std::vector<std::uint8_t>> Take() { return std::move(files_); }

 private:
  const host::GameSource& source_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, std::string> failures_;
};

// The most of a game that is read. A CD's data track holds at most 360,000 sectors of 2,048
// bytes (80 minutes): files that take more together are no game's. No file that the catalogue
// reads is near a tenth of the per-file limit (the largest holds a few MB).
inline constexpr std::uint64_t kGameBudget = std::uint64_t{360000} * 2048;
inline constexpr std::uint64_t kFileLimit = std::uint64_t{64} << 20;

struct SurveyOptions {
  unsigned Jobs = 1;
};

struct SurveyResult {
  std::vector<EntryResult> Entries;  // one per entry carrying stand-ins, walk order
  std::map<std::string, std::vector<std::uint8_t>> Files;  // the game files that were read
  std::map<std::string, std::string> Missing;              // files that could not be read, and why
  // Set where the survey was not made: the game's files take more than kGameBudget, one of
  // them more than kFileLimit, or memory ran out. One line; Entries and Files are then empty.
  std::string Refused;
  std::size_t MeasuredCount() const;
};

// Surveys every entry that carries stand-ins. Never throws on bad data: what cannot be
// measured is unresolved; files past the limits, or memory running out, set Refused.
SurveyResult Survey(const host::GameSource& source, const SurveyOptions& options);

}  // namespace mirotel::survey
