// SPDX-License-Identifier: GPL-3.0-or-later
// A small self-contained check framework for the module probe, which runs where GoogleTest
// is not available (the 32-bit Windows build under Wine) and natively beside it.
//
// Checks are grouped; a failed check prints its place, its expression and the values it saw,
// and the run goes on. The probe's exit status is 1 when any check failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace probe {

// Starts a group of checks; its result is printed when the next group starts or at Finish().
void Group(std::string_view name);
// Records one check; returns ok.
bool Record(bool ok, const char* file, int line, std::string_view expression, const std::string& detail);
// Ends the last group and prints the totals; returns the process exit status (0 or 1).
int Finish();
// The current group's name, for crash reports.
const char* CurrentGroup();

std::string Hex(std::uint64_t value);
// Printable form of a byte string: printable ASCII as is, everything else as \xNN.
std::string Quote(std::string_view bytes);

template <typename T>
std::string Show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return Show(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      return std::to_string(static_cast<long long>(value)) + " (" + Hex(static_cast<std::uint64_t>(value)) + ")";
    } else {
      return std::to_string(static_cast<unsigned long long>(value)) + " (" + Hex(value) + ")";
    }
  } else if constexpr (std::is_pointer_v<T>) {
    return Hex(reinterpret_cast<std::uintptr_t>(value));
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return "\"" + Quote(std::string_view(value)) + "\"";
  } else {
    return "(value)";
  }
}

template <typename A, typename B>
bool RecordEqual(const A& a, const B& b, const char* file, int line, std::string_view expression) {
  const bool ok = a == b;
  return Record(ok, file, line, expression, ok ? std::string() : "  left:  " + Show(a) + "\n  right: " + Show(b));
}

}  // namespace probe

#define CHECK(cond) ::probe::Record(static_cast<bool>(cond), __FILE__, __LINE__, #cond, std::string())
#define CHECK_EQ(a, b) ::probe::RecordEqual((a), (b), __FILE__, __LINE__, #a " == " #b)
// Byte strings compared in full, including embedded NULs; a and b are std::string_view-able.
#define CHECK_BYTES(a, b) \
  ::probe::RecordEqual(std::string_view(a), std::string_view(b), __FILE__, __LINE__, #a " == " #b)
