// SPDX-License-Identifier: GPL-3.0-or-later
// LZSS decoding a piece at a time, for streams too large to hold: the same code and output
// skip as LzssExpand, with the decoder's state (window, write position, flag byte, bytes
// still to skip) kept between calls. Memory: the 4096-byte window and an edge buffer of a little
// over twice its size. Bytes are decoded as LzssExpand decodes them, a group at a time, in place
// in the output block once it holds a window's worth (codec/lzss_stream.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/lzss.h"

namespace mirotel::codec {

class LzssStreamDecoder {
 public:
  // The first `skip` decoded bytes enter the window but are not given out.
  explicit LzssStreamDecoder(std::uint64_t skip = 0) noexcept;

  struct Step {
    std::size_t Used = 0;     // bytes of input taken
    std::size_t Written = 0;  // bytes given out from out's first byte
  };
  // Decodes the whole items at the front of `in` while `out` has room for the longest one
  // (kLzssMaxMatch bytes). An item that `in` holds only in part is left there: present it
  // again with the bytes that follow. At the true end of the stream such a cut item yields
  // nothing, as with LzssExpand.
  Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

  // Decoded bytes so far, skipped or given out.
  std::uint64_t Produced() const noexcept { return produced_; }

 private:
  // Taking the window from the 4096 bytes before `end`, decoded last.
  void KeepWindow(const std::uint8_t* end) noexcept;

  // Decoded at the start of an output block: enough for a window with room to spare.
  static constexpr std::size_t kEdgeBytes = kLzssWindowSize + 64;

  std::uint8_t window_[kLzssWindowSize] = {};
  // The window in order, then the first bytes of an output block.
  std::uint8_t edge_[kLzssWindowSize + kEdgeBytes];
  std::size_t write_ = kLzssFirstWritePosition;
  unsigned flags_ = 0;  // current flag byte in the low bits, a sentinel bit above each unused one
  std::uint64_t skip_;
  std::uint64_t produced_ = 0;
};

}  // namespace mirotel::codec
