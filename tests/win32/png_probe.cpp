// SPDX-License-Identifier: GPL-3.0-or-later
// png_probe: writes a table of pictures of every bit depth through the command's PNG writer,
// so the Windows build (the imaging component, run under Wine) and the native build (our own
// writer over zlib) can be compared by what their files decode to (tests/package/png_pixels.py).
//
//   png_probe DIR      writes DIR/<case>.png for each case; exit 1 if any cannot be written
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/output.h"

namespace {

struct Case {
  const char* Name;
  unsigned PixelFormat;  // 0: 4-bit, 1 and 2: 8-bit, 3: 24-bit
  std::uint32_t Width;
  std::uint32_t Height;
  std::uint32_t Seed;
};

// Odd widths leave spare nibbles and bytes at row ends; one-pixel sides and a wide row check
// the edges; every case has its own colour table and pixels.
constexpr Case kCases[] = {
    {"4bit-8x8", 0, 8, 8, 1},      {"4bit-odd-13x7", 0, 13, 7, 2},  {"4bit-1x1", 0, 1, 1, 3},
    {"4bit-wide-333x2", 0, 333, 2, 4}, {"8bit-16x16", 2, 16, 16, 5},  {"8bit-odd-7x5", 2, 7, 5, 6},
    {"8bit-1x300", 1, 1, 300, 7},  {"8bit-320x224", 2, 320, 224, 8}, {"24bit-5x3", 3, 5, 3, 9},
    {"24bit-1x1", 3, 1, 1, 10},    {"24bit-641x9", 3, 641, 9, 11},
};

std::uint32_t Next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

mirotel::host::Picture Make(const Case& c) {
  using namespace mirotel::host;
  Picture picture;
  picture.Layout = *mirotel::readers::LayoutFor(c.PixelFormat, static_cast<std::uint16_t>(c.Width),
                                                static_cast<std::uint16_t>(c.Height));
  picture.Block.assign(picture.Layout.Size, 0);
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(picture.Block.data(), kInfoHeaderSize), picture.Layout);
  std::uint32_t state = c.Seed;
  for (std::uint64_t i = kInfoHeaderSize; i < picture.Layout.PixelOffset; ++i)
    picture.Block[i] = (i % 4 == 3) ? 0 : static_cast<std::uint8_t>(Next(state));
  // Pixels only: the padding at each row's end stays zero, as the readers leave it.
  const std::uint64_t used = (std::uint64_t{c.Width} * picture.Layout.BitsPerPixel + 7) / 8;
  for (std::uint32_t y = 0; y < c.Height; ++y) {
    std::uint8_t* row = picture.Block.data() + picture.Layout.PixelOffset + std::uint64_t{y} * picture.Layout.Stride;
    for (std::uint64_t x = 0; x < used; ++x) row[x] = static_cast<std::uint8_t>(Next(state));
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_probe DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  int failed = 0;
  for (const Case& c : kCases) {
    std::string error;
    std::vector<std::uint8_t> file;
    if (!mirotel::host::EncodePicture(Make(c), mirotel::host::ImageFormat::Png, file, error)) {
      std::fprintf(stderr, "png_probe: %s: %s\n", c.Name, error.c_str());
      failed = 1;
      continue;
    }
    std::ofstream out(dir / (std::string(c.Name) + ".png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "png_probe: %s: cannot be written\n", c.Name);
      failed = 1;
    }
  }
  return failed;
}
