// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny game for the host's tests: the files, and the positions that the fixture module's
// catalogue (fixture_module.cpp) gives for them. Six entries in two folders:
//   1 一/plain       unpacked 8x4, five rows stored (the top four are the picture)
//   2 一/tiles       unpacked tiled 16x8, two 8x8 cells by a two-word map
//   3 一/strips      direct-colour 8x2 from two strips of 4x2, right one first
//   4 一/read/er?    8x4 opened by the module's reader, lying on 5 at (2, 1)
//   5 二/三/背景     unpacked 16x8, the backdrop of 4
//   6 二/三/extra    unpacked 8x4 from extra.bin, which a test may leave out or cut short
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fixture {

inline constexpr char kPicFile[] = "pic.bin";       // palette at 0, 8x5 pixels at 0x200
inline constexpr char kCellsFile[] = "cells.bin";   // two 8x8 cells at 0
inline constexpr char kMapFile[] = "map.bin";       // map at 0 (two words), palette at 0x10
inline constexpr char kStripsFile[] = "strips.bin"; // 16 colour words at 2
inline constexpr char kBackFile[] = "back.bin";     // palette at 0, 16x8 pixels at 0x200
inline constexpr char kExtraFile[] = "extra.bin";   // palette at 0, 8x4 pixels at 0x200
inline constexpr std::uint32_t kExtraSize = 0x200 + 32;

// Colour word i of a palette (distinct, 15 bits).
inline std::uint16_t PaletteWord(int salt, int i) { return static_cast<std::uint16_t>((i * 0x0123 + salt * 0x0421) & 0x7FFF); }
// Pixel (x, y) of pic.bin's stored rows (y up to 4), back.bin's and extra.bin's.
inline std::uint8_t PicPixel(int x, int y) { return static_cast<std::uint8_t>(x == 0 && y == 1 ? 0 : 1 + y * 8 + x); }
inline std::uint8_t BackPixel(int x, int y) { return static_cast<std::uint8_t>(100 + (x + 2 * y) % 9); }
inline std::uint8_t CellByte(int cell, int k) { return static_cast<std::uint8_t>(cell == 0 ? 0x40 + k : 0x80 + k); }
inline std::uint16_t StripWord(int k) { return static_cast<std::uint16_t>(0x0421 * (k % 32) ^ (k << 10)); }

inline void PutPalette(std::vector<std::uint8_t>& file, std::size_t at, int salt) {
  for (int i = 0; i < 256; ++i) {
    file[at + 2 * i] = static_cast<std::uint8_t>(PaletteWord(salt, i) >> 8);
    file[at + 2 * i + 1] = static_cast<std::uint8_t>(PaletteWord(salt, i));
  }
}

inline void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Writes the game; extra.bin is written with `extra_size` bytes (0: left out).
inline void WriteGame(const std::filesystem::path& dir, std::uint32_t extra_size = kExtraSize) {
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> pic(0x200 + 40);
  PutPalette(pic, 0, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) pic[0x200 + y * 8 + x] = PicPixel(x, y);
  Write(dir / kPicFile, pic);

  std::vector<std::uint8_t> cells(128);
  for (int k = 0; k < 64; ++k) {
    cells[k] = CellByte(0, k);
    cells[64 + k] = CellByte(1, k);
  }
  Write(dir / kCellsFile, cells);

  std::vector<std::uint8_t> map(0x10 + 0x200);
  map[0] = 0x00, map[1] = 0x02, map[2] = 0x00, map[3] = 0x00;  // cell 1 (word 2), then cell 0
  PutPalette(map, 0x10, 2);
  Write(dir / kMapFile, map);

  std::vector<std::uint8_t> strips(2 + 32);
  for (int k = 0; k < 16; ++k) {
    strips[2 + 2 * k] = static_cast<std::uint8_t>(StripWord(k) >> 8);
    strips[2 + 2 * k + 1] = static_cast<std::uint8_t>(StripWord(k));
  }
  Write(dir / kStripsFile, strips);

  std::vector<std::uint8_t> back(0x200 + 128);
  PutPalette(back, 0, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) back[0x200 + y * 16 + x] = BackPixel(x, y);
  Write(dir / kBackFile, back);

  if (extra_size > 0) {
    std::vector<std::uint8_t> extra(kExtraSize);
    PutPalette(extra, 0, 4);
    for (int k = 0; k < 32; ++k) extra[0x200 + k] = static_cast<std::uint8_t>(200 + k);
    extra.resize(extra_size);
    Write(dir / kExtraFile, extra);
  }
}

}  // namespace fixture
