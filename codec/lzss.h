// SPDX-License-Identifier: GPL-3.0-or-later
// LZSS with an output skip: a 4096-byte window, references of 3 to 18 bytes at absolute
// window positions, one flag byte per eight items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirotel::codec {

inline constexpr std::size_t kLzssWindowSize = 4096;
inline constexpr std::size_t kLzssMinMatch = 3;
inline constexpr std::size_t kLzssMaxMatch = 18;
inline constexpr std::size_t kLzssFirstWritePosition = 0xFEE;

// Each flag byte leads up to kLzssItemsPerFlagByte items, from its lowest bit on: a set bit
// is a literal byte, a clear one a reference.
inline constexpr unsigned kLzssItemsPerFlagByte = 8;
// A reference's two bytes: the low eight bits of its window position; then the position's
// high four bits (the upper nibble, kLzssPositionHighBits, shifted kLzssPositionShift up into
// bits 8 to 11) and the length less kLzssMinMatch (the lower nibble, kLzssLengthBits).
inline constexpr unsigned kLzssLengthBits = 0x0F;
inline constexpr unsigned kLzssPositionHighBits = 0xF0;
inline constexpr unsigned kLzssPositionShift = 4;
constexpr std::size_t LzssReferencePosition(unsigned b0, unsigned b1) {
  return b0 | ((b1 & kLzssPositionHighBits) << kLzssPositionShift);
}
constexpr std::size_t LzssReferenceLength(unsigned b1) { return (b1 & kLzssLengthBits) + kLzssMinMatch; }
// The second byte of the reference to `position` (below kLzssWindowSize) of `length` bytes.
constexpr std::uint8_t LzssReferenceHigh(std::size_t position, std::size_t length) {
  return static_cast<std::uint8_t>(((position >> 8) << kLzssPositionShift) | (length - kLzssMinMatch));
}
static_assert(LzssReferenceLength(kLzssLengthBits) == kLzssMaxMatch && LzssReferenceLength(0) == kLzssMinMatch);
static_assert(LzssReferencePosition(0xFF, 0xF0) == kLzssWindowSize - 1 && LzssReferencePosition(0xEE, 0xF3) == 0xFEE);
static_assert(LzssReferenceHigh(0xFEE, kLzssMaxMatch) == 0xFF && LzssReferenceHigh(0x123, kLzssMinMatch) == 0x10);

// Decodes all of source. The first `skip` decoded bytes (none when skip <= 0) enter the
// window but are not stored; the rest go to destination from its first byte, and what does
// not fit is dropped. A last item cut off by the end of source yields nothing.
// Returns the number of decoded bytes from the skip on, stored or dropped.
std::size_t LzssExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                       std::int32_t skip) noexcept;

}  // namespace mirotel::codec
