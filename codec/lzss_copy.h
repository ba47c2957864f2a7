// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of LZSS decoding that the whole-buffer decoder (codec/lzss.cpp) and the stream
// decoder (codec/lzss_stream.cpp) share: the group sizes, the copy of one reference and the
// decoding of one whole group.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/lzss.h"

namespace mirotel::codec::detail {

inline constexpr std::size_t kGroupItems = kLzssItemsPerFlagByte;
// A whole group: its flag byte and eight references.
inline constexpr std::size_t kGroupInput = 1 + 2 * kGroupItems;
inline constexpr std::size_t kGroupOutput = kGroupItems * kLzssMaxMatch;
// Block copies of a reference may write this far past the reference's start; the bytes past
// its end are overwritten by later output before anything reads them.
inline constexpr std::size_t kCopyReach = 32;
static_assert(kLzssMaxMatch <= kCopyReach);
// DecodeGroup copies literals eight bytes at a time: it reads this many bytes from the group's
// flag byte on (seven references, then eight bytes from the last literal's place).
inline constexpr std::size_t kGroupRead = 1 + 2 * (kGroupItems - 1) + 8;
static_assert(kGroupRead >= kGroupInput);
// Room a group needs behind its first output byte: its longest output and the reach of its last copy.
inline constexpr std::size_t kGroupRoom = kGroupOutput + kCopyReach;

// For a period of 2 to 7 bytes, the largest multiple of it within 8.
inline constexpr std::array<std::uint8_t, 8> kWholePeriods = {0, 0, 8, 6, 8, 5, 6, 7};

// Writes the reference's bytes at out, which has kCopyReach bytes of room, and the window
// (the 4096 bytes before out) in front. Returns the end of the bytes written.
inline std::uint8_t* CopyReference(std::uint8_t* out, std::size_t write_position, unsigned b0,
                                   unsigned b1) noexcept {
  const std::size_t position = LzssReferencePosition(b0, b1);
  const std::size_t length = LzssReferenceLength(b1);
  const std::size_t distance = ((write_position - position - 1) & (kLzssWindowSize - 1)) + 1;
  const std::uint8_t* from = out - distance;
  if (distance >= 16) {
    // Each 16-byte step reads only bytes before the ones it writes.
    std::memcpy(out, from, 16);
    std::memcpy(out + 16, from + 16, 16);
  } else if (distance >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + 8, from + 8, 8);
    std::memcpy(out + 16, from + 16, 8);
  } else if (distance == 1) {
    std::memset(out, out[-1], kLzssMaxMatch);
  } else {
    // A short period: the first eight bytes one at a time, then whole 8-byte copies of them
    // at a multiple of the period.
    for (std::size_t i = 0; i < 8; ++i) out[i] = from[i];
    std::uint8_t pattern[8];
    std::memcpy(pattern, out, 8);
    const std::size_t step = kWholePeriods[distance];
    for (std::size_t k = step; k < length; k += step) std::memcpy(out + k, pattern, 8);
  }
  return out + length;
}

// Decodes the whole group whose flag byte is at `in`: in holds at least kGroupRead bytes, out has
// kGroupRoom bytes of room and the window (the 4096 bytes before out) in front, and
// write_position is the window position of out[0]. The literals in front of each reference are
// copied at once. Returns the end of the group's input; `out` is moved past its output.
inline const std::uint8_t* DecodeGroup(const std::uint8_t* in, std::uint8_t*& out, std::size_t write_position) noexcept {
  unsigned flags = *in++;
  std::uint8_t* const start = out;
  std::uint8_t* at = out;
  unsigned items = kGroupItems;
  for (;;) {
    // Bits above the group's eight are zeros, so the run of literals ends within the group.
    const auto literals = static_cast<unsigned>(std::countr_one(flags));
    std::memcpy(at, in, 8);
    at += literals;
    in += literals;
    items -= literals;
    if (items == 0) break;
    at = CopyReference(at, write_position + static_cast<std::size_t>(at - start), in[0], in[1]);
    in += 2;
    flags >>= literals + 1;
    if (--items == 0) break;
  }
  out = at;
  return in;
}

}  // namespace mirotel::codec::detail
