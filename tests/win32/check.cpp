// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/win32/check.h"

#include <cstdio>

namespace probe {
namespace {

// Keeps one running tally for the whole process and prints results as they come. Group closes the
// previous group and clears its counters, Record adds to both the group and the overall counts,
// and Finish closes the last group and turns the totals into an exit status. Output is flushed at
// each step, so it survives a crash in the code under test.
struct Totals {
  std::string group = "(start)";
  int group_checks = 0;
  int group_failures = 0;
  int checks = 0;
  int failures = 0;
  int failed_groups = 0;
};

Totals& State() {
  static Totals totals;
  return totals;
}

void CloseGroup() {
  Totals& t = State();
  // A group without checks prints nothing, so the initial "(start)" shows up only if something is
  // recorded before the first Group call.
  if (t.group_checks == 0 && t.group_failures == 0) return;
  if (t.group_failures) {
    ++t.failed_groups;
    std::printf("[FAIL] %s: %d of %d checks failed\n", t.group.c_str(), t.group_failures, t.group_checks);
  } else {
    std::printf("[ OK ] %s (%d checks)\n", t.group.c_str(), t.group_checks);
  }
  std::fflush(stdout);
}

}  // namespace

void Group(std::string_view name) {
  CloseGroup();
  Totals& t = State();
  t.group.assign(name);
  t.group_checks = 0;
  t.group_failures = 0;
}

bool Record(bool ok, const char* file, int line, std::string_view expression, const std::string& detail) {
  Totals& t = State();
  ++t.checks;
  ++t.group_checks;
  if (!ok) {
    ++t.failures;
    ++t.group_failures;
    std::printf("%s:%d: check failed in %s: %.*s\n", file, line, t.group.c_str(), static_cast<int>(expression.size()),
                expression.data());
    if (!detail.empty()) std::printf("%s\n", detail.c_str());
    std::fflush(stdout);
  }
  return ok;
}

int Finish() {
  CloseGroup();
  const Totals& t = State();
  std::printf("%d checks, %d failed (%d failing groups)\n", t.checks, t.failures, t.failed_groups);
  std::fflush(stdout);
  // Not the failure count itself, since a POSIX exit status keeps only eight bits and 256 failures
  // would read as 0.
  return t.failures ? 1 : 0;
}

// The pointer holds only until the next Group call changes the name.
const char* CurrentGroup() { return State().group.c_str(); }

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Quote(std::string_view bytes) {
  std::string out;
  // Unsigned, so that byte 0x83 prints as \x83 and is not sign-extended.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

}  // namespace probe
