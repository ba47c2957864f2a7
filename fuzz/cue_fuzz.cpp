// SPDX-License-Identifier: GPL-3.0-or-later
// The text control files beside disc images from fuzzed bytes: cue sheets, CloneCD control
// files and playlists (UTF-8, UTF-16 with its mark, Shift-JIS; any line ends), each through its
// parser. Stops on any memory or undefined-behaviour fault, and on a sheet whose first track is
// found with an empty name or a start past the largest time a sheet can write.
//
// Input: one byte that says which parser (cue sheet, CloneCD, playlist), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "source/cue_sheet.h"
#include "source/disc_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  switch (data[0] % 3) {
    case 0:
      if (const auto track = mirotel::host::ParseCueSheet(text, error)) {
        if (track->File.empty() || track->Start > (9999u * 60 + 59) * 75 + 74) std::abort();
      }
      break;
    case 1: mirotel::host::ParseCloneCd(text, error); break;
    case 2: mirotel::host::ParsePlaylist(text, error); break;
  }
  return 0;
}
