// SPDX-License-Identifier: GPL-3.0-or-later
// The survey over a small game made from the input: whatever the files hold, it ends, in
// bounded time, with every stand-in entry measured or unresolved, and a measured entry's
// fields are the stand-in fields the catalogue names.
//
// The input is a list of pieces, each appended to one of the files the survey reads:
//   byte  kind and file: the low 6 bits pick the file (by its place in the list of names),
//         bit 6 set: a run of one value instead of bytes;
//   u16   length, little-endian (a run's length in units of 64 bytes);
//   then  that many bytes, or for a run one byte: its value.
// A file no piece names is missing. Files are cut at kFileMost bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "source/game_source.h"
#include "survey/survey.h"

namespace {

using namespace mirotel;

constexpr std::size_t kFileMost = 4 * 1024;

class MemorySource final : public host::GameSource {
 public:
  explicit MemorySource(const std::map<std::string, std::vector<std::uint8_t>>& files) : files_(files) {}
  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    const auto it = files_.find(std::string(name));
    if (it == files_.end()) return cause = "no such file", false;
    if (offset > it->second.size() || destination.size() > it->second.size() - offset)
      return cause = "file is " + std::to_string(it->second.size()) + " bytes long", false;
    for (std::size_t i = 0; i < destination.size(); ++i) destination[i] = it->second[offset + i];
    return true;
  }
  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    const auto it = files_.find(std::string(name));
    if (it == files_.end()) return cause = "no such file", std::nullopt;
    return it->second.size();
  }
  std::string Describe() const override { return "memory"; }

 private:
  const std::map<std::string, std::vector<std::uint8_t>>& files_;
};

// The files that entries with stand-ins read, in catalogue order.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](const char* name) {
      if (name && seen.insert(name).second) out.emplace_back(name);
    };
    for (const StandIn& s : StandIns()) {
      add(s.Entry->ImageFile);
      add(s.Entry->PaletteFile);
      if (s.Entry->Bits().ReaderSlot() == 1 && s.Entry->Params.Tiled) add(s.Entry->Params.Tiled->MapFile);
    }
    return out;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string>& names = Names();
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t head = data[at];
    const std::size_t length = data[at + 1] | (std::size_t{data[at + 2]} << 8);
    at += 3;
    std::vector<std::uint8_t>& file = files[names[(head & 0x3F) % names.size()]];
    if (head & 0x40) {
      if (at >= size) break;
      const std::size_t run = std::min(64 * length, kFileMost - std::min(kFileMost, file.size()));
      file.insert(file.end(), run, data[at]);
      at += 1;
    } else {
      const std::size_t n = std::min({length, size - at, kFileMost - std::min(kFileMost, file.size())});
      file.insert(file.end(), data + at, data + at + n);
      at += std::min(length, size - at);
    }
  }
  const MemorySource source(files);
  survey::SurveyOptions options;
  options.Jobs = 1;
  const survey::SurveyResult result = survey::Survey(source, options);
  if (!result.Refused.empty()) std::abort();  // a few KB are within every limit
  if (result.Entries.size() != StandIns().size()) std::abort();
  for (const survey::EntryResult& e : result.Entries) {
    const StandIn* s = FindStandIn(e.Index);
    if (!s) std::abort();
    for (const survey::Field& f : e.Fields) {
      if ((s->Mask & f.Name) == 0) std::abort();
    }
  }
  return 0;
}
