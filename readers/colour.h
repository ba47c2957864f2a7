// SPDX-License-Identifier: GPL-3.0-or-later
// The game's 15-bit colour words: blue in bits 10-14, green in 5-9, red in 0-4, bit 15 unused.
#pragma once

#include <cstdint>

namespace mirotel::readers {

// A 5-bit channel scaled to 8 bits as v * 255 / 31, the remainder dropped (no rounding).
constexpr std::uint8_t ScaleChannel(unsigned v) { return static_cast<std::uint8_t>((v & 31u) * 255u / 31u); }

struct Pixel24 {
  std::uint8_t Blue;
  std::uint8_t Green;
  std::uint8_t Red;
};

constexpr Pixel24 ExpandColour(std::uint16_t word) {
  return {ScaleChannel(word >> 10), ScaleChannel(word >> 5), ScaleChannel(word)};
}

// The word stored in two bytes: big-endian (first byte high), or little-endian where the
// entry's IntelOrder bit says so and the reader honours it.
constexpr std::uint16_t ReadColourWord(const std::uint8_t* bytes, bool little_endian) {
  return little_endian ? static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8)
                       : static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// A 24-bit pixel at p: blue, green, red in this order. Nothing else is touched.
inline void StorePixel(std::uint8_t* p, Pixel24 colour) {
  p[0] = colour.Blue;
  p[1] = colour.Green;
  p[2] = colour.Red;
}

}  // namespace mirotel::readers
