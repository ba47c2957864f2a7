// SPDX-License-Identifier: GPL-3.0-or-later
// Coding pictures into the word run-length code: runs of one byte pair, literal strings of
// pairs, and an end-of-row command that fills the rest of each row with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::sample {

// Codes `pixels` (rows of `width` bytes, top row first). Every row ends with an end of row;
// its trailing zero bytes are left to that command. Odd widths are coded as if each row had
// one more zero byte, which the end of row cuts back.
std::vector<std::uint8_t> RunLengthPack(std::span<const std::uint8_t> pixels, std::uint16_t width);

// Lengthens a coded stream to exactly `size` bytes with two-byte commands that write
// nothing (a last single byte, when the gap is odd, is a cut-off command that writes
// nothing either). Returns false, changing nothing, when the stream is already longer.
bool PadRunLength(std::vector<std::uint8_t>& stream, std::size_t size);

}  // namespace mirotel::sample
