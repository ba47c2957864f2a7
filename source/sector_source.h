// SPDX-License-Identifier: GPL-3.0-or-later
// The sectors of a disc's data track, whatever kind of image holds them (a plain 2048-byte
// image, raw 2352- or 2448-byte sectors, a compressed CHD): the ISO 9660 reader reads its
// volume through this and nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mirotel::host {

// The user data of one Mode 1 (or Mode 2 Form 1) sector.
inline constexpr std::uint32_t kSectorBytes = 2048;

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  // How many sectors the data track holds, counted from its first (the volume's sector 0);
  // no Read past them succeeds.
  virtual std::uint32_t SectorCount() const = 0;
  // Fills `destination`, a whole number of sectors long, with the user data of the sectors
  // from `first` on. On failure returns false and sets `cause` to a short phrase naming what
  // is wrong ("sector 5123 is past the end of the track", "hunk 7 does not decompress").
  // Safe to call from several threads at once.
  virtual bool Read(std::uint32_t first, std::span<std::uint8_t> destination, std::string& cause) const = 0;
  // The image and its format, for messages: "game.chd (CHD v5)".
  virtual std::string Describe() const = 0;
};

}  // namespace mirotel::host
