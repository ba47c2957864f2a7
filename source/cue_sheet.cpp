// SPDX-License-Identifier: GPL-3.0-or-later
// Cue sheets: only as much as finding the first track takes, leniently, as rippers and users
// write them.
#include "source/cue_sheet.h"

#include <vector>

#include "text/format.h"
#include "text/shown.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

// Splits a line at blanks; a token in double quotes keeps its blanks. Nullopt for an
// unterminated quote.
std::optional<std::vector<std::string>> Tokens(std::string_view line) {
  // Quotes count only at the start of a token: ab"c stays one token, while "a"b gives two, a and
  // b, because the scan resumes right behind the closing quote.
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) return tokens;
    if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // The quotes themselves are left out, so "" yields an empty token, which ParseCueSheet
      // refuses as a FILE name.
      tokens.emplace_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      const std::size_t end = line.find_first_of(" \t", at);
      const std::size_t stop = end == std::string_view::npos ? line.size() : end;
      tokens.emplace_back(line.substr(at, stop - at));
      at = stop;
    }
  }
}

// "mm:ss:ff" (75 frames a second) as a sector count.
std::optional<std::uint64_t> SectorsOf(std::string_view time) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t part = 0;
  std::size_t digits = 0;
  for (char c : time) {
    if (c == ':') {
      // Each field needs a digit before its colon, and a third colon is refused here, before part
      // could index past the end of parts.
      if (digits == 0 || ++part == 3) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Four digits at most per field keep the sums far from overflow.
      if (++digits > 4) return std::nullopt;
      parts[part] = parts[part] * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  // Two colons and a last field with digits are required. Minutes have no bound but their digit
  // count, so 0 to 9999 passes.
  if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= 75) return std::nullopt;
  // "00:02:10" gives (0 * 60 + 2) * 75 + 10 = 160 sectors.
  return (parts[0] * 60 + parts[1]) * 75 + parts[2];
}

// One to three decimal digits without a sign, so that std::stoi on an accepted text can neither
// throw nor overflow.
bool IsNumber(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> DecodeControlText(std::string_view bytes) {
  const bool little = bytes.substr(0, 2) == "\xFF\xFE";
  if (little || bytes.substr(0, 2) == "\xFE\xFF") {
    std::string out;
    bytes.remove_prefix(2);
    // Reads the 16-bit unit at a byte offset in the order the mark gave. The caller makes sure
    // that at + 1 lies within bytes.
    const auto unit = [&](std::size_t at) {
      const auto a = static_cast<std::uint8_t>(bytes[at]), b = static_cast<std::uint8_t>(bytes[at + 1]);
      return little ? static_cast<std::uint32_t>(a | b << 8) : static_cast<std::uint32_t>(a << 8 | b);
    };
    // An odd byte at the end makes no unit and is dropped.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
      std::uint32_t code = unit(at);
      if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size()) {
        const std::uint32_t low = unit(at + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          // Steps over the low surrogate; the loop's own step passes the high one.
          at += 2;
        }
      }
      if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;  // a lone surrogate
      if (code == 0) return std::nullopt;
      text::AppendUtf8(out, code);
    }
    return out;
  }
  // Left in place, the mark would stick to the first keyword, and a FILE on the first line would
  // not be recognised.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(bytes);
}

// The views point into the caller's text, which must outlive them. Blank lines are kept, so that
// counting the entries gives true line numbers, but a line end closing the text adds no empty line
// after it.
std::vector<std::string_view> ControlLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF is taken as one line end; otherwise each such line would be followed by an empty one
    // and the line numbers in errors would be wrong.
    const std::size_t skip = text.substr(end, 2) == "\r\n" ? 2 : 1;
    text.remove_prefix(end + skip);
  }
  return lines;
}

std::optional<CueFirstTrack> ParseCueSheet(std::string_view bytes, std::string& error) {
  const std::optional<std::string> decoded = DecodeControlText(bytes);
  if (!decoded) {
    error = "not a text file";
    return std::nullopt;
  }
  // A further FILE line before the first TRACK replaces the whole value, so the track belongs to
  // the FILE nearest above it.
  std::optional<CueFirstTrack> file;  // the latest FILE line, and once TRACK is seen, its track
  bool in_track = false;
  std::size_t line_number = 0;
  for (std::string_view line : ControlLines(*decoded)) {
    // Counted before anything is skipped, since errors name the line as an editor shows it.
    ++line_number;
    // Only the lines that locate the first track are taken apart: a remark or a title may hold
    // anything.
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    // For a keyword with no blank after it the length is larger than the rest of the line, and
    // substr cuts it to the line's end.
    const std::string keyword = text::AsciiUpper(line.substr(first, line.find_first_of(" \t", first) - first));
    if (keyword != "FILE" && keyword != "TRACK" && keyword != "INDEX") continue;
    auto tokens = Tokens(line);
    const std::string where = " in line " + std::to_string(line_number);
    // FILE My Game.bin BINARY splits into four tokens and is put together again as FILE, "My
    // Game.bin" and BINARY. More than three tokens also guarantee that a non-blank follows the
    // keyword, so the index into line is valid.
    if (keyword == "FILE" && tokens && tokens->size() > 3 && line[line.find_first_not_of(" \t", first + 4)] != '"') {
      // An unquoted name with blanks: everything between the keyword and the type.
      const std::size_t start = line.find_first_not_of(" \t", first + 4);
      const std::size_t type_at = line.find_last_not_of(" \t");
      const std::size_t type_start = line.find_last_of(" \t", type_at) + 1;
      const std::size_t name_end = line.find_last_not_of(" \t", type_start - 1) + 1;
      tokens = std::vector<std::string>{"FILE", std::string(line.substr(start, name_end - start)),
                                        std::string(line.substr(type_start, type_at + 1 - type_start))};
    }
    if (!tokens) {
      error = "unterminated quote" + where;
      return std::nullopt;
    }
    if (keyword == "FILE") {
      if (in_track) break;  // the first track ended without INDEX 01
      if (tokens->size() != 3 || (*tokens)[1].empty()) {
        error = "FILE needs a name and a type" + where;
        return std::nullopt;
      }
      file = CueFirstTrack{(*tokens)[1], text::AsciiUpper((*tokens)[2]), {}, 0};
    } else if (keyword == "TRACK") {
      // A second TRACK ends the search, with in_track still set, so the error after the loop is
      // the one about INDEX 01.
      if (in_track) break;
      if (!file) {
        error = "TRACK before any FILE line";
        return std::nullopt;
      }
      if (tokens->size() != 3 || !IsNumber((*tokens)[1])) {
        error = "TRACK needs a number and a type" + where;
        return std::nullopt;
      }
      file->TrackType = text::AsciiUpper((*tokens)[2]);
      in_track = true;
    } else if (keyword == "INDEX" && in_track) {
      if (tokens->size() != 3 || !IsNumber((*tokens)[1])) {
        error = "INDEX needs a number and a time" + where;
        return std::nullopt;
      }
      // INDEX 00 and those above 01 are passed over without a look at their time. The comparison
      // is by value, so "1" and "01" both match.
      if (std::stoi((*tokens)[1]) != 1) continue;
      const auto start = SectorsOf((*tokens)[2]);
      if (!start) {
        error = "INDEX 01 has a bad time \"" + text::Shown((*tokens)[2]) + "\"" + where;
        return std::nullopt;
      }
      file->Start = *start;
      return file;
    }
  }
  // Reached at the end of the sheet or by a break; the furthest stage attained picks the phrase.
  error = in_track ? "first track has no INDEX 01" : file ? "no TRACK line" : "no FILE line";
  return std::nullopt;
}

}  // namespace mirotel::host
