// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the CHD reader below the file's structure: the hunk codecs, the CRC-16 that
// the map and the hunks are checked with, and the CD-ROM error correction codes that the CD
// codecs leave out of a sector and the reader puts back.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mirotel::host::chd {

constexpr std::uint32_t Tag(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

inline constexpr std::uint32_t kCodecZlib = Tag('z', 'l', 'i', 'b');
inline constexpr std::uint32_t kCodecLzma = Tag('l', 'z', 'm', 'a');
inline constexpr std::uint32_t kCodecZstd = Tag('z', 's', 't', 'd');
inline constexpr std::uint32_t kCodecFlac = Tag('f', 'l', 'a', 'c');
inline constexpr std::uint32_t kCodecHuffman = Tag('h', 'u', 'f', 'f');
inline constexpr std::uint32_t kCodecCdZlib = Tag('c', 'd', 'z', 'l');
inline constexpr std::uint32_t kCodecCdLzma = Tag('c', 'd', 'l', 'z');
inline constexpr std::uint32_t kCodecCdFlac = Tag('c', 'd', 'f', 'l');
inline constexpr std::uint32_t kCodecCdZstd = Tag('c', 'd', 'z', 's');

// A frame of a CD in a CHD: the sector's 2352 bytes, then 96 bytes of subcode.
inline constexpr std::uint32_t kFrameBytes = 2448;
inline constexpr std::uint32_t kSectorDataBytes = 2352;
inline constexpr std::uint32_t kSubcodeBytes = 96;

// A codec's tag as text for messages: "cdlz", or its number where it is not four letters.
std::string CodecName(std::uint32_t codec);
// Whether this build decodes hunks of `codec`: zlib, LZMA and FLAC and their CD forms always
// (with our own decoders where the libraries are not there), Zstandard and cdzs with libzstd.
bool CodecRead(std::uint32_t codec);

// Decodes one hunk of `codec` from `in` into all of `out` (a whole number of frames for the
// CD codecs). On failure returns false and sets `cause` to what went wrong ("the LZMA data
// ends early").
bool DecodeHunk(std::uint32_t codec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause);

// Raw LZMA (lc 3, lp 0, pb 2, no end marker) that decodes to exactly out.size() bytes, as the
// CHD lzma codec writes it; `dictionary` is the encoder's dictionary size. Our own decoder
// (chd_lzma.cpp), and liblzma's where the build has it.
bool LzmaDecodeOwn(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t dictionary);
bool LzmaDecodeLibrary(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t dictionary);
// FLAC frames (16-bit stereo, no stream header) that decode to exactly out.size() / 4 samples,
// written big-endian, left then right; `used` is then the bytes the frames took. Our own
// decoder (chd_flac.cpp), and libFLAC's where the build has it.
bool FlacDecodeOwn(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& used);
bool FlacDecodeLibrary(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& used);
// The dictionary size chdman's LZMA encoder uses for data of `bytes`.
std::uint32_t LzmaDictionary(std::uint32_t bytes);

// CRC-16 (polynomial 0x1021, starting at 0xFFFF, unreflected).
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// The P and Q parity of a raw Mode 1 sector (bytes 2076-2351), over its header and data.
void GenerateEcc(std::span<std::uint8_t, kSectorDataBytes> sector);

}  // namespace mirotel::host::chd
