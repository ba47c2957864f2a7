// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/shown.h"

#include <cstdint>
#include <cstdio>

#include "text/text.h"
#include "text/utf8.h"

namespace mirotel::text {

namespace {

// Rewrites text character by character for display, decoding one UTF-8 sequence at a time and
// passing control codes and undecodable bytes to AppendEscape, whose formats give four characters
// here.
void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size() < 256 ? text.size() : 256);
  std::size_t characters = 0;
  while (!text.empty()) {
    // Tested only while text remains, so exactly 200 characters pass uncut. An escape counts as
    // one.
    if (characters == kShownCharacters) {
      out += "…";
      break;
    }
    const Utf8Char next = DecodeUtf8(text);
    if (next.Length == 0) {
      AppendEscape(out, "\\x%02x", static_cast<std::uint8_t>(text.front()));
      // Dropping a single byte lets decoding pick up again at the next valid sequence.
      text.remove_prefix(1);
    } else {
      const std::uint32_t code = next.CodePoint;
      if (code < 0x20 || code == 0x7F) {
        AppendEscape(out, "\\%03o", code);
      } else if (code >= 0x80 && code <= 0x9F) {
        AppendEscape(out, "\\x%02x", code);
      } else {
        out.append(text.substr(0, next.Length));
      }
      text.remove_prefix(next.Length);
    }
    ++characters;
  }
  return out;
}

std::string ShownPath(const std::filesystem::path& path) { return Shown(PathText(path)); }

}  // namespace mirotel::text
