// SPDX-License-Identifier: GPL-3.0-or-later
// The first track of a CD cue sheet: which file holds it, in what sector format, from where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirotel::host {

struct CueFirstTrack {
  std::string File;       // the FILE name as written, without quotes (relative to the sheet's folder)
  std::string FileType;   // "BINARY", "MOTOROLA", "WAVE", ... in capitals
  std::string TrackType;  // "MODE1/2352", "MODE1/2048", "AUDIO", ... in capitals
  std::uint64_t Start = 0;  // INDEX 01 of the track, in sectors from the start of the file
};

// Reads the sheet up to its first track's INDEX 01. Keywords are case-insensitive, lines end in
// LF, CR LF or CR, a UTF-8 byte-order mark is skipped and UTF-16 with its mark is read, names
// may be quoted or, unquoted, hold blanks (all between FILE and the type). Lines with other
// keywords (REM, TITLE, PREGAP, FLAGS, ...) are passed over. On failure returns nullopt and
// sets `error` to a short phrase ("no TRACK line", "INDEX 01 has a bad time \"1:99:00\"").
std::optional<CueFirstTrack> ParseCueSheet(std::string_view text, std::string& error);

// The text of a control file (a sheet, a playlist, a CloneCD file): UTF-16 with its byte-order
// mark as UTF-8, a UTF-8 mark dropped, other bytes (UTF-8, Shift-JIS) as they are. Nullopt for
// bytes that are no text (a NUL).
std::optional<std::string> DecodeControlText(std::string_view bytes);
// Its lines, ended by LF, CR LF or CR.
std::vector<std::string_view> ControlLines(std::string_view text);

}  // namespace mirotel::host
