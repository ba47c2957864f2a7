// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures that failed in a run, told in catalogue order whatever the threads' order, with
// one line for a cause that several pictures share.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mirotel::cli {

class FailureReport {
 public:
  // A picture that failed: its catalogue index, its label ("006 二/三/extra") and why. Safe to
  // call from several threads at once.
  void Add(int index, const std::string& label, const std::string& cause);
  // The lines to print, in catalogue order of each cause's first picture: "LABEL: CAUSE" for a
  // cause of one picture, "CAUSE: N pictures (12-30, 41)" with every index for a shared one.
  std::vector<std::string> Lines() const;
  std::size_t Count() const;

 private:
  struct Failure {
    int Index = 0;
    std::string Label, Cause;
  };
  mutable std::mutex mutex_;
  std::map<int, Failure> by_index_;
};

// What several pictures can share of a failure's text: the host's message without the offset
// and size of the read ("cannot read extra.bin: no such file"), or the whole text.
std::string SharedCause(const std::string& cause);

}  // namespace mirotel::cli
