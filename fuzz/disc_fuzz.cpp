// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images and their control files from fuzzed bytes: the ISO 9660 reader over each kind of
// sector, the sniffing of whole image files, and the parsers of cue sheets, CloneCD and Alcohol
// control files and playlists. Stops on any memory or undefined-behaviour fault, on a file
// listed whole whose extent lies outside the track, and on a listed file that cannot be read
// back by its name.
//
// Input: one byte that says what the rest is, then its bytes.
//   0-3  sectors from the volume descriptor on (the 16 before it are zeros), as 2048-byte
//        sectors, wrapped as raw Mode 1, raw Mode 2 Form 1, or raw with subchannel;
//   4    a whole image file, as it would lie on disk;
//   5    a cue sheet; 6 a CloneCD control file; 7 an Alcohol media descriptor; 8 a playlist.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "source/cue_sheet.h"
#include "source/disc_control.h"
#include "source/disc_image.h"
#include "source/disc_sectors.h"
#include "source/iso9660.h"

namespace {

using namespace mirotel::host;

constexpr std::size_t kSector = 2048;
constexpr std::size_t kMaxFilesRead = 64;
constexpr std::uint64_t kMaxBytesRead = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The sectors wrapped as `kind` lays them out; the header's mode and Form bits from the data
// itself, so that the fuzzer reaches every header the reader looks at.
std::vector<std::uint8_t> Wrap(const std::vector<std::uint8_t>& cooked, int kind) {
  if (kind == 0) return cooked;
  const std::size_t stride = kind == 3 ? 2448 : 2352;
  std::vector<std::uint8_t> raw;
  for (std::size_t at = 0; at + kSector <= cooked.size(); at += kSector) {
    std::vector<std::uint8_t> sector(stride, 0);
    for (std::size_t i = 1; i < 11; ++i) sector[i] = 0xFF;
    // A sector of all 0x5A bytes loses its sync: the reader must take it in the track's mode.
    if (cooked[at] == 0x5A && cooked[at + 1] == 0x5A) sector[1] = 0;
    const bool mode2 = kind == 2;
    sector[15] = mode2 ? 2 : 1;
    if (mode2) sector[18] = sector[22] = static_cast<std::uint8_t>(cooked[at + kSector - 1] & 0x28);
    std::copy_n(cooked.begin() + static_cast<std::ptrdiff_t>(at), kSector, sector.begin() + (mode2 ? 24 : 16));
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  return raw;
}

void ReadVolume(std::vector<std::uint8_t> bytes) {
  const auto image = ImageInMemory(std::move(bytes));
  const auto layout = FindDataTrack(*image, 0, std::nullopt);
  if (!layout) return;
  const auto track = OpenTrack(image, *layout, "fuzzed");
  std::string error;
  const auto volume = ReadIsoVolume(*track, error);
  if (!volume) return;
  std::uint64_t read = 0;
  std::size_t files = 0;
  for (const IsoFile& file : volume->Files) {
    if (!file.Damage.empty()) continue;
    Check(file.Size == 0 || std::uint64_t{file.Sector} + (file.Size + kSector - 1) / kSector <= track->SectorCount());
    if (files++ == kMaxFilesRead || read > kMaxBytesRead) break;
    const std::uint64_t size = std::min<std::uint64_t>(file.Size, 3 * kSector + 5);
    std::vector<std::uint8_t> out(static_cast<std::size_t>((size + kSector - 1) / kSector * kSector));
    track->Read(file.Sector, out, error);
    read += out.size();
  }
}

void ReadThroughSource(std::vector<std::uint8_t> bytes) {
  std::string error;
  const auto copy = bytes;
  const auto source = OpenDiscImageBytes(std::move(bytes), error);
  if (!source) return;
  // Every name the volume lists is found by its key, and reads within its size.
  const auto image = ImageInMemory(copy);
  const auto layout = FindDataTrack(*image, 0, std::nullopt);
  Check(layout.has_value());
  const auto track = OpenTrack(image, *layout, "fuzzed");
  const auto volume = ReadIsoVolume(*track, error);
  Check(volume.has_value());
  std::size_t files = 0;
  for (const IsoFile& file : volume->Files) {
    if (files++ == kMaxFilesRead) break;
    std::string cause;
    const auto size = source->FileSize(file.Key, cause);
    Check(size.has_value() || source->IsAmbiguous(file.Key) || file.Key.find_first_of("/\\") != std::string::npos);
    if (!size) continue;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(*size, 5000)));
    source->Read(file.Key, *size - out.size(), out, cause);
  }
  source->Damage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (4u << 20)) return 0;
  const int what = data[0] % 9;
  const std::vector<std::uint8_t> rest(data + 1, data + size);
  const std::string text(rest.begin(), rest.end());
  std::string error;
  switch (what) {
    case 0:
    case 1:
    case 2:
    case 3: {
      std::vector<std::uint8_t> cooked(16 * kSector, 0);
      cooked.insert(cooked.end(), rest.begin(), rest.end());
      cooked.resize(cooked.size() / kSector * kSector);
      ReadVolume(Wrap(cooked, what));
      if (what == 0) ReadThroughSource(std::move(cooked));
      break;
    }
    case 4: ReadThroughSource(rest); break;
    case 5: ParseCueSheet(text, error); break;
    case 6: ParseCloneCd(text, error); break;
    case 7: ParseMediaDescriptor(rest, error); break;
    case 8: ParsePlaylist(text, error); break;
  }
  return 0;
}
