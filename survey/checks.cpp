// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/checks.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "catalog/reads.h"

namespace mirotel::survey {


// Turns raw bytes into the evidence behind two verdicts, whether they are a colour table and
// whether they are a picture's rows. CheckPalette decodes through PaletteColours, then judges the
// median step and the number of distinct colours; CheckPicture counts equal neighbours and a
// histogram of values. Input too short for its stated shape comes back as a default, failed
// result, except in PaletteColours, which leaves the missing entries 0 and ignores an odd last
// byte. The bytes FC 1F give 0x7C1F big-endian and 0x1FFC in Intel order.
std::array<std::uint16_t, 256> PaletteColours(std::span<const std::uint8_t> bytes, bool intel_order) {
  std::array<std::uint16_t, 256> colours{};
  for (std::size_t i = 0; i < 256 && 2 * i + 1 < bytes.size(); ++i) {
    const std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    colours[i] = static_cast<std::uint16_t>((intel_order ? (a | (b << 8)) : ((a << 8) | b)) & 0x7FFF);
  }
  return colours;
}

PaletteCheck CheckPalette(std::span<const std::uint8_t> bytes, bool intel_order) {
  PaletteCheck c;
  if (bytes.size() < catalog::kPaletteBytes) return c;
  const std::array<std::uint16_t, 256> colours = PaletteColours(bytes, intel_order);
  // Three components of at most 31 differ by 93 at most, so 94 counters take every step without a
  // bounds check.
  std::array<unsigned, 94> steps{};
  for (std::size_t i = 1; i < 256; ++i) ++steps[ColourStep(colours[i], colours[i - 1])];
  for (unsigned seen = 0, s = 0; s < steps.size(); ++s) {
    seen += steps[s];
    // 256 colours have 255 steps between them, and the 128th smallest is the middle one. With 100
    // steps of 0 and 40 of 5, the sum passes 128 at s = 5, the median.
    if (seen >= 128) {
      c.MedianStep = s;
      break;
    }
  }
  if (c.MedianStep > kPaletteStep) return c;  // no palette, whatever its colours
  // One bit for each of the 2^15 colour words: a colour counts where its bit was not yet set.
  std::array<std::uint64_t, (1u << 15) / 64> seen{};
  for (const std::uint16_t colour : colours) {
    // Bit 15 is already cleared, so the word index stays below 512: colour 0x1234 (4660) is bit 52
    // of word 72.
    const std::uint64_t bit = std::uint64_t{1} << (colour % 64);
    std::uint64_t& word = seen[colour / 64];
    c.Distinct += (word & bit) == 0;
    word |= bit;
  }
  c.Passed = c.Distinct >= kPaletteDistinct && c.MedianStep <= kPaletteStep;
  return c;
}

std::string PaletteCheck::Text() const {
  return std::to_string(Distinct) + " colours, median step " + std::to_string(MedianStep);
}

PictureCheck CheckPicture(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                          std::size_t pitch) {
  PictureCheck c;
  // The last row needs no filler behind it: 4 x 3 pixels at pitch 10 take 2 * 10 + 4 = 24 bytes.
  // Requiring two rows and two columns also keeps the divisors below from being zero.
  if (width < 2 || height < 2 || pitch < width || pixels.size() < (height - 1) * pitch + width) return c;
  std::array<std::uint32_t, 256> histogram{};
  std::uint64_t vertical = 0, horizontal = 0;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * pitch;
    const std::uint8_t* above = y ? row - pitch : nullptr;
    for (std::size_t x = 0; x < width; ++x) {
      ++histogram[row[x]];
      if (x) horizontal += row[x] == row[x - 1];
      if (above) vertical += row[x] == above[x];
    }
  }
  const double area = static_cast<double>(width * height);
  // The first row has nothing above it and the first column nothing to its left, so each share is
  // taken of the pairs compared: 8 vertical and 9 horizontal in a 4 x 3 picture.
  c.Vertical = static_cast<double>(vertical) / static_cast<double>(width * (height - 1));
  c.Horizontal = static_cast<double>(horizontal) / static_cast<double>((width - 1) * height);
  c.Commonest = *std::max_element(histogram.begin(), histogram.end()) / area;
  c.Values = static_cast<unsigned>(std::count_if(histogram.begin(), histogram.end(), [](std::uint32_t n) { return n; }));
  // Pictures drawn in flat areas and outlines repeat a pixel downwards and sideways in most
  // places; noise, misread code and misplaced rows do so far less, and a single value
  // everywhere is no picture.
  c.Passed = c.Vertical >= kPictureAgreement && c.Horizontal >= kPictureAgreement && c.Commonest < 0.98 && c.Values >= 2;
  return c;
}

std::string PictureCheck::Text() const {
  char text[160];
  std::snprintf(text, sizeof text, "rows agree %.0f%%, neighbours %.0f%%, %u values, commonest %.0f%%",
                100 * Vertical, 100 * Horizontal, Values, 100 * Commonest);
  return text;
}

}  // namespace mirotel::survey
