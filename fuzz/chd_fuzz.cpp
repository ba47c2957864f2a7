// SPDX-License-Identifier: GPL-3.0-or-later
// The CHD reader (with our own LZMA and FLAC decoders, as the Windows build reads) on any
// bytes, and those decoders held against liblzma's and libFLAC's.
//
// An input that starts with "MComprHD" is a whole CHD, opened from memory: its tracks must lie
// within its frames, and every hunk (up to kMostHunks of them, spread over the CHD) is read,
// through the frames and through the data track's 2048-byte sectors; a read fails with a cause
// or fills its buffer. The seeds are small CHDs that chdman 0.251 made of a 186-sector .iso:
// lz.chd (its default codecs) and zl.chd (-c cdzl) of the .iso alone; mix.chd of the .iso as
// MODE1/2048 with an audio track (CD FLAC hunks); rawmix.chd of its raw Mode 1 sectors and an
// audio track with its pregap stored (the parity taken out and put back).
//
// An input that starts with 'F' is FLAC frames (16-bit stereo, no header): a byte of the number
// of 588-sample frames (mod 16, plus one), then the frames. Any other input is raw LZMA: two bytes of the output's
// size, then the stream. Where both decoders decode it, they must make the same bytes (and,
// for FLAC, end at the same byte).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source/chd.h"
#include "source/chd_codecs.h"

namespace {

constexpr std::uint64_t kMostHunks = 8;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Chd(const std::uint8_t* data, std::size_t size) {
  using mirotel::host::ChdImage;
  const std::span<const std::uint8_t> bytes(data, size);
  std::string error, cause;
  const auto image = ChdImage::OpenBytes(bytes, "fuzz.chd", error);
  if (!image) {
    Check(!error.empty() && error.find('\n') == std::string::npos);
    return;
  }
  const std::uint64_t frames = image->FrameCount();
  for (const auto& track : image->Tracks()) {
    Check(track.FirstFrame % 4 == 0 && track.Frames <= frames && track.FirstFrame <= frames - track.Frames);
    Check(track.PregapInChd <= track.Frames && track.DataBytes >= 2048 && track.DataBytes <= 2352);
  }
  // One frame of each hunk, spread over the CHD.
  const std::uint64_t step = std::max<std::uint64_t>(1, frames / kMostHunks);
  std::vector<std::uint8_t> frame(2352, 0xA5);
  for (std::uint64_t f = 0; f < frames; f += step) {
    if (!image->ReadFrame(static_cast<std::uint32_t>(f), frame, cause)) Check(!cause.empty());
  }
  Check(!image->ReadFrame(static_cast<std::uint32_t>(frames), frame, cause));
  const auto source = mirotel::host::OpenChdDataTrackBytes(bytes, "fuzz.chd", error);
  if (!source) return;
  const std::uint32_t sectors = source->SectorCount();
  std::vector<std::uint8_t> sector(2 * mirotel::host::kSectorBytes);
  const std::uint64_t sector_step = std::max<std::uint64_t>(1, sectors / kMostHunks);
  for (std::uint64_t s = 0; s + 2 <= sectors; s += sector_step) {
    if (!source->Read(static_cast<std::uint32_t>(s), sector, cause)) Check(!cause.empty());
  }
  Check(!source->Read(sectors, std::span(sector).first(mirotel::host::kSectorBytes), cause));
}

void Lzma(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t out_size = 1 + (data[0] | (std::size_t(data[1]) << 8));
  const std::span<const std::uint8_t> stream(data + 2, size - 2);
  const std::uint32_t dictionary = mirotel::host::chd::LzmaDictionary(static_cast<std::uint32_t>(out_size));
  std::vector<std::uint8_t> own(out_size), library(out_size);
  const bool own_ok = mirotel::host::chd::LzmaDecodeOwn(stream, own, dictionary);
  const bool library_ok = mirotel::host::chd::LzmaDecodeLibrary(stream, library, dictionary);
  if (own_ok && library_ok) Check(own == library);
}

void Flac(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t out_size = (1 + data[1] % 16) * 588 * 4;
  const std::span<const std::uint8_t> frames(data + 2, size - 2);
  std::vector<std::uint8_t> own(out_size), library(out_size);
  std::size_t own_used = 0, library_used = 0;
  const bool own_ok = mirotel::host::chd::FlacDecodeOwn(frames, own, own_used);
  const bool library_ok = mirotel::host::chd::FlacDecodeLibrary(frames, library, library_used);
  if (own_ok) Check(own_used <= frames.size());
  if (own_ok && library_ok) Check(own == library && own_used == library_used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8 && std::memcmp(data, "MComprHD", 8) == 0) Chd(data, size);
  else if (size > 0 && data[0] == 'F') Flac(data, size);
  else Lzma(data, size);
  return 0;
}
