// SPDX-License-Identifier: GPL-3.0-or-later
#include "source/disc_sectors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirotel::host {
namespace {

// Turns an image, on disk or in memory, into a run of numbered data sectors with sync, headers and
// subchannel stripped off. FindDataTrack probes candidate starts and sector kinds through
// HoldsVolume, and the layout it returns is what OpenTrack needs to build a TrackSource. Each
// TrackSource read then maps sector numbers to byte offsets, fetches them through ImageBytes and
// copies out the user data. Failures travel upward as false or null with a text in the caller's
// string. The reading objects change nothing after construction, and file reads carry their own
// offset, so no file position is shared between callers.
constexpr std::uint32_t kVolumeDescriptorSector = 16;
constexpr std::uint32_t kSectorsAtOnce = 32;  // 75 KB of raw sectors per file read, a buffer the heap keeps
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// An image file held open, read at offsets. What differs by platform is how a file is closed
// and read.
#ifdef _WIN32
using FileHandle = HANDLE;
void CloseFile(HANDLE handle) { CloseHandle(handle); }
// Up to `wanted` bytes at `at` into `to`: how many were read, 0 at the file's end or on an error
// (with `why` saying more where the system does).
std::size_t ReadSome(HANDLE handle, std::uint64_t at, std::uint8_t* to, std::size_t wanted, std::string& why) {
  // The offset goes in as two 32-bit halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and
  // OffsetHigh 1.
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(at);
  place.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  why.clear();
  // The length parameter is 32 bits wide, so a request is cut to 1 GiB; an uncut 4 GiB would
  // become 0 and look like the file's end. FileBytes::ReadAt loops for the remainder.
  if (!ReadFile(handle, to, static_cast<DWORD>(std::min<std::size_t>(wanted, 1u << 30)), &got, &place)) return 0;
  return got;
}
#else
using FileHandle = int;
void CloseFile(int descriptor) { ::close(descriptor); }
std::size_t ReadSome(int descriptor, std::uint64_t at, std::uint8_t* to, std::size_t wanted, std::string& why) {
  why.clear();
  for (;;) {
    const ssize_t got = ::pread(descriptor, to, wanted, static_cast<off_t>(at));
    // A signal that interrupts the call before any data arrives is no read error, so the same read
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) why = std::string(": ") + std::strerror(errno);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
}
#endif

// Owns the open handle and closes it on destruction. The size is the one taken at opening, and
// every range check uses it.
class FileBytes final : public ImageBytes {
 public:
  FileBytes(FileHandle file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileBytes() override { CloseFile(file_); }
  // A copy would close the same handle a second time, so copying is ruled out.
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> destination, std::string& cause) const override {
    // Comparing against what is left avoids the sum offset + size, which could wrap around. With a
    // size of 100, offset 90 and 20 bytes wanted, 20 > 10 fails; an empty read at exactly 100
    // passes.
    if (offset > size_ || destination.size() > size_ - offset) {
      cause = "the image file ends at byte " + std::to_string(size_);
      return false;
    }
    std::size_t done = 0;
    while (done < destination.size()) {
      const std::uint64_t at = offset + done;
      std::string why;
      const std::size_t got = ReadSome(file_, at, destination.data() + done, destination.size() - done, why);
      // The range was checked against the size at opening, so getting nothing here means an error
      // or a file that has shrunk since. Stopping also keeps the loop from spinning without
      // progress.
      if (got == 0) {
        cause = "read error at byte " + std::to_string(at) + " of the image file" + why;
        return false;
      }
      done += got;
    }
    return true;
  }

 private:
  FileHandle file_;
  std::uint64_t size_;
};

class MemoryBytes final : public ImageBytes {
 public:
  explicit MemoryBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> destination, std::string& cause) const override {
    if (offset > bytes_.size() || destination.size() > bytes_.size() - offset) {
      cause = "the image file ends at byte " + std::to_string(bytes_.size());
      return false;
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), destination.size(), destination.begin());
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Where the user data of one raw sector starts, by its header: 16 for Mode 1, 24 for Mode 2
// Form 1. A sector without sync bytes (damaged, or a gap written as zeros) is taken in the
// track's own mode.
bool DataOffset(std::span<const std::uint8_t> raw, std::uint32_t track_mode, std::uint32_t sector, std::size_t& offset,
                std::string& cause) {
  std::uint32_t mode = track_mode;
  // The sync pattern takes bytes 0 to 11 and the header bytes 12 to 15, the last of which is the
  // mode. Without sync, byte 15 can't be relied on and the track's mode stands.
  if (std::equal(kSync.begin(), kSync.end(), raw.begin())) mode = raw[15];
  if (mode == 1) {
    offset = 16;
    return true;
  }
  if (mode == 2) {
    // Byte 18 is the submode in the Mode 2 subheader, and bit 0x20 marks Form 2, whose payload
    // isn't laid out as 2048 data bytes.
    if ((raw[18] & 0x20) != 0) {
      cause = "sector " + std::to_string(sector) + " is a Mode 2 Form 2 sector, not data";
      return false;
    }
    offset = 24;
    return true;
  }
  cause = "sector " + std::to_string(sector) + " is of mode " + std::to_string(mode) + ", not data";
  return false;
}

class TrackSource final : public SectorSource {
 public:
  TrackSource(std::shared_ptr<const ImageBytes> bytes, TrackLayout layout, std::string description)
      : bytes_(std::move(bytes)), layout_(layout), description_(std::move(description)) {
    const std::uint64_t size = bytes_->Size();
    // A partial sector at the end is dropped: 47140 bytes of 2352-byte sectors give 20, with 100
    // bytes left over. A start at or past the end gives 0 instead of wrapping below zero.
    const std::uint64_t whole = size > layout_.FirstByte ? (size - layout_.FirstByte) / SectorBytesOf(layout_.Kind) : 0;
    count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, 0xFFFFFFFFu));
    if (layout_.Kind == SectorKind::kRaw || layout_.Kind == SectorKind::kRawSub) {
      // The track's mode, for sectors whose header is gone: that of its volume descriptor.
      std::array<std::uint8_t, 16> head{};
      std::string cause;
      // Only 16 bytes are needed, sync plus header. If the sector is absent, unreadable or without
      // sync, the mode stays 1 and opening still succeeds; errors show up in later reads.
      if (count_ > kVolumeDescriptorSector &&
          bytes_->ReadAt(layout_.FirstByte + std::uint64_t{kVolumeDescriptorSector} * SectorBytesOf(layout_.Kind), head,
                         cause) &&
          std::equal(kSync.begin(), kSync.end(), head.begin()) && head[15] == 2) {
        mode_ = 2;
      }
    }
  }

  std::uint32_t SectorCount() const override { return count_; }
  std::string Describe() const override { return description_; }

  bool Read(std::uint32_t first, std::span<std::uint8_t> destination, std::string& cause) const override {
    const std::uint64_t sectors = destination.size() / kSectorBytes;
    if (destination.size() % kSectorBytes != 0) {
      cause = "a read of " + std::to_string(destination.size()) + " bytes is not of whole sectors";
      return false;
    }
    // Once this passes, no sector number below can exceed the 32-bit count. An empty read at the
    // very end of the track is allowed.
    if (first > count_ || sectors > count_ - first) {
      // Names the last sector asked for: 5 sectors from 10 on a 12-sector track report sector 14.
      // An empty read names its first sector.
      cause = "sector " + std::to_string(std::uint64_t{first} + sectors - (sectors > 0 ? 1 : 0)) +
              " is past the end of the track (" + std::to_string(count_) + " sectors)";
      return false;
    }
    const std::uint64_t stride = SectorBytesOf(layout_.Kind);
    if (layout_.Kind == SectorKind::kCooked) {
      return bytes_->ReadAt(layout_.FirstByte + std::uint64_t{first} * stride, destination, cause);
    }
    // Sized for the largest batch, so a short read allocates less than 32 sectors. It is local to
    // the call, which lets concurrent reads run without a lock.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(sectors, kSectorsAtOnce) * stride));
    std::uint64_t done = 0;
    while (done < sectors) {
      const std::uint64_t batch = std::min<std::uint64_t>(sectors - done, kSectorsAtOnce);
      const std::span<std::uint8_t> raw(buffer.data(), static_cast<std::size_t>(batch * stride));
      // The sum is 64-bit because `done` is. For raw sectors with first 100 and done 32, the batch
      // starts 132 * 2352 = 310464 bytes into the track.
      if (!bytes_->ReadAt(layout_.FirstByte + (first + done) * stride, raw, cause)) return false;
      for (std::uint64_t i = 0; i < batch; ++i) {
        const std::span<const std::uint8_t> sector = raw.subspan(static_cast<std::size_t>(i * stride), static_cast<std::size_t>(stride));
        std::size_t offset = 8;  // a 2336-byte Mode 2 sector: subheader, then the data
        if (layout_.Kind != SectorKind::kMode2 &&
            !DataOffset(sector, mode_, static_cast<std::uint32_t>(first + done + i), offset, cause)) {
          // Sectors before the refused one have already been copied, so after a failure the
          // destination may be partly filled.
          return false;
        }
        std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(offset), kSectorBytes,
                    destination.begin() + static_cast<std::ptrdiff_t>((done + i) * kSectorBytes));
      }
      done += batch;
    }
    return true;
  }

 private:
  std::shared_ptr<const ImageBytes> bytes_;
  TrackLayout layout_;
  std::string description_;
  std::uint32_t count_ = 0;
  std::uint32_t mode_ = 1;
};

}  // namespace

std::shared_ptr<const ImageBytes> OpenImageFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    error = "no such file";
    return nullptr;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "not a regular file";
    return nullptr;
  }
#ifdef _WIN32
  const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + std::system_category().message(static_cast<int>(GetLastError()));
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    error = "cannot read its size: " + std::system_category().message(static_cast<int>(GetLastError()));
    CloseHandle(handle);
    return nullptr;
  }
  return std::make_shared<FileBytes>(handle, static_cast<std::uint64_t>(size.QuadPart));
#else
  int descriptor = -1;
  do {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the path's place since the check
    // above; it doesn't change reads of a regular file.
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat info{};
  if (::fstat(descriptor, &info) != 0) {
    // The message is built before close, which may overwrite errno.
    error = std::string("cannot read its size: ") + std::strerror(errno);
    ::close(descriptor);
    return nullptr;
  }
  // Checks the descriptor itself, since the path may have come to name something else between the
  // status call and the open.
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    ::close(descriptor);
    return nullptr;
  }
  return std::make_shared<FileBytes>(descriptor, static_cast<std::uint64_t>(info.st_size));
#endif
}

std::shared_ptr<const ImageBytes> ImageInMemory(std::vector<std::uint8_t> bytes) {
  return std::make_shared<MemoryBytes>(std::move(bytes));
}

std::uint32_t SectorBytesOf(SectorKind kind) {
  switch (kind) {
    case SectorKind::kCooked: return 2048;
    case SectorKind::kRaw: return 2352;
    case SectorKind::kRawSub: return 2448;
    case SectorKind::kMode2: return 2336;
  }
  // Reached only by a value outside the enumerators. It must not be zero, as TrackSource divides
  // by this result.
  return 2048;
}

std::string_view KindName(SectorKind kind) {
  switch (kind) {
    case SectorKind::kCooked: return "2048-byte sectors";
    case SectorKind::kRaw: return "raw 2352-byte sectors";
    case SectorKind::kRawSub: return "raw 2448-byte sectors with subchannel";
    case SectorKind::kMode2: return "2336-byte Mode 2 sectors";
  }
  return "sectors";
}

std::unique_ptr<SectorSource> OpenTrack(std::shared_ptr<const ImageBytes> bytes, TrackLayout layout, std::string description) {
  return std::make_unique<TrackSource>(std::move(bytes), layout, std::move(description));
}

bool HoldsVolume(const ImageBytes& bytes, const TrackLayout& layout) {
  const std::uint64_t stride = SectorBytesOf(layout.Kind);
  const std::uint64_t at = layout.FirstByte + std::uint64_t{kVolumeDescriptorSector} * stride;
  // Large enough for the longest sector kind, 2448 bytes; shorter kinds fill only the front.
  std::array<std::uint8_t, 2448> sector{};
  std::string cause;
  if (at > bytes.Size() || bytes.Size() - at < stride ||
      !bytes.ReadAt(at, std::span<std::uint8_t>(sector.data(), static_cast<std::size_t>(stride)), cause)) {
    return false;
  }
  std::size_t data = 0;
  if (layout.Kind == SectorKind::kMode2) {
    data = 8;
  } else if (layout.Kind != SectorKind::kCooked) {
    // Sync is required here, unlike in DataOffset, because its presence is the evidence that tells
    // raw sectors from other kinds.
    if (!std::equal(kSync.begin(), kSync.end(), sector.begin())) return false;
    if (sector[15] == 1) {
      data = 16;
    } else if (sector[15] == 2) {
      data = 24;
    } else {
      return false;
    }
  }
  // Skips the descriptor's type byte. From file start, the text is sought at 16 * 2048 + 1 = 32769
  // for cooked sectors and at 16 * 2352 + 16 + 1 = 37649 for raw Mode 1.
  return std::memcmp(sector.data() + data + 1, "CD001", 5) == 0;
}

std::optional<TrackLayout> FindDataTrack(const ImageBytes& bytes, std::uint64_t first_sector, std::optional<SectorKind> declared) {
  std::vector<SectorKind> kinds;
  if (declared) kinds.push_back(*declared);
  for (SectorKind kind : {SectorKind::kRaw, SectorKind::kCooked, SectorKind::kRawSub, SectorKind::kMode2}) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  std::vector<std::uint64_t> starts{first_sector};
  for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{150}}) {
    if (std::find(starts.begin(), starts.end(), start) == starts.end()) starts.push_back(start);
  }
  // Every kind is tried at one start before the next start, so the caller's position outranks the
  // fallbacks, and the declared kind leads at each.
  for (std::uint64_t start : starts) {
    // Keeps the multiplications by sector size well within 64 bits. Only this start is skipped; 0
    // and 150 still get their turn.
    if (start > (std::uint64_t{1} << 32)) continue;
    for (SectorKind kind : kinds) {
      // The start counts sectors, so its byte depends on the kind: 150 is byte 307200 for cooked
      // sectors and 352800 for raw.
      const TrackLayout layout{kind, start * SectorBytesOf(kind)};
      if (HoldsVolume(bytes, layout)) return layout;
    }
  }
  return std::nullopt;
}

}  // namespace mirotel::host
