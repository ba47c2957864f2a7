// SPDX-License-Identifier: GPL-3.0-or-later
// A game whose files are held in memory, by name, for the survey's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source/game_source.h"

namespace mirotel::survey::testing_survey {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// Answers size queries and reads straight from the caller's map; a failure sets the cause and
// returns false or nullopt, leaving the destination untouched.
class MemorySource final : public host::GameSource {
 public:
  explicit MemorySource(const Files& files) : files_(files) {}
  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    // The map's default ordering compares only std::string keys, so the view is turned into one
    // first.
    auto it = files_.find(std::string(name));
    if (it == files_.end()) {
      cause = "no such file";
      return false;
    }
    // The offset is tested first so the subtraction cannot wrap. With 10 bytes, offset 8 and
    // length 3 fails as 3 > 2, while offset 10 with length 0 succeeds.
    if (offset > it->second.size() || destination.size() > it->second.size() - offset) {
      cause = "file is " + std::to_string(it->second.size()) + " bytes long";
      return false;
    }
    std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(offset), destination.size(), destination.begin());
    return true;
  }
  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) {
      cause = "no such file";
      return std::nullopt;
    }
    return it->second.size();
  }
  std::string Describe() const override { return "memory"; }

 private:
  // Held by reference, so the map must outlive this object, and later edits to it show in reads.
  const Files& files_;
};

}  // namespace mirotel::survey::testing_survey
