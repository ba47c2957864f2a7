// The stream decoder works in two ways within one call. At the edges of the output block (its
// first 4096 bytes, and all bytes still to be skipped) every decoded byte goes through the
// window, item by item. Once the block holds the 4096 bytes last decoded, they are the window:
// references copy from the block itself, a whole group at a time where the input holds one and
// the block has room for it (as LzssExpand decodes), and the window is taken from the block's
// last 4096 bytes when the call returns.
#include "codec/lzss_stream.h"

#include <cstring>

#include "codec/lzss_copy.h"

namespace mirotel::codec {

namespace {
constexpr std::size_t kWindowMask = kLzssWindowSize - 1;
// Room the group path needs: a group's longest output and the reach of its last copy.
constexpr std::size_t kGroupRoom = detail::kGroupOutput + detail::kCopyReach;
}  // namespace

LzssStreamDecoder::LzssStreamDecoder(std::uint64_t skip) noexcept : skip_(skip) {}

LzssStreamDecoder::Step LzssStreamDecoder::Decode(std::span<const std::uint8_t> in,
                                                  std::span<std::uint8_t> out) noexcept {
  std::size_t used = 0, written = 0;
  std::size_t write = write_;
  unsigned flags = flags_;
  std::uint64_t skip = skip_;
  std::uint64_t produced = produced_;
  // The edge: each decoded byte goes into the window, then out unless it is still to be skipped.
  const auto emit = [&](std::uint8_t byte) {
    window_[write] = byte;
    write = (write + 1) & kWindowMask;
    ++produced;
    if (skip != 0) {
      --skip;
    } else {
      out[written++] = byte;
    }
  };
  while (out.size() - written >= kLzssMaxMatch && (skip != 0 || written < kLzssWindowSize)) {
    if ((flags >> 8) == 0) {
      if (used == in.size()) break;
      flags = in[used++] | 0xFF00u;
    }
    if (flags & 1u) {
      if (in.size() - used < 1) break;
      emit(in[used]);
      used += 1;
    } else {
      if (in.size() - used < 2) break;
      const unsigned b0 = in[used], b1 = in[used + 1];
      used += 2;
      const std::size_t position = b0 | ((b1 & 0xF0u) << 4);
      const std::size_t length = (b1 & 0x0Fu) + kLzssMinMatch;
      // One byte after the other: a reference may read what it has just written.
      for (std::size_t i = 0; i < length; ++i) emit(window_[(position + i) & kWindowMask]);
    }
    flags >>= 1;
  }

  // The block: the 4096 bytes before out[written] are the window.
  if (skip == 0 && written >= kLzssWindowSize) {
    std::uint8_t* const base = out.data();
    const std::size_t start = written;
    while (out.size() - written >= kLzssMaxMatch) {
      if ((flags >> 8) == 0) {
        if (in.size() - used >= detail::kGroupInput && out.size() - written >= kGroupRoom) {
          // A whole group is there and fits: no bounds to test item by item.
          unsigned group = in[used++];
          std::uint8_t* at = base + written;
          if (group == 0xFF) {  // eight literals
            std::memcpy(at, in.data() + used, detail::kGroupItems);
            used += detail::kGroupItems;
            written += detail::kGroupItems;
            write = (write + detail::kGroupItems) & kWindowMask;
            continue;
          }
          for (std::size_t item = 0; item < detail::kGroupItems; ++item, group >>= 1) {
            if (group & 1u) {
              *at++ = in[used++];
            } else {
              at = detail::CopyReference(at, (write + static_cast<std::size_t>(at - base - written)) & kWindowMask,
                                         in[used], in[used + 1]);
              used += 2;
            }
          }
          const std::size_t n = static_cast<std::size_t>(at - base) - written;
          written += n;
          write = (write + n) & kWindowMask;
          continue;
        }
        if (used == in.size()) break;
        flags = in[used++] | 0xFF00u;
      }
      if (flags & 1u) {
        if (in.size() - used < 1) break;
        base[written++] = in[used++];
        write = (write + 1) & kWindowMask;
      } else {
        if (in.size() - used < 2) break;
        const unsigned b0 = in[used], b1 = in[used + 1];
        used += 2;
        const std::size_t position = b0 | ((b1 & 0xF0u) << 4);
        const std::size_t length = (b1 & 0x0Fu) + kLzssMinMatch;
        const std::size_t distance = ((write - position - 1) & kWindowMask) + 1;
        // One byte after the other, near the block's end where a block copy has no room.
        for (std::size_t i = 0; i < length; ++i, ++written) base[written] = base[written - distance];
        write = (write + length) & kWindowMask;
      }
      flags >>= 1;
    }
    produced += written - start;
    // The window from the block's last 4096 bytes: byte out[written - k] is window_[write - k].
    const std::uint8_t* last = base + written - kLzssWindowSize;
    const std::size_t first = kLzssWindowSize - write;  // of them, those before the ring wraps
    std::memcpy(window_ + write, last, first);
    std::memcpy(window_, last + first, write);
  }
  write_ = write;
  flags_ = flags;
  skip_ = skip;
  produced_ = produced;
  return {used, written};
}

}  // namespace mirotel::codec
