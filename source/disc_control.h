// SPDX-License-Identifier: GPL-3.0-or-later
// The control files that name a disc's data file and say how its data track is laid out:
// CloneCD's .ccd (beside its .img and .sub), Alcohol's .mds (beside its .mdf), and .m3u
// playlists of a game's discs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source/disc_sectors.h"

namespace mirotel::host {

// Where a control file puts the disc's first data track.
struct ControlTrack {
  TrackLayout Layout;
  std::string File;  // the data file as named in the control file; empty: the control file's name with the usual extension
};

// A CloneCD control file (an INI text): the first track whose TOC entry has the data bit in its
// control field, at its PLBA in the .img, whose sectors are always raw 2352 bytes (the
// subchannel lies in the .sub). Nullopt with `error` set for a file that is not one or has no
// data track.
std::optional<ControlTrack> ParseCloneCd(std::string_view bytes, std::string& error);

// An Alcohol media descriptor (binary, "MEDIA DESCRIPTOR"): the first Mode 1 or Mode 2 track
// of the first session, with its sector size (2048, 2352, or 2448 where subchannel follows each
// sector), its start offset in the data file and the data file's name ("*.mdf" for the
// descriptor's own name). Every offset and count is checked against the file's size.
std::optional<ControlTrack> ParseMediaDescriptor(std::span<const std::uint8_t> bytes, std::string& error);

// A playlist: its entries in order, blank lines and "#" comments passed over.
std::optional<std::vector<std::string>> ParsePlaylist(std::string_view bytes, std::string& error);

}  // namespace mirotel::host
