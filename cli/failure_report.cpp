// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/failure_report.h"

#include <algorithm>

namespace mirotel::cli {

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Removes every " at offset 0xN, size 0xN" from the text.
std::string WithoutPlaces(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    constexpr std::string_view kAt = " at offset 0x", kSize = ", size 0x";
    if (text.compare(i, kAt.size(), kAt) == 0) {
      std::size_t j = i + kAt.size();
      while (j < text.size() && IsHexDigit(text[j])) ++j;
      if (text.compare(j, kSize.size(), kSize) == 0) {
        j += kSize.size();
        while (j < text.size() && IsHexDigit(text[j])) ++j;
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string SharedCause(const std::string& cause) {
  // "status -13 (no such game file): MESSAGE": pictures read by different readers can fail with
  // different statuses for one missing file, so the message alone is the cause where there is one.
  const std::size_t message = cause.find("): ");
  if (cause.starts_with("status ") && message != std::string::npos) return WithoutPlaces(cause.substr(message + 3));
  return WithoutPlaces(cause);
}

void FailureReport::Add(int index, const std::string& label, const std::string& cause) {
  std::lock_guard lock(mutex_);
  by_index_[index] = Failure{index, label, cause};
}

std::size_t FailureReport::Count() const {
  std::lock_guard lock(mutex_);
  return by_index_.size();
}

std::vector<std::string> FailureReport::Lines() const {
  std::lock_guard lock(mutex_);
  struct Group {
    std::string Cause;
    std::vector<const Failure*> Members;
  };
  std::vector<Group> groups;
  for (const auto& [index, failure] : by_index_) {
    const std::string cause = SharedCause(failure.Cause);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.Cause == cause; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{cause, {}});
    it->Members.push_back(&failure);
  }
  std::vector<std::string> lines;
  for (const Group& group : groups) {
    if (group.Members.size() == 1) {
      lines.push_back(group.Members[0]->Label + ": " + group.Members[0]->Cause);
      continue;
    }
    // Every picture by its index, runs of neighbours as ranges: "12-30, 41".
    std::string line = group.Cause + ": " + std::to_string(group.Members.size()) + " pictures (";
    for (std::size_t i = 0; i < group.Members.size();) {
      std::size_t j = i;
      while (j + 1 < group.Members.size() && group.Members[j + 1]->Index == group.Members[j]->Index + 1) ++j;
      line += (i ? ", " : "") + std::to_string(group.Members[i]->Index);
      if (j > i) line += "-" + std::to_string(group.Members[j]->Index);
      i = j + 1;
    }
    lines.push_back(line + ")");
  }
  return lines;
}

}  // namespace mirotel::cli
