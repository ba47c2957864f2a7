// SPDX-License-Identifier: GPL-3.0-or-later
// digest_probe: SHA-256 of files through the platform's digest (libcrypto here, CNG on
// Windows), printed as sha256sum prints them, so that the Windows build under Wine and the
// native one can be held against the published vectors and against coreutils.
//
//   digest_probe FILE ...   one line "<64 hex digits>  FILE" each; exit 1 if one cannot be read
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/sha256.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "digest_probe: %s cannot be opened\n", argv[i]);
      status = 1;
      continue;
    }
    mirotel::platform::Sha256 hash;
    // Pieces of an odd length, so that they end anywhere within the digest's 64-byte blocks.
    std::vector<char> buffer(65537);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      hash.Update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())});
    for (std::uint8_t b : hash.Final()) std::printf("%02x", b);
    std::printf("  %s\n", argv[i]);
  }
  return status;
}
