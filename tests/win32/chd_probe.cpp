// SPDX-License-Identifier: GPL-3.0-or-later
// chd_probe: reads a CHD through the CHD reader of this build, so the Windows build (our own
// LZMA and FLAC decoders, run under Wine) and the native build (liblzma, libFLAC) can be
// compared frame for frame.
//
//   chd_probe CHD OUT   prints the tracks, writes every track's frames (as ReadFrame gives
//                       them) to OUT, then the data track's 2048-byte sectors; exit 1 with the
//                       reader's one line on failure
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "source/chd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chd_probe CHD OUT\n");
    return 2;
  }
  std::string error;
  const auto image = mirotel::host::ChdImage::Open(argv[1], error);
  if (!image) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  for (const auto& track : image->Tracks()) {
    std::printf("track %d %s: %u frames from %u, pregap %u (%u held), %u bytes a frame\n", track.Number,
                track.Type.c_str(), track.Frames, track.FirstFrame, track.Pregap, track.PregapInChd, track.DataBytes);
    std::vector<std::uint8_t> frame(track.DataBytes);
    for (std::uint32_t f = 0; f < track.Frames; ++f) {
      if (!image->ReadFrame(track.FirstFrame + f, frame, error)) {
        std::printf("%s: %s\n", image->Describe().c_str(), error.c_str());
        return 1;
      }
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  }
  const auto source = mirotel::host::OpenChdDataTrack(argv[1], error);
  if (!source) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> sector(mirotel::host::kSectorBytes);
  for (std::uint32_t s = 0; s < source->SectorCount(); ++s) {
    if (!source->Read(s, sector, error)) {
      std::printf("%s: %s\n", source->Describe().c_str(), error.c_str());
      return 1;
    }
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  std::printf("%s: %u sectors of data\n", source->Describe().c_str(), source->SectorCount());
  return out.good() ? 0 : 1;
}
