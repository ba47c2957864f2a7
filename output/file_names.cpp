// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/file_names.h"

#include "text/format.h"

namespace mirotel::host {

// Replaces characters one for one, then the trailing dots and spaces, and tests for a device name
// last, on the cleaned name.
std::string SafeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character.
    const auto u = static_cast<unsigned char>(c);
    const bool forbidden = u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' ||
                           c == '\\' || c == '|' || c == '?' || c == '*';
    out += forbidden ? '_' : c;
  }
  for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  if (out.empty()) return "_";
  // Windows reserves a device name whatever its extension: "con.tar.gz" gives the stem CON and
  // becomes "_con.tar.gz".
  std::string stem = out.substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = text::AsciiUpper(stem);
  bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    device = true;
  return device ? "_" + out : out;
}

}  // namespace mirotel::host
