// SPDX-License-Identifier: GPL-3.0-or-later
// The stream decoder works on linear buffers in which the 4096 bytes before the next decoded byte
// are the window: references copy from the buffer itself, a whole group at a time where the
// input holds one and the buffer has room for it (as LzssExpand decodes). While the output
// block does not yet hold 4096 bytes, decoding goes into the decoder's own edge buffer, which
// starts with the window laid out in order, and is copied to the block from there; after that it
// goes straight into the block. The window is taken from the last 4096 bytes decoded when the
// call returns. Bytes still to be skipped go through the window one at a time.
#include "codec/lzss_stream.h"

#include <algorithm>
#include <cstring>

#include "codec/lzss_copy.h"

namespace mirotel::codec {

namespace {

constexpr std::size_t kWindowMask = kLzssWindowSize - 1;

struct Reference {
  std::size_t Position;  // in the window
  std::size_t Length;
};

// The reference at in[used] (two bytes there), used moved past it.
Reference TakeReference(std::span<const std::uint8_t> in, std::size_t& used) noexcept {
  const unsigned b0 = in[used], b1 = in[used + 1];
  used += 2;
  return {b0 | ((b1 & 0xF0u) << 4), (b1 & 0x0Fu) + kLzssMinMatch};
}

struct Cursor {
  std::span<const std::uint8_t> In;
  std::size_t Used;
  unsigned Flags;     // current flag byte in the low bits, a sentinel bit above each unused one
  std::size_t Write;  // window position of the next decoded byte
};

// Decodes into base[at], base[at + 1], ... (the 4096 bytes before base[at] being the window) the
// whole items at c's input while at most `end` bytes from base are filled and there is room for
// the longest item. Returns where the decoded bytes end.
std::size_t DecodeLinear(std::uint8_t* base, std::size_t at, std::size_t end, Cursor& c) noexcept {
  const std::span<const std::uint8_t> in = c.In;
  std::size_t used = c.Used;
  unsigned flags = c.Flags;
  std::size_t write = c.Write;
  const std::size_t start = at;
  while (end - at >= kLzssMaxMatch) {
    if ((flags >> 8) == 0) {
      if (in.size() - used >= detail::kGroupRead && end - at >= detail::kGroupRoom) {
        // A whole group is there and fits: no bounds to test item by item.
        std::uint8_t* out = base + at;
        used = static_cast<std::size_t>(
            detail::DecodeGroup(in.data() + used, out, (write + (at - start)) & kWindowMask) - in.data());
        at = static_cast<std::size_t>(out - base);
        continue;
      }
      if (used == in.size()) break;
      flags = in[used++] | 0xFF00u;
    }
    if (flags & 1u) {
      if (in.size() - used < 1) break;
      base[at++] = in[used++];
    } else {
      if (in.size() - used < 2) break;
      const auto [position, length] = TakeReference(in, used);
      const std::size_t distance = (((write + (at - start)) - position - 1) & kWindowMask) + 1;
      // One byte after the other, near the end where a block copy has no room.
      for (std::size_t i = 0; i < length; ++i, ++at) base[at] = base[at - distance];
    }
    flags >>= 1;
  }
  c.Used = used;
  c.Flags = flags;
  c.Write = (write + (at - start)) & kWindowMask;
  return at;
}

}  // namespace

LzssStreamDecoder::LzssStreamDecoder(std::uint64_t skip) noexcept : skip_(skip) {}

void LzssStreamDecoder::KeepWindow(const std::uint8_t* end) noexcept {
  // Byte end[-k] is window_[write_ - k].
  const std::uint8_t* last = end - kLzssWindowSize;
  const std::size_t first = kLzssWindowSize - write_;  // of them, those before the ring wraps
  std::memcpy(window_ + write_, last, first);
  std::memcpy(window_, last + first, write_);
}

LzssStreamDecoder::Step LzssStreamDecoder::Decode(std::span<const std::uint8_t> in,
                                                  std::span<std::uint8_t> out) noexcept {
  std::size_t used = 0, written = 0;
  std::size_t write = write_;
  unsigned flags = flags_;
  std::uint64_t skip = skip_;
  // Bytes still to be skipped: each goes into the window and no further.
  while (skip != 0 && out.size() - written >= kLzssMaxMatch) {
    if ((flags >> 8) == 0) {
      if (used == in.size()) break;
      flags = in[used++] | 0xFF00u;
    }
    if (flags & 1u) {
      if (in.size() - used < 1) break;
      window_[write] = in[used];
      write = (write + 1) & kWindowMask;
      used += 1;
      --skip;
      ++produced_;
    } else {
      if (in.size() - used < 2) break;
      const auto [position, length] = TakeReference(in, used);
      // One byte after the other: a reference may read what it has just written. Those past the
      // skip are given out.
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = window_[(position + i) & kWindowMask];
        window_[write] = byte;
        write = (write + 1) & kWindowMask;
        ++produced_;
        if (skip != 0) {
          --skip;
        } else {
          out[written++] = byte;  // out has room for one whole reference
        }
      }
    }
    flags >>= 1;
  }
  write_ = write;
  flags_ = flags;
  skip_ = skip;
  if (skip != 0 || out.size() - written < kLzssMaxMatch) return {used, written};

  Cursor c{in, used, flags, write};
  // The edge: into edge_ behind the window in order, then into the block.
  if (written < kLzssWindowSize) {
    const std::size_t first = kLzssWindowSize - write;
    std::memcpy(edge_, window_ + write, first);
    std::memcpy(edge_ + first, window_, write);
    const std::size_t room = std::min(out.size() - written, kEdgeBytes);
    const std::size_t end = DecodeLinear(edge_, kLzssWindowSize, kLzssWindowSize + room, c);
    const std::size_t n = end - kLzssWindowSize;
    std::memcpy(out.data() + written, edge_ + kLzssWindowSize, n);
    written += n;
    produced_ += n;
    write_ = c.Write;
    if (written < kLzssWindowSize || out.size() - written < kLzssMaxMatch) {
      KeepWindow(edge_ + end);
      flags_ = c.Flags;
      return {c.Used, written};
    }
  }
  // The block: the 4096 bytes before out[written] are the window.
  const std::size_t end = DecodeLinear(out.data(), written, out.size(), c);
  produced_ += end - written;
  written = end;
  write_ = c.Write;
  flags_ = c.Flags;
  KeepWindow(out.data() + written);
  return {c.Used, written};
}

}  // namespace mirotel::codec
