// SPDX-License-Identifier: GPL-3.0-or-later
// CD images in MAME's compressed hunks of data (CHD, version 5), as `chdman createcd` writes
// them: a header, a compressed map of hunks (each hunk a run of 2448-byte frames: 2352 bytes of
// sector data and 96 of subcode), the hunks themselves, and metadata that lists the tracks.
// Hunks are decompressed when a frame in them is read, and a few are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "source/sector_source.h"

namespace mirotel::host {

// One track of a CD image in a CHD.
struct ChdTrack {
  int Number = 0;
  // "MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1", "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW",
  // "AUDIO", as the metadata names it.
  std::string Type;
  // Frames of the track in the CHD, its stored pregap included.
  std::uint32_t Frames = 0;
  // The pregap's frames, and how many of them the CHD holds (at FirstFrame, before the track's
  // INDEX 01): all or none.
  std::uint32_t Pregap = 0;
  std::uint32_t PregapInChd = 0;
  // The track's first frame in the CHD, the padding of earlier tracks (to multiples of 4 frames)
  // counted.
  std::uint32_t FirstFrame = 0;
  // Bytes of sector data per frame: 2048 (MODE1, MODE2_FORM1), 2324, 2336 or 2352.
  std::uint32_t DataBytes = 0;
};

class ChdImage {
 public:
  // Opens a CHD and reads its header, map and track list; on failure returns null and sets
  // `error` to one line that names the file ("game.chd (CHD v5): the map does not decompress").
  static std::unique_ptr<ChdImage> Open(const std::filesystem::path& path, std::string& error);
  // The same over bytes in memory (which must outlive the image), `name` standing for the file.
  static std::unique_ptr<ChdImage> OpenBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                             std::string& error);
  ~ChdImage();
  ChdImage(const ChdImage&) = delete;
  ChdImage& operator=(const ChdImage&) = delete;

  const std::vector<ChdTrack>& Tracks() const;
  // Frames in the CHD (hunks × frames a hunk).
  std::uint64_t FrameCount() const;
  // "game.chd (CHD v5)", for messages.
  std::string Describe() const;

  // The first `DataBytes` bytes (of the track that holds it; out.size() of them if smaller) of
  // frame `frame`, 0-based over the whole CHD, into `out`. On failure returns false and sets
  // `cause` ("hunk 12 does not decompress"). Thread-safe.
  bool ReadFrame(std::uint32_t frame, std::span<std::uint8_t> out, std::string& cause) const;
  // All 2352 bytes of a frame's sector data, whatever its track.
  bool ReadRawFrame(std::uint32_t frame, std::span<std::uint8_t, 2352> out, std::string& cause) const;
  // Bytes `offset` to `offset + part` of the sector data of each of the out.size() / `part`
  // frames from `frame` on, one after another into `out`, as they are stored (no audio is
  // turned around): a data track's user data, each hunk looked up once. Thread-safe.
  bool ReadFrameParts(std::uint32_t frame, std::size_t offset, std::size_t part, std::span<std::uint8_t> out,
                      std::string& cause) const;

  class Impl;

 private:
  explicit ChdImage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The first data track's 2048-byte user-data sectors (from Mode 1 raw by the 16-byte header,
// Mode 2 Form 1 at offset 24, or MODE1 2048 as they stand), counted from its INDEX 01.
std::unique_ptr<SectorSource> OpenChdDataTrack(const std::filesystem::path& chd, std::string& error);
// The same over a CHD in memory (which must outlive the source).
std::unique_ptr<SectorSource> OpenChdDataTrackBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                                    std::string& error);

}  // namespace mirotel::host
