// SPDX-License-Identifier: GPL-3.0-or-later
// Wrapping 2048-byte sectors into raw 2352-byte CD-ROM Mode 1 sectors, as a CD image holds them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::test {

constexpr std::size_t kUserBytes = 2048;
constexpr std::size_t kRawBytes = 2352;

// One Mode 1 sector at logical block `lba` (addressed as lba + 150 frames): sync, BCD minute,
// second, frame and mode 1, the data, EDC over sync to data, eight zero bytes, P and Q parity.
std::array<std::uint8_t, kRawBytes> EncodeMode1Sector(std::uint32_t lba, std::span<const std::uint8_t, kUserBytes> data);

// One Mode 2 Form 1 sector: sync, header of mode 2, the subheader twice (file 0, channel 0,
// submode "data", coding 0), the data, EDC over subheader and data, and P and Q parity computed
// with the header taken as zeros.
std::array<std::uint8_t, kRawBytes> EncodeMode2Form1Sector(std::uint32_t lba, std::span<const std::uint8_t, kUserBytes> data);

// A whole image of 2048-byte sectors (its size a multiple of 2048) as raw sectors.
std::vector<std::uint8_t> WrapMode1(std::span<const std::uint8_t> cooked);
std::vector<std::uint8_t> WrapMode2Form1(std::span<const std::uint8_t> cooked);

// The CD-ROM EDC (CRC-32, polynomial 0xD8018001, least significant bit first, no inversion).
std::uint32_t Edc(std::span<const std::uint8_t> bytes);

}  // namespace mirotel::test
