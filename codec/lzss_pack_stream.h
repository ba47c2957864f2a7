// SPDX-License-Identifier: GPL-3.0-or-later
// Packing into the LZSS code a piece at a time (LzssPacker for LzssPack, the sample game's
// packer; LzssGreedyPacker for `mirotel lzss`). Not part of the plug-in.
//
// The data is parsed in blocks of kBlock bytes, each with the cheapest path its matches allow;
// matches reach back into the 4096 bytes before the block and end at its end. Data of up to
// kBlock bytes is one block. Memory: about 13 bytes for each byte of a block, whatever the
// length of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::codec {

class LzssPacker {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  LzssPacker();
  ~LzssPacker();
  LzssPacker(const LzssPacker&) = delete;
  LzssPacker& operator=(const LzssPacker&) = delete;

  // Takes more data; appends to `out` the packed bytes that are final (at most about a
  // block's worth for each block taken).
  void Feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  // Packs what is left and appends the rest of the stream to `out`.
  void Finish(std::vector<std::uint8_t>& out);

 private:
  void PackBlock(std::size_t end, std::vector<std::uint8_t>& out);
  void Insert(std::size_t at);
  std::size_t Longest(std::size_t at, std::size_t end, std::size_t& distance) const;
  const std::uint8_t* Text(std::size_t at) const { return text_.data() + (at - origin_); }

  // The text is 4096 zero bytes (the cleared window the decoder starts from), then the data;
  // positions count from its start. text_ holds it from origin_ on: at least the 4096 bytes
  // before next_, the first position not packed yet.
  std::vector<std::uint8_t> text_;
  std::size_t origin_ = 0;
  std::size_t next_;
  std::size_t inserted_ = 0;       // positions before it are in the hash chains
  std::vector<std::size_t> head_;  // by hash: the latest position
  std::vector<std::size_t> prev_;  // by position mod 4096: the one before it of the same hash
  // The group being written: its flag byte and items, and how many items it holds.
  std::vector<std::uint8_t> group_;
  unsigned items_ = 0;
  // A block's parse, kept for the next block.
  std::vector<std::uint8_t> length_, take_;
  std::vector<std::uint16_t> distance_;
  std::vector<std::uint64_t> cost_;
};

// Packing a piece at a time by the longest match at each item (greedy), for `mirotel lzss`:
// the same match search as LzssPacker (hash chains over the 4096 positions before, at most 256
// candidates a position) made only where an item starts, not at every position, and no block
// borders (an item is made once the 18 bytes after its start are in, or at Finish). Memory:
// the window, what a Feed hands over, and the hash heads, whatever the length of the data.
class LzssGreedyPacker {
 public:
  LzssGreedyPacker();
  ~LzssGreedyPacker();
  LzssGreedyPacker(const LzssGreedyPacker&) = delete;
  LzssGreedyPacker& operator=(const LzssGreedyPacker&) = delete;

  // Takes more data; appends to `out` the packed bytes that are final.
  void Feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  // Packs what is left and appends the rest of the stream to `out`.
  void Finish(std::vector<std::uint8_t>& out);

 private:
  void Pack(std::size_t end, std::size_t stop, std::vector<std::uint8_t>& out);
  const std::uint8_t* Text(std::size_t at) const { return text_.data() + (at - origin_); }

  // As in LzssPacker: 4096 zero bytes, then the data; text_ holds it from origin_ on.
  std::vector<std::uint8_t> text_;
  std::size_t origin_ = 0;
  std::size_t next_;           // the first position not packed yet
  std::size_t inserted_ = 0;   // positions before it are in the hash chains
  std::vector<std::size_t> head_;
  std::vector<std::size_t> prev_;
  std::vector<std::uint8_t> group_;
  unsigned items_ = 0;
};

}  // namespace mirotel::codec
