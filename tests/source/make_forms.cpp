// SPDX-License-Identifier: GPL-3.0-or-later
// Writes every form of disc image the command reads, made from an ISO image, into a folder, and
// lists them one a line ("name<TAB>path"): tests/win32/run opens each with both commands.
//
//   disc_forms GAME.ISO OTHER.ISO FOLDER
//   disc_forms --raw GAME.ISO GAME.BIN     only its raw Mode 1 sectors, written as they are made
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "tests/source/images.h"
#include "tests/source/raw_sectors.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--raw") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ofstream out(argv[3], std::ios::binary);
    std::array<std::uint8_t, mirotel::test::kUserBytes> data;
    for (std::uint32_t lba = 0; in.read(reinterpret_cast<char*>(data.data()), data.size()); ++lba) {
      const auto sector = mirotel::test::EncodeMode1Sector(lba, data);
      out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
    }
    return in.bad() || !out ? 1 : 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: disc_forms GAME.ISO OTHER.ISO FOLDER | disc_forms --raw GAME.ISO GAME.BIN\n");
    return 2;
  }
  try {
    for (const auto& [name, path] : mirotel::test::MakeForms(argv[1], argv[2], argv[3])) {
      std::printf("%s\t%s\n", name.c_str(), path.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "disc_forms: %s\n", e.what());
    return 1;
  }
  return 0;
}
