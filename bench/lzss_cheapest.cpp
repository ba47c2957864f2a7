// SPDX-License-Identifier: GPL-3.0-or-later
// lzss_cheapest: LzssPack, the cheapest-parse packer the sample game is made with, on a whole
// file (script/bench weighs it against bench/lzss_greedy).
//
//   lzss_cheapest IN OUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/lzss_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzss_cheapest IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> packed = mirotel::codec::LzssPack(data);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  return out ? 0 : 1;
}
