// SPDX-License-Identifier: GPL-3.0-or-later
// Running the mirotel command from a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/source/images.h"

namespace mirotel::test {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline Outcome RunMirotel(const std::string& arguments, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "stdout.txt";
  const std::filesystem::path err = scratch / "stderr.txt";
  const std::string command =
      std::string("'") + MIROTEL_COMMAND + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const auto out_bytes = ReadBytes(out);
  const auto err_bytes = ReadBytes(err);
  outcome.out.assign(out_bytes.begin(), out_bytes.end());
  outcome.err.assign(err_bytes.begin(), err_bytes.end());
  return outcome;
}

// Tests of the command over disc images made for them in a scratch folder of their own.
class DiscCommand : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeImages()) GTEST_SKIP() << "xorriso is not installed";
  }
  TempFolder folder_{"disc-command"};
};

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Every file under `root` by its path relative to `root`.
inline std::map<std::string, std::vector<std::uint8_t>> Tree(const std::filesystem::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root).generic_string()] = ReadBytes(entry.path());
  }
  return files;
}

}  // namespace mirotel::test
