// SPDX-License-Identifier: GPL-3.0-or-later
// The palette check's count of colours, on palettes of known colour words.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "survey/checks.h"

namespace mirotel::survey {
namespace {

// 256 colour words, word(i) each, as bytes in the given order.
std::vector<std::uint8_t> Palette(const std::function<std::uint16_t(unsigned)>& word, bool intel_order,
                                  std::size_t size = 512) {
  // Zero-filled, so a byte the loop does not reach stays 0. With a size of 511 the loop stops
  // before i = 255, whose second byte would be at offset 511, and that word is left out whole.
  std::vector<std::uint8_t> bytes(size);
  for (unsigned i = 0; i < 256 && 2 * i + 1 < size; ++i) {
    const std::uint16_t w = word(i);
    // The word 0x1234 is stored as 12 34, or as 34 12 in Intel order; the cast keeps the low eight
    // bits.
    bytes[2 * i] = static_cast<std::uint8_t>(intel_order ? w : w >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(intel_order ? w >> 8 : w);
  }
  return bytes;
}

TEST(CheckPalette, CountsEachColourOnce) {
  struct Case {
    const char* Name;
    std::function<std::uint16_t(unsigned)> Word;
    bool Intel;
    std::size_t Size;
    // 0 in two rows whose words do differ: there the check is expected to give no count, not the
    // number of different words.
    unsigned Distinct;
    bool Passed;
  };
  // Rows of 16 and 15 colours hold the passing limit from both sides. In the bit 15 row, words 0
  // and 1 are 0x0000 and 0x8000 and count as one colour, so 256 words make 128.
  const Case cases[] = {
      {"one colour", [](unsigned) { return std::uint16_t{0}; }, false, 512, 1, false},
      {"a ramp of 256", [](unsigned i) { return static_cast<std::uint16_t>(i); }, false, 512, 256, true},
      {"the ramp little-endian", [](unsigned i) { return static_cast<std::uint16_t>(i); }, true, 512, 256, true},
      {"bit 15 is no part of a colour",
       [](unsigned i) { return static_cast<std::uint16_t>((i / 2) | (i % 2 ? 0x8000 : 0)); }, false, 512, 128, true},
      {"each colour twice", [](unsigned i) { return static_cast<std::uint16_t>(i / 2); }, false, 512, 128, true},
      {"the top colour words", [](unsigned i) { return static_cast<std::uint16_t>(0x7FFF - i % 16); }, false, 512, 16, true},
      {"one colour too few", [](unsigned i) { return static_cast<std::uint16_t>(i % 15); }, false, 512, 15, false},
      {"colours far apart", [](unsigned i) { return static_cast<std::uint16_t>(i % 2 ? 0x7FFF : 0); }, false, 512, 0, false},
      {"a byte short", [](unsigned i) { return static_cast<std::uint16_t>(i); }, false, 511, 0, false},
  };
  for (const Case& c : cases) {
    // The same flag goes to the builder and to the check, so both ramps must count 256 whichever
    // way the bytes lie.
    const std::vector<std::uint8_t> bytes = Palette(c.Word, c.Intel, c.Size);
    const PaletteCheck check = CheckPalette(bytes, c.Intel);
    EXPECT_EQ(check.Distinct, c.Distinct) << c.Name;
    EXPECT_EQ(check.Passed, c.Passed) << c.Name;
  }
}

}  // namespace
}  // namespace mirotel::survey
