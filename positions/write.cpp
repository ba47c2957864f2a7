// SPDX-License-Identifier: GPL-3.0-or-later
// The positions file's text, written as FormatPositions promises: the same bytes for the same
// records. Written by hand rather than by the JSON library's dump, whose one line or fixed
// indentation is not the line groups a person reads and edits.
#include <charconv>
#include <cmath>
#include <string>

#include "positions/positions.h"
#include "text/format.h"

namespace mirotel::positions {
namespace {

void String(std::string& out, std::string_view text) { text::AppendJsonString(out, text); }

void Fields(std::string& out, const std::vector<PositionField>& fields) {
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    String(out, StandInFieldName(fields[i].Name));
    out += ": " + std::to_string(fields[i].Value);
  }
  out += '}';
}

void Score(std::string& out, double score) {
  if (!std::isfinite(score)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Keep it a JSON number that reads back as a number, not an integer look-alike only.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
}

}  // namespace

std::string FormatPositions(const PositionsFile& file) {
  std::string out = "{\"format\": ";
  String(out, "mirotel positions");
  out += ", \"version\": 1,\n \"game\": {";
  for (std::size_t i = 0; i < file.Game.size(); ++i) {
    const GameFileId& id = file.Game[i];
    out += i ? ",\n  " : "\n  ";
    String(out, id.Name);
    out += ": {\"size\": " + std::to_string(id.Size) + ", \"sha256\": ";
    String(out, id.Sha256);
    out += '}';
  }
  out += file.Game.empty() ? "},\n" : "\n },\n";
  out += " \"entries\": [";
  for (std::size_t i = 0; i < file.Entries.size(); ++i) {
    const PositionRecord& r = file.Entries[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"index\": " + std::to_string(r.Index) + ", \"path\": [";
    for (std::size_t k = 0; k < r.Path.size(); ++k) {
      if (k) out += ", ";
      String(out, r.Path[k]);
    }
    out += "], \"status\": ";
    String(out, r.State == PositionStatus::Measured ? "measured" : "unresolved");
    out += ",\n   \"method\": ";
    String(out, r.Method);
    out += ", \"evidence\": ";
    String(out, r.Evidence);
    out += ",\n   \"fields\": ";
    Fields(out, r.Fields);
    out += ",\n   \"candidates\": [";
    for (std::size_t k = 0; k < r.Candidates.size(); ++k) {
      const PositionCandidate& c = r.Candidates[k];
      out += k ? ",\n    " : "\n    ";
      out += "{\"fields\": ";
      Fields(out, c.Fields);
      out += ", \"score\": ";
      Score(out, c.Score);
      out += ", \"why\": ";
      String(out, c.Why);
      out += '}';
    }
    out += r.Candidates.empty() ? "]}" : "\n   ]}";
  }
  out += file.Entries.empty() ? "]\n}\n" : "\n ]\n}\n";
  return out;
}

}  // namespace mirotel::positions
