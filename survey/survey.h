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
#include "host/game_source.h"

namespace mirotel::survey {

struct Field {
  std::string Name;  // "ImageOffset", "ImageSize", "PaletteOffset", "MapOffset", "ImageSkip"
  std::uint32_t Value = 0;
};

struct Candidate {
  std::vector<Field> Fields;
  double Score = 0;  // higher is likelier
  std::string Why;
};

enum class Status { Measured, Unresolved };

struct EntryResult {
  int Index = 0;
  const TCatalogNode* Node = nullptr;
  std::vector<std::string> Path;  // UTF-8 captions from "ソラミツ" down to the entry
  Status State = Status::Unresolved;
  std::string Method;
  std::string Evidence;
  std::vector<Field> Fields;  // the stand-in fields, measured or best guesses
  std::vector<Candidate> Candidates;
  // The value of a field: the measured one where this result has it, else the node's.
  std::uint32_t Value(std::string_view field) const;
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

 private:
  const host::GameSource& source_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, std::string> failures_;
};

struct SurveyOptions {
  unsigned Jobs = 1;
};

struct SurveyResult {
  std::vector<EntryResult> Entries;  // one per entry carrying stand-ins, walk order
  std::map<std::string, std::vector<std::uint8_t>> Files;  // the game files that were read
  std::map<std::string, std::string> Missing;              // files that could not be read, and why
  std::size_t MeasuredCount() const;
};

// Surveys every entry that carries stand-ins. Never throws on bad data: what cannot be
// measured is unresolved.
SurveyResult Survey(const host::GameSource& source, const SurveyOptions& options);

}  // namespace mirotel::survey
