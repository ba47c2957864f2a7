// SPDX-License-Identifier: GPL-3.0-or-later
// Word run-length code: runs of a byte pair, literal strings of pairs, and end of row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirotel::codec {

inline constexpr std::uint8_t kRunLengthRun = 0x00;
inline constexpr std::uint8_t kRunLengthEndOfRow = 0x80;
inline constexpr std::uint8_t kRunLengthLiteral = 0xFF;

// Decodes all of source into rows of `width` bytes from destination's first byte.
// The destination must be zero-filled; bytes beyond its end are dropped. A literal whose
// argument byte is 0x01 to 0x7F is a two-byte command that writes nothing; a command cut
// off by the end of source writes nothing. Returns the final output position (how many
// bytes the decoding spans), whether or not they fitted.
std::size_t RunLengthExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                            std::uint16_t width) noexcept;

}  // namespace mirotel::codec
