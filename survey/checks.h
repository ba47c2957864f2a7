// SPDX-License-Identifier: GPL-3.0-or-later
// Checks that tell data the catalogue describes from other bytes: a colour table, and the
// rows of a picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "text/format.h"

namespace mirotel::survey {

// 256 colour words: at least kPaletteDistinct different colours (not a stretch of one
// repeated value), and colours that change by small steps from one entry to the next, as
// the ramps of a picture's palette do: the median step (the sum of the three 5-bit
// components' differences, bit 15 ignored as the colour expansion ignores it) is at most
// kPaletteStep. Noise and other data step by about 32.
struct PaletteCheck {
  bool Passed = false;
  unsigned Distinct = 0;    // different colours
  unsigned MedianStep = 0;  // 0 to 93
  std::string Text() const;
};
inline constexpr unsigned kPaletteDistinct = 16;
inline constexpr unsigned kPaletteStep = 12;
PaletteCheck CheckPalette(std::span<const std::uint8_t> bytes, bool intel_order);

// The 256 colour words of a palette (bit 15 cleared), big-endian unless `intel_order`.
std::array<std::uint16_t, 256> PaletteColours(std::span<const std::uint8_t> bytes, bool intel_order);
// How far apart two colour words are: the sum of their three 5-bit components' differences
// (0 to 93).
constexpr unsigned ColourStep(std::uint16_t a, std::uint16_t b) {
  unsigned step = 0;
  for (int shift = 0; shift < 15; shift += 5) {
    const int x = (a >> shift) & 31, y = (b >> shift) & 31;
    step += static_cast<unsigned>(x > y ? x - y : y - x);
  }
  return step;
}

// How much a Width x Height picture of one byte per pixel, `pitch` bytes a row, looks like
// a picture: neighbouring pixels agree far more often than in noise or misread data.
struct PictureCheck {
  bool Passed = false;
  double Vertical = 0;    // share of pixels equal to the one above
  double Horizontal = 0;  // share of pixels equal to the one to the left
  double Commonest = 0;   // share of the commonest value (a flat area is no picture)
  unsigned Values = 0;    // different values
  double Score() const { return Vertical + Horizontal; }
  std::string Text() const;
};
PictureCheck CheckPicture(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                          std::size_t pitch);
inline constexpr double kPictureAgreement = 0.5;
// Where a search tries many places, a stricter share, and a flat stretch counts: the part of
// a picture that every candidate place must cover may be its background.
inline constexpr double kSearchAgreement = 0.6;
inline bool LooksLikeRows(const PictureCheck& c) {
  return c.Vertical >= kSearchAgreement && c.Horizontal >= kSearchAgreement;
}
inline PictureCheck CheckPicture(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height) {
  return CheckPicture(pixels, width, height, width);
}

using text::Hex;

}  // namespace mirotel::survey
