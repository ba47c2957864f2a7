// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text made safe to show on a terminal: every message that echoes a name, a path or
// a value it did not make passes it through Shown().
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirotel::text {

// The most characters of one outside text a message shows; longer texts are cut with "…".
inline constexpr std::size_t kShownCharacters = 200;

// `text` with every control character (C0, DEL, C1) and every byte that is not part of
// well-formed UTF-8 written as an escape: C0 and DEL in octal ("\033", "\177"), C1 and stray
// bytes in hexadecimal ("\x9b"). Nothing of the result moves the cursor, changes colours or
// starts a terminal command. Past kShownCharacters characters the rest is cut, ending in "…".
std::string Shown(std::string_view text);
std::string ShownPath(const std::filesystem::path& path);

}  // namespace mirotel::text
