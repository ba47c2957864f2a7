// SPDX-License-Identifier: GPL-3.0-or-later
// A deflate encoder (the zlib format: RFC 1950 around RFC 1951) made for filtered picture rows,
// whose bytes are mostly zeros and rows repeated from the ones above.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::host {

// How hard the encoder looks for matches; the PNG writer's settings are chosen by measurement
// (output/png.cpp, bench/png_deflate_bench).
struct DeflateSearch {
  unsigned Chain = 64;      // candidates looked at for the longest match at one place
  unsigned Lazy = 258;      // a match shorter than this waits to see whether the next place has a longer one
  unsigned Nice = 258;      // a match this long ends the search
  unsigned InsertAll = 258; // every place of a match up to this long goes into the hash chains...
  unsigned Tail = 16;       // ...of a longer one only its last so many places
  unsigned FarFour = 512;   // four-byte matches further back than this are given up for literals
  std::size_t BlockSymbols = 16384;  // symbols in a block before the next one begins
  // The hash tables hold places as 32-bit numbers, moved down when they pass this (lower only
  // to try the moving on small data).
  std::uint32_t MoveAt = 0xF0000000;
};

// Encodes whole buffers into zlib streams. One encoder keeps its hash tables and symbol buffer
// from one call to the next (a thread's pictures); it is not for use by two threads at once.
class ZlibEncoder {
 public:
  explicit ZlibEncoder(DeflateSearch search = {});

  // Appends to `out` the zlib stream of `data` (of any size, an empty one too).
  void Encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

 private:
  struct Symbol {
    std::uint16_t LiteralOrLength;  // the byte, or the match's length
    std::uint16_t Distance;         // 0 for a literal, else 1 to 32768
  };
  class Bits;

  void Insert(std::span<const std::uint8_t> data, std::size_t pos);
  void InsertRange(std::span<const std::uint8_t> data, std::size_t first, std::size_t end);
  void Slide(std::size_t pos);
  // The longest match at pos of at least `best` bytes (0 where none), with its distance.
  unsigned Longest(std::span<const std::uint8_t> data, std::size_t pos, unsigned best, unsigned& distance) const;
  void Literal(std::uint8_t byte);
  void Match(unsigned length, unsigned distance);
  void Block(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end, bool last, Bits& bits);

  DeflateSearch search_;
  std::vector<std::uint32_t> head_, prev_;
  // The hash tables hold places as place + shift_, so that the entries of earlier calls lie
  // before this call's first place and need no clearing.
  std::int64_t shift_ = 1;
  std::vector<Symbol> symbols_;
  std::uint32_t literal_counts_[286] = {}, distance_counts_[30] = {};
};

}  // namespace mirotel::host
