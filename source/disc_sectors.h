// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of an image file, and the data track they hold as sectors: 2048-byte sectors as
// they lie, raw 2352-byte sectors (Mode 1, or Mode 2 Form 1, as each sector's header says),
// raw sectors followed by 96 bytes of subchannel (2448), or Mode 2 sectors without sync and
// header (2336), each from a byte offset into the file where the track starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "source/sector_source.h"

namespace mirotel::host {

// The bytes of an image file, read at any offset, from several threads at once.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills all of `destination` from `offset` on; false with `cause` set when the file is
  // shorter or cannot be read.
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> destination, std::string& cause) const = 0;
};

// A regular file, opened for reading; nullptr with `error` set ("no such file", "not a
// regular file", "cannot open: ...").
std::shared_ptr<const ImageBytes> OpenImageFile(const std::filesystem::path& path, std::string& error);
// Bytes held in memory (the fuzz target's images).
std::shared_ptr<const ImageBytes> ImageInMemory(std::vector<std::uint8_t> bytes);

enum class SectorKind {
  kCooked,  // 2048 bytes of user data
  kRaw,     // 2352: sync, header, then Mode 1 or Mode 2 Form 1 data by the header's mode
  kRawSub,  // 2448: a raw sector and 96 bytes of subchannel
  kMode2,   // 2336: a Mode 2 sector without sync and header (subheader, then Form 1 data)
};

std::uint32_t SectorBytesOf(SectorKind kind);
std::string_view KindName(SectorKind kind);  // "2048-byte sectors", "raw 2352-byte sectors", ...

struct TrackLayout {
  SectorKind Kind = SectorKind::kCooked;
  std::uint64_t FirstByte = 0;  // where the track's sector 0 starts in the file
};

// The track's sectors: as many whole sectors as the file holds from FirstByte on (at most
// 2^32 - 1). `description` names the image and its format for messages.
std::unique_ptr<SectorSource> OpenTrack(std::shared_ptr<const ImageBytes> bytes, TrackLayout layout,
                                        std::string description);

// Whether `layout` shows an ISO 9660 volume descriptor ("\x01CD001") at the track's sector 16.
bool HoldsVolume(const ImageBytes& bytes, const TrackLayout& layout);

// The layout of a data track that starts `first_sector` sectors into the file (a sheet's
// INDEX 01), or, failing that, at the file's start or after a stored 150-sector pregap: the
// one of `declared` (a control file's word, tried first) and the other sector kinds under which
// an ISO 9660 volume descriptor lies at the track's sector 16, else nullopt. So a sheet that
// says MODE1/2352 over a 2048-byte image is read by what the file holds, its sync bytes or
// their absence.
std::optional<TrackLayout> FindDataTrack(const ImageBytes& bytes, std::uint64_t first_sector,
                                         std::optional<SectorKind> declared);

}  // namespace mirotel::host
