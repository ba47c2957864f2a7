// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the catalogue's Shift-JIS (code page 932) texts and UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirotel::text {

// Shift-JIS to UTF-8; bytes that do not convert become U+FFFD.
std::string ShiftJisToUtf8(std::string_view shift_jis);
// UTF-8 to Shift-JIS; nullopt when a character has no Shift-JIS form.
std::optional<std::string> Utf8ToShiftJis(std::string_view utf8);

// A path as UTF-8 text, for messages and for the gallery.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A bare file name: not empty, no '/' or '\\', no drive (':'), not "." or "..", no NUL.
inline bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace mirotel::text
