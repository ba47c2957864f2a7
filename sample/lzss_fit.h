// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting an LZSS stream to the stored sizes that the catalogue reads of it.
//
// A stream may be read to several lengths (entries that share it, or a palette and the
// pixels behind it): each read of Stored bytes must decode at least Decoded bytes, and
// should decode no more than its reader's buffer holds. The packer's stream is the
// tightest; the longest read is filled up with literals that decode behind all the data.
// Where a read would then decode more than its buffer holds (the data behind its piece, or
// the padding, packs too densely), references in front of its end are spent as literals
// until what it decodes fits, as far as the reads after it allow.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirotel::sample {

struct StoredNeed {
  std::uint64_t Stored = 0;   // bytes read from the stream's start
  std::uint64_t Decoded = 0;  // bytes that these must decode to, counted from the first
  std::string Who;            // the entry and what it reads, for messages
  std::uint64_t Capacity = 0; // decoded bytes, counted from the first, that the reader keeps; 0: no limit
};

struct FittedStream {
  std::vector<std::uint8_t> Bytes;  // as long as the longest read
  std::uint64_t Packed = 0;         // length of the packer's stream
  std::uint64_t Padding = 0;        // bytes of literals added behind the data to fill the longest read
};

// One item of the code: a literal byte, or a reference of Length 3 to 18 at window Position.
struct LzssItem {
  bool Literal = true;
  std::uint8_t Byte = 0;
  std::uint16_t Position = 0;
  std::uint8_t Length = 1;
};

// The items of a stream, or false when the stream ends inside an item.
bool ParseLzss(std::span<const std::uint8_t> stream, std::vector<LzssItem>& items);

// Bytes decoded by the items that lie wholly within the first `stored` bytes of `stream`.
std::uint64_t DecodedWithin(std::span<const std::uint8_t> stream, std::uint64_t stored);

// How a fitted stream fills what its data leaves of the longest read, and its last flag byte.
struct FitStyle {
  // Spend references in front of the end as literals until the code itself fills the longest
  // read, where it can; what is left is padded.
  bool Grow = false;
  enum class Bits : std::uint8_t { Literal, Reference, Random } LastFlags = Bits::Literal;  // unused bits of the last flag byte
  enum class Fill : std::uint8_t { Zeros, Ones, Random, Repeat } Padding = Fill::Zeros;  // padding literals' bytes
  std::uint32_t Seed = 0;  // for the random choices
};

// Packs `data` (LzssPack) and fits it to `needs`. False with `error` naming the read that
// cannot be met.
bool FitLzss(std::span<const std::uint8_t> data, std::span<const StoredNeed> needs, FittedStream& out,
             std::string& error, const FitStyle& style = {});

}  // namespace mirotel::sample
