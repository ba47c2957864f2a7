#include "codec/lzss_stream.h"

namespace mirotel::codec {

namespace {
constexpr std::size_t kWindowMask = kLzssWindowSize - 1;
}

LzssStreamDecoder::LzssStreamDecoder(std::uint64_t skip) noexcept : skip_(skip) {}

LzssStreamDecoder::Step LzssStreamDecoder::Decode(std::span<const std::uint8_t> in,
                                                  std::span<std::uint8_t> out) noexcept {
  std::size_t used = 0, written = 0;
  std::size_t write = write_;
  unsigned flags = flags_;
  std::uint64_t skip = skip_;
  std::uint64_t produced = produced_;
  // Each decoded byte goes into the window, then out unless it is still to be skipped.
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
  while (out.size() - written >= kLzssMaxMatch) {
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
  write_ = write;
  flags_ = flags;
  skip_ = skip;
  produced_ = produced;
  return {used, written};
}

}  // namespace mirotel::codec
