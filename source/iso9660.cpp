// SPDX-License-Identifier: GPL-3.0-or-later
// ISO 9660 as CD-ROMs carry it: volume descriptors from sector 16, the primary one giving the
// block size, the volume's size and the root directory's record; directories of records that
// never cross a sector's end (a zero length byte ends a sector's records). Rock Ridge "NM"
// entries in a record's system use area, and in the continuation areas it leads to, give the
// name where there are. A file stored in several extents (one of 4 GiB or more) reads as one
// where they follow each other. Joliet's supplementary descriptor is not read: the primary
// one's names are those a game reads by, and every image tool keeps the 8.3 names of the
// game's files there as they are.
#include "source/iso9660.h"

#include <algorithm>
#include <deque>
#include <map>
#include <span>

#include "text/format.h"
#include "text/shown.h"

namespace mirotel::host {
namespace {

constexpr std::uint32_t kFirstDescriptor = 16;
constexpr std::uint32_t kMaxDescriptors = 64;  // descriptors looked at before giving up on a terminator
constexpr std::size_t kMinRecord = 33;         // a directory record without its name
constexpr std::size_t kRootRecordAt = 156;     // in the primary volume descriptor

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

std::uint64_t SectorsOf(std::uint64_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

// Continuation areas one record's system use entries may lead through, and the most bytes one
// may hold (the tools write one area of a sector at most).
constexpr int kMaxContinuations = 8;
constexpr std::uint64_t kMaxContinuationBytes = kSectorBytes;

struct Directory {
  std::string Path;  // "/" or "/DATA/"
  std::uint32_t Sector = 0;
  std::uint64_t Size = 0;
  int Depth = 0;  // 0 for the root
};

class Walk {
 public:
  Walk(const SectorSource& track, std::uint32_t volume_sectors)
      : track_(track), count_(track.SectorCount()), volume_sectors_(volume_sectors) {}

  // Why an extent of `sectors` from `first` does not fit the track, empty when it does.
  std::string PastTheEnd(std::string_view what, std::uint64_t first, std::uint64_t sectors) const {
    const std::uint64_t end = first + sectors;
    if (end <= count_) return {};
    return std::string(volume_sectors_ > count_ ? "image is truncated: " : "damaged file system: ") + std::string(what) +
           " needs sectors up to " + std::to_string(end) + " but the image holds " + std::to_string(count_);
  }

  // The Rock Ridge name in a record's system use area, empty when there is none. Its "NM"
  // entries may go on in continuation areas ("CE": a block, an offset in it and a length)
  // elsewhere on the disc; an area that lies past the track or is too long ends the name there.
  std::string RockRidgeName(std::span<const std::uint8_t> area) const {
    std::string name;
    bool found = false;
    std::vector<std::uint8_t> continuation;
    int continuations = 0;
    std::size_t at = 0;
    while (true) {
      std::uint64_t next_block = 0, next_offset = 0, next_length = 0;
      bool more = false;
      while (at + 4 <= area.size()) {
        const std::size_t length = area[at + 2];
        if (length < 4 || length > area.size() - at) break;
        if (area[at] == 'N' && area[at + 1] == 'M' && length >= 5) {
          const std::uint8_t flags = area[at + 4];
          if ((flags & 0x06) != 0) return {};  // "." or ".."
          name.append(reinterpret_cast<const char*>(area.data() + at + 5), length - 5);
          found = true;
          if ((flags & 0x01) == 0) return name;  // no continuation
        } else if (area[at] == 'C' && area[at + 1] == 'E' && length >= 28) {
          next_block = Le32(area, at + 4);
          next_offset = Le32(area, at + 12);
          next_length = Le32(area, at + 20);
          more = true;
        } else if (area[at] == 'S' && area[at + 1] == 'T') {
          break;
        }
        at += length;
      }
      if (!more || ++continuations > kMaxContinuations || next_length > kMaxContinuationBytes ||
          next_offset >= kSectorBytes || next_block + SectorsOf(next_offset + next_length) > count_) {
        break;
      }
      continuation.assign(static_cast<std::size_t>(SectorsOf(next_offset + next_length) * kSectorBytes), 0);
      std::string cause;
      if (!track_.Read(static_cast<std::uint32_t>(next_block), continuation, cause)) break;
      continuation.erase(continuation.begin(), continuation.begin() + static_cast<std::ptrdiff_t>(next_offset));
      continuation.resize(static_cast<std::size_t>(next_length));
      area = continuation;
      at = 0;
    }
    return found ? name : std::string();
  }

  void Note(std::string fault) {
    if (damage_.empty()) damage_ = std::move(fault);
    ++faults_;
  }

  std::string Damage() const {
    if (faults_ <= 1) return damage_;
    return damage_ + " (and " + std::to_string(faults_ - 1) + " more " + (faults_ == 2 ? "fault" : "faults") + ")";
  }

  // Walks the tree breadth first from the root; false with `error` set when the root itself
  // cannot be read.
  bool Run(const Directory& root, std::vector<IsoFile>& files, std::string& error) {
    std::deque<Directory> pending{root};
    bool first = true;
    while (!pending.empty()) {
      const Directory directory = std::move(pending.front());
      pending.pop_front();
      std::string fault;
      if (!Enter(directory, fault)) {
        if (fault.empty()) continue;  // met before
        if (first) {
          error = fault;
          return false;
        }
        Note(std::move(fault));
        continue;
      }
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(SectorsOf(directory.Size) * kSectorBytes));
      std::string cause;
      if (!track_.Read(directory.Sector, bytes, cause)) {
        fault = "damaged file system: cannot read directory " + Shown(directory) + ": " + cause;
        if (first) {
          error = fault;
          return false;
        }
        Note(std::move(fault));
        continue;
      }
      first = false;
      Parse(directory, bytes, files, pending);
    }
    return true;
  }

 private:
  static std::string Shown(const Directory& directory) {
    return text::Shown(directory.Path.size() > 1 ? directory.Path.substr(0, directory.Path.size() - 1) : directory.Path);
  }

  // Whether the directory is to be read: within the track, of a sane size, not met before and
  // not overlapping one met before. False with `fault` empty for one met before (a tree that
  // leads back into itself), with `fault` set for damage.
  bool Enter(const Directory& directory, std::string& fault) {
    const std::string what = "directory " + Shown(directory);
    if (directory.Size > kMaxDirectoryBytes) {
      fault = "damaged file system: " + what + " claims " + std::to_string(directory.Size) + " bytes";
      return false;
    }
    const std::uint64_t sectors = std::max<std::uint64_t>(SectorsOf(directory.Size), 1);
    fault = PastTheEnd(what, directory.Sector, sectors);
    if (!fault.empty()) return false;
    const std::uint64_t end = directory.Sector + sectors;
    // Walked directories by first sector, each with its end: any that starts before this one
    // ends and ends after it starts overlaps it.
    const auto same = walked_.find(directory.Sector);
    if (same != walked_.end()) return false;
    const auto after = walked_.lower_bound(directory.Sector);
    if ((after != walked_.end() && after->first < end) ||
        (after != walked_.begin() && std::prev(after)->second.End > directory.Sector)) {
      const auto& other = after != walked_.end() && after->first < end ? after->second : std::prev(after)->second;
      fault = "damaged file system: " + what + " overlaps directory " + other.Path;
      return false;
    }
    walked_[directory.Sector] = Walked{end, Shown(directory)};
    return true;
  }

  void Parse(const Directory& directory, std::span<const std::uint8_t> bytes, std::vector<IsoFile>& files,
             std::deque<Directory>& pending) {
    bool bad = false;
    bool extended = false;  // the last file record read here has more extents to come
    for (std::size_t sector = 0; sector < bytes.size(); sector += kSectorBytes) {
      std::size_t at = 0;
      while (at < kSectorBytes) {
        const std::size_t base = sector + at;
        const std::size_t length = bytes[base];
        if (length == 0) break;  // the rest of the sector is padding
        if (length < kMinRecord + 1 || length > kSectorBytes - at) {
          bad = true;
          break;  // the rest of this sector cannot be trusted
        }
        at += length;  // a sane length leads to the next record, whatever this one holds
        const std::size_t name_length = bytes[base + 32];
        if (name_length == 0 || kMinRecord + name_length > length) {
          bad = true;
          continue;
        }
        if (++records_ > kMaxRecords) {
          Note("damaged file system: more than " + std::to_string(kMaxRecords) + " directory records");
          return;
        }
        const std::span<const std::uint8_t> record = bytes.subspan(base, length);
        std::string_view stored(reinterpret_cast<const char*>(record.data() + 33), name_length);
        if (name_length == 1 && (stored[0] == '\0' || stored[0] == '\1')) continue;  // "." and ".."
        const std::size_t use_at = kMinRecord + name_length + (name_length % 2 == 0 ? 1 : 0);
        std::string name = use_at < length ? RockRidgeName(record.subspan(use_at)) : std::string();
        if (name.empty()) name = std::string(stored);
        if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
          bad = true;
          continue;
        }
        const std::uint64_t first = std::uint64_t{Le32(record, 2)} + record[1];  // after any extended attributes
        const std::uint64_t data_size = Le32(record, 10);
        const std::uint8_t flags = record[25];
        if (directory.Path.size() + name.size() > kMaxPathBytes) {
          Note("damaged file system: a name in directory " + Shown(directory) + " makes a path longer than " +
               std::to_string(kMaxPathBytes) + " bytes");
          continue;
        }
        const std::string path = directory.Path + name;
        if ((flags & 0x02) != 0) {
          if (first > 0xFFFFFFFFu) {
            Note("damaged file system: directory " + text::Shown(path) + " lies past sector 4294967295");
            continue;
          }
          if (directory.Depth == kMaxDepth) {
            Note("damaged file system: directory " + text::Shown(path) + " lies more than " + std::to_string(kMaxDepth) +
                 " levels deep");
            continue;
          }
          pending.push_back(Directory{path + "/", static_cast<std::uint32_t>(first), data_size, directory.Depth + 1});
          continue;
        }
        // A file of 4 GiB or more is stored in several extents, a record each, all of one name,
        // each but the last marked as not the final one. Those the tools write follow each
        // other on the disc: they read as one; others are marked as not read.
        if (extended && files.back().Path == path) {
          IsoFile& whole = files.back();
          extended = (flags & 0x80) != 0;
          if (whole.Damage.empty() && (whole.Size % kSectorBytes != 0 || first != whole.Sector + whole.Size / kSectorBytes)) {
            whole.Damage = "damaged file system: " + text::Shown(path) + " is stored in extents that do not follow each other";
            Note(whole.Damage);
          }
          whole.Size += data_size;
          if (whole.Damage.empty() && data_size > 0) {
            whole.Damage = PastTheEnd(text::Shown(path), whole.Sector, SectorsOf(whole.Size));
            if (!whole.Damage.empty()) Note(whole.Damage);
          }
          continue;
        }
        extended = (flags & 0x80) != 0;
        IsoFile file{path, IsoKey(name), static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFFu)), data_size, {}};
        if (data_size > 0) file.Damage = PastTheEnd(text::Shown(path), first, SectorsOf(data_size));
        if (!file.Damage.empty()) Note(file.Damage);
        files.push_back(std::move(file));
      }
    }
    if (bad) Note("damaged file system: a damaged record in directory " + Shown(directory));
  }

  struct Walked {
    std::uint64_t End = 0;
    std::string Path;
  };

  const SectorSource& track_;
  const std::uint32_t count_;
  const std::uint32_t volume_sectors_;
  std::map<std::uint64_t, Walked> walked_;  // directories read, by first sector
  std::size_t records_ = 0;
  std::string damage_;
  std::size_t faults_ = 0;
};

}  // namespace

std::string IsoKey(std::string_view stored) {
  const std::size_t semicolon = stored.rfind(';');
  if (semicolon != std::string_view::npos &&
      stored.find_first_not_of("0123456789", semicolon + 1) == std::string_view::npos) {
    stored = stored.substr(0, semicolon);
  }
  if (stored.size() > 1 && stored.back() == '.') stored.remove_suffix(1);
  return text::AsciiLower(stored);
}

std::optional<IsoVolume> ReadIsoVolume(const SectorSource& track, std::string& error) {
  const std::uint32_t count = track.SectorCount();
  std::vector<std::uint8_t> descriptor(kSectorBytes);
  bool found = false;
  for (std::uint32_t sector = kFirstDescriptor; sector < count && sector < kFirstDescriptor + kMaxDescriptors; ++sector) {
    std::string cause;
    if (!track.Read(sector, descriptor, cause)) {
      error = "cannot read the volume descriptor: " + cause;
      return std::nullopt;
    }
    if (std::string_view(reinterpret_cast<const char*>(descriptor.data()) + 1, 5) != "CD001") break;
    if (descriptor[0] == 1) {
      found = true;
      break;
    }
    if (descriptor[0] == 255) break;
  }
  if (!found) {
    error = "no ISO 9660 file system";
    return std::nullopt;
  }
  const std::span<const std::uint8_t> pvd(descriptor);
  const std::uint32_t block_size = Le16(pvd, 128);
  if (block_size != kSectorBytes) {
    error = "logical blocks of " + std::to_string(block_size) + " bytes, not 2048";
    return std::nullopt;
  }
  IsoVolume volume;
  volume.VolumeSectors = Le32(pvd, 80);
  const std::span<const std::uint8_t> root = pvd.subspan(kRootRecordAt, 34);
  if (root[0] < 34 || (root[25] & 0x02) == 0) {
    error = "damaged file system: the root directory's record is damaged";
    return std::nullopt;
  }
  Walk walk(track, volume.VolumeSectors);
  const std::string truncated = "image is truncated: the volume has " + std::to_string(volume.VolumeSectors) +
                                " sectors but the image holds " + std::to_string(count);
  const Directory top{"/", Le32(root, 2) + std::uint32_t{root[1]}, Le32(root, 10), 0};
  if (!walk.Run(top, volume.Files, error)) {
    if (volume.VolumeSectors > count && error.rfind("image is truncated", 0) == 0) error = truncated;
    return std::nullopt;
  }
  // The volume says it is larger than the image: even where every file is whole, say so.
  if (volume.VolumeSectors > count && walk.Damage().empty()) walk.Note(truncated);
  volume.Damage = walk.Damage();
  return volume;
}

}  // namespace mirotel::host
