// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/run_length_pack.h"

#include <algorithm>

namespace mirotel::sample {
namespace {

// Packs 8-bit pixels row by row into run and literal commands that count in pairs of pixels, and
// pads the result to a set size. Each row is coded on its own and closed by an end-of-row command.
// PadRunLength works on a finished stream and only appends.
constexpr std::uint8_t kRun = 0x00;
constexpr std::uint8_t kEndOfRow = 0x80;
constexpr std::uint8_t kLiteral = 0xFF;
constexpr std::uint8_t kNothing = 0x40;  // any command byte other than the three above
constexpr std::size_t kMaxRunPairs = 255;
// The count is stored negated in one byte, and -128 is the lowest it holds.
constexpr std::size_t kMaxLiteralPairs = 128;

}  // namespace

std::vector<std::uint8_t> RunLengthPack(std::span<const std::uint8_t> pixels, std::uint16_t width) {
  std::vector<std::uint8_t> out;
  if (width == 0) return out;
  // Pixels short of a whole row are dropped.
  const std::size_t rows = pixels.size() / width;
  std::vector<std::uint8_t> row;
  for (std::size_t r = 0; r < rows; ++r) {
    row.assign(pixels.begin() + static_cast<std::ptrdiff_t>(r * width),
               pixels.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    if (row.size() % 2) row.push_back(0);
    // Trailing zero pairs are not coded, so an all-zero row is just its end-of-row command.
    std::size_t pairs = row.size() / 2;
    while (pairs > 0 && row[2 * pairs - 2] == 0 && row[2 * pairs - 1] == 0) --pairs;  // left to end of row
    auto same = [&](std::size_t a, std::size_t b) { return row[2 * a] == row[2 * b] && row[2 * a + 1] == row[2 * b + 1]; };
    auto run_at = [&](std::size_t i) {
      std::size_t k = 1;
      while (i + k < pairs && same(i, i + k)) ++k;
      return k;
    };
    std::size_t i = 0;
    while (i < pairs) {
      std::size_t k = run_at(i);
      if (k >= 2) {
        while (k > 0) {
          // A run of 300 pairs becomes two commands, 255 and 45.
          const std::size_t n = std::min(k, kMaxRunPairs);
          out.insert(out.end(), {kRun, static_cast<std::uint8_t>(n), row[2 * i], row[2 * i + 1]});
          i += n;
          k -= n;
        }
        continue;
      }
      std::size_t n = 1;  // a literal string up to the next run of two or more pairs
      while (i + n < pairs && n < kMaxLiteralPairs && run_at(i + n) < 2) ++n;
      out.push_back(kLiteral);
      // Three pairs are stored as 253.
      out.push_back(static_cast<std::uint8_t>(256 - n));  // -n as a signed byte
      out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(2 * i),
                 row.begin() + static_cast<std::ptrdiff_t>(2 * (i + n)));
      i += n;
    }
    out.insert(out.end(), {kEndOfRow, 0, 0, 0});
  }
  return out;
}

// Padding 4 bytes to 7 adds one two-byte filler and a lone kNothing. A stream already too long is
// left unchanged.
bool PadRunLength(std::vector<std::uint8_t>& stream, std::size_t size) {
  if (stream.size() > size) return false;
  while (stream.size() + 2 <= size) stream.insert(stream.end(), {kNothing, 0});
  if (stream.size() < size) stream.push_back(kNothing);
  return true;
}

}  // namespace mirotel::sample
