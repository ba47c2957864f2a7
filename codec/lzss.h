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

// Decodes all of source. The first `skip` decoded bytes (none when skip <= 0) enter the
// window but are not stored; the rest go to destination from its first byte, and what does
// not fit is dropped. A last item cut off by the end of source yields nothing.
// Returns the number of decoded bytes from the skip on, stored or dropped.
std::size_t LzssExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                       std::int32_t skip) noexcept;

}  // namespace mirotel::codec
