// The first track of a CD cue sheet: which file holds it, in what sector format, from where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirotel::host {

struct CueFirstTrack {
  std::string File;       // the FILE name as written, without quotes (relative to the sheet's folder)
  std::string FileType;   // "BINARY", "MOTOROLA", "WAVE", ... in capitals
  std::string TrackType;  // "MODE1/2352", "MODE1/2048", "AUDIO", ... in capitals
  std::uint64_t Start = 0;  // INDEX 01 of the track, in sectors from the start of the file
};

// Reads the sheet up to its first track's INDEX 01. Keywords are case-insensitive, lines end in
// LF or CR LF, a UTF-8 byte-order mark is skipped, names may be quoted. Lines with other keywords
// (REM, TITLE, PREGAP, FLAGS, ...) are passed over. On failure returns nullopt and sets `error`
// to a short phrase ("no TRACK line", "INDEX 01 has a bad time \"1:99:00\"").
std::optional<CueFirstTrack> ParseCueSheet(std::string_view text, std::string& error);

}  // namespace mirotel::host
