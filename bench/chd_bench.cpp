// SPDX-License-Identifier: GPL-3.0-or-later
// chd_bench: the CHD reader's speed on a CD image against reading its source file.
//
//   chd_bench CHD SOURCE [RUNS]
// Opens CHD and reads its whole data track (2048-byte sectors, 16 a read, as the ISO 9660 reader
// asks for them), and reads SOURCE (the .iso or .bin it was made from) in as many bytes a read;
// the best of RUNS (default 5) of each. Prints both rates and the ratio of the times. The
// source's file is read from the page cache after its first run, as the CHD's is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "source/chd.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: chd_bench CHD SOURCE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  double best_chd = 1e9, best_source = 1e9;
  std::uint64_t user_bytes = 0, source_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const auto track = mirotel::host::OpenChdDataTrack(argv[1], error);
    if (!track) {
      std::fprintf(stderr, "chd_bench: %s\n", error.c_str());
      return 1;
    }
    std::vector<std::uint8_t> buffer(16 * mirotel::host::kSectorBytes);
    for (std::uint32_t s = 0; s < track->SectorCount(); s += 16) {
      const std::uint32_t n = std::min<std::uint32_t>(16, track->SectorCount() - s);
      if (!track->Read(s, std::span(buffer).first(std::size_t(n) * mirotel::host::kSectorBytes), error)) {
        std::fprintf(stderr, "chd_bench: %s: %s\n", track->Describe().c_str(), error.c_str());
        return 1;
      }
    }
    best_chd = std::min(best_chd, Seconds(start));
    user_bytes = std::uint64_t(track->SectorCount()) * mirotel::host::kSectorBytes;

    const auto source_start = std::chrono::steady_clock::now();
    std::ifstream source(argv[2], std::ios::binary);
    std::vector<char> chunk(16 * 2352);
    source_bytes = 0;
    while (source.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || source.gcount() > 0)
      source_bytes += static_cast<std::uint64_t>(source.gcount());
    best_source = std::min(best_source, Seconds(source_start));
  }
  std::printf("  CHD data track: %llu bytes in %.4f s (%.0f MB/s of user data)\n",
              static_cast<unsigned long long>(user_bytes), best_chd, user_bytes / best_chd / 1e6);
  std::printf("  its source:     %llu bytes in %.4f s (%.0f MB/s)\n", static_cast<unsigned long long>(source_bytes),
              best_source, source_bytes / best_source / 1e6);
  std::printf("  CHD / source:   %.1fx the time\n", best_chd / best_source);
  return 0;
}
