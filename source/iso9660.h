// SPDX-License-Identifier: GPL-3.0-or-later
// The files of an ISO 9660 volume, read from a data track's sectors. Every structure is checked
// before it is used: the volume descriptors, each directory record (its length, the name's
// length within it, the record within its sector), every extent (within the track), and the
// directories against each other (none walked twice, none overlapping another). What is damaged
// is left out or marked; the rest of the volume stays readable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/sector_source.h"

namespace mirotel::host {

struct IsoFile {
  std::string Path;  // as stored, from the root: "/DATA/LOAD00.CHR;1" (Rock Ridge names where there are)
  std::string Key;   // the name it is found by: lower case, no version, no final dot: "load00.chr"
  std::uint32_t Sector = 0;
  std::uint64_t Size = 0;
  std::string Damage;  // why its bytes cannot be read, empty when it is whole
};

struct IsoVolume {
  std::vector<IsoFile> Files;
  std::uint32_t VolumeSectors = 0;  // as the primary volume descriptor says
  // One line on what of the file system could not be read, empty when it is whole:
  // "damaged file system: directory /DATA needs sectors up to 99999 but the image holds 3000".
  std::string Damage;
};

// Most bytes one directory may take; a record that claims more is damage. The largest
// directories of real discs take a few dozen sectors.
inline constexpr std::uint64_t kMaxDirectoryBytes = 16u << 20;
// Most records in all directories together (a game disc holds a few thousand files), and the
// deepest nesting of directories (ISO 9660 allows 8; Rock Ridge trees go deeper).
inline constexpr std::size_t kMaxRecords = 100'000;
inline constexpr int kMaxDepth = 64;
// The longest path from the root a file may have, so that what all records hold stays bounded.
inline constexpr std::size_t kMaxPathBytes = 1024;

// The volume of `track`. Nullopt with `error` set when nothing of it can be read: no volume
// descriptor ("no ISO 9660 file system"), blocks other than 2048 bytes, a root directory that
// is damaged or lies past the end.
std::optional<IsoVolume> ReadIsoVolume(const SectorSource& track, std::string& error);

// "LOAD00.CHR;1" -> "load00.chr", "README.;1" -> "readme".
std::string IsoKey(std::string_view stored);

}  // namespace mirotel::host
