// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/source/raw_sectors.h"

#include <algorithm>

namespace mirotel::test {
namespace {

// Turns 2048-byte blocks into raw 2352-byte CD sectors. Wrap cuts an image into whole blocks and
// hands each, with its number, to one of the two encoders. An encoder fills in the fields, then
// the checksum, then P and last Q parity, since each step reads bytes stored by the ones before.
// Edc and Parity share lookup tables that Lut builds on its first call.
struct Tables {
  std::array<std::uint8_t, 256> forward{};   // multiplication by x in GF(2^8), x^8 = x^4 + x^3 + x^2 + 1
  std::array<std::uint8_t, 256> backward{};  // division by (x + 1)
  std::array<std::uint32_t, 256> edc{};
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      forward[i] = static_cast<std::uint8_t>(j);
      // i ^ j is i times (x + 1), so this entry undoes that product: i = 0x80 gives j = 0x1D and
      // backward[0x9D] = 0x80.
      backward[i ^ j] = static_cast<std::uint8_t>(i);
      std::uint32_t crc = i;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
      edc[i] = crc;
    }
  }
};
const Tables& Lut() {
  static const Tables tables;
  return tables;
}

// Reed-Solomon parity over the bytes from header on (offset 12), laid out as ECMA-130 gives it:
// `majors` code words of `minors` bytes, the bytes of a code word `step` apart (modulo the area).
void Parity(std::array<std::uint8_t, kRawBytes>& sector, std::size_t majors, std::size_t minors, std::size_t stride,
            std::size_t step, std::size_t out) {
  const Tables& lut = Lut();
  const std::size_t area = majors * minors;
  const std::uint8_t* source = sector.data() + 12;
  for (std::size_t major = 0; major < majors; ++major) {
    // Even and odd code words take the two bytes of a 16-bit pair: with stride 86, code word 3
    // starts at 87.
    std::size_t index = (major >> 1) * stride + (major & 1);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t minor = 0; minor < minors; ++minor) {
      const std::uint8_t value = source[index];
      index += step;
      // Q diagonals run off the end of the area and continue at its start: 2151 + 88 = 2239
      // becomes 3 with an area of 2236.
      if (index >= area) index -= area;
      a ^= value;
      b ^= value;
      a = lut.forward[a];
    }
    // Picks the first parity byte so that, with the second, the code word sums to zero both
    // plainly and weighted by powers of x.
    a = lut.backward[lut.forward[a] ^ b];
    sector[out + major] = a;
    sector[out + major + majors] = static_cast<std::uint8_t>(a ^ b);
  }
}

std::uint8_t Bcd(std::uint32_t value) { return static_cast<std::uint8_t>((value / 10) * 16 + value % 10); }

}  // namespace

std::uint32_t Edc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : bytes) crc = (crc >> 8) ^ Lut().edc[(crc ^ byte) & 0xFF];
  return crc;
}

std::array<std::uint8_t, kRawBytes> EncodeMode1Sector(std::uint32_t lba, std::span<const std::uint8_t, kUserBytes> data) {
  std::array<std::uint8_t, kRawBytes> sector{};
  std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
  // Block 16 is frame 166, which is 2 seconds and 16 frames, stored as 00:02:16.
  const std::uint32_t frame = lba + 150;
  sector[12] = Bcd(frame / (60 * 75));
  sector[13] = Bcd(frame / 75 % 60);
  sector[14] = Bcd(frame % 75);
  sector[15] = 1;
  std::copy(data.begin(), data.end(), sector.begin() + 16);
  const std::uint32_t edc = Edc(std::span(sector).first(2064));
  for (int i = 0; i < 4; ++i) sector[2064 + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  // P must come first, because the 2236 bytes that Q covers from offset 12 reach byte 2247 and so
  // take in P at 2076 to 2247.
  Parity(sector, 86, 24, 2, 86, 2076);   // P: 86 columns of 24 bytes
  Parity(sector, 52, 43, 86, 88, 2248);  // Q: 52 diagonals of 43 bytes, P included
  return sector;
}

std::array<std::uint8_t, kRawBytes> EncodeMode2Form1Sector(std::uint32_t lba, std::span<const std::uint8_t, kUserBytes> data) {
  std::array<std::uint8_t, kRawBytes> sector{};
  std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
  const std::uint32_t frame = lba + 150;
  const std::array<std::uint8_t, 4> header = {Bcd(frame / (60 * 75)), Bcd(frame / 75 % 60), Bcd(frame % 75), 2};
  for (std::size_t copy : {16u, 20u}) sector[copy + 2] = 0x08;  // submode: data
  std::copy(data.begin(), data.end(), sector.begin() + 24);
  const std::uint32_t edc = Edc(std::span(sector).subspan(16, 2056));
  for (int i = 0; i < 4; ++i) sector[2072 + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  Parity(sector, 86, 24, 2, 86, 2076);
  Parity(sector, 52, 43, 86, 88, 2248);
  // Written only now, because the parity above has to see bytes 12 to 15 as zero.
  std::copy(header.begin(), header.end(), sector.begin() + 12);
  return sector;
}

namespace {
template <typename Encode>
std::vector<std::uint8_t> Wrap(std::span<const std::uint8_t> cooked, Encode encode) {
  std::vector<std::uint8_t> raw;
  raw.reserve(cooked.size() / kUserBytes * kRawBytes);
  // Stops before a partial block: 6149 bytes give 3 sectors, and fewer than 2048 give none.
  for (std::size_t lba = 0; (lba + 1) * kUserBytes <= cooked.size(); ++lba) {
    const auto sector = encode(static_cast<std::uint32_t>(lba),
                               std::span<const std::uint8_t, kUserBytes>(cooked.data() + lba * kUserBytes, kUserBytes));
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  return raw;
}
}  // namespace

std::vector<std::uint8_t> WrapMode1(std::span<const std::uint8_t> cooked) { return Wrap(cooked, EncodeMode1Sector); }
std::vector<std::uint8_t> WrapMode2Form1(std::span<const std::uint8_t> cooked) { return Wrap(cooked, EncodeMode2Form1Sector); }

}  // namespace mirotel::test
