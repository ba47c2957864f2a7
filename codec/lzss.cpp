// SPDX-License-Identifier: GPL-3.0-or-later
// LZSS decoding with an output skip.
//
// The decoder keeps its window as the tail of a linear history buffer: the 4096 bytes before
// the next decoded byte are exactly the window, laid out in decoding order rather than in a
// ring. A reference at absolute window position P read while the write position is W copies
// from d = ((W - P - 1) mod 4096) + 1 bytes back (1 to 4096; d = 4096 reads the byte that the
// write is about to replace). The history starts with 4096 zero bytes, the cleared window.
// Decoded bytes pile up behind the window for a chunk and are then handed on in one block:
// the skipped ones are dropped, the rest copied to the destination as far as it has room. The
// last 4096 bytes are then moved back to the front. Skipped and stored bytes thus go through
// the same loop; only the hand-on differs.
//
// Once the destination is full, the rest of the stream is only counted: lengths need no
// window.
#include "codec/lzss.h"

#include "codec/lzss_copy.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace mirotel::codec {
namespace {

using detail::CopyReference;
using detail::DecodeGroup;
using detail::kCopyReach;
using detail::kGroupOutput;
using detail::kGroupRead;

constexpr std::size_t kWindowMask = kLzssWindowSize - 1;
// The fast path decodes a whole group without looking at the pause point, so the output may
// run past it by less than a group's worth of bytes. The history holds that margin behind the
// chunk; the hand-on and the move of the window take the overshoot as decoded bytes.
constexpr std::size_t kPauseOvershoot = kGroupOutput;
// Decoded bytes gathered behind the window before they are handed on.
constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kHistorySize = kLzssWindowSize + kChunk + kPauseOvershoot + kCopyReach;

static_assert((kLzssWindowSize & kWindowMask) == 0, "the window is a power of two");

struct Source {
  const std::uint8_t* In;
  const std::uint8_t* End;
  unsigned Flags;  // current flag byte in the low bits, a sentinel bit above each unused one
};

// Where decoding pauses to hand bytes on: where the destination fills up (the skip still to
// drop and the room left), or where the chunk ends, whichever comes first.
inline std::uint8_t* PausePoint(std::uint8_t* pending, const std::uint8_t* chunk_end, std::uint64_t to_skip,
                                std::size_t room) noexcept {
  const std::uint64_t wanted = to_skip + room;
  const std::size_t chunk_left = static_cast<std::size_t>(chunk_end - pending);
  return pending + static_cast<std::size_t>(std::min<std::uint64_t>(wanted, chunk_left));
}

// Counts the bytes that the rest of the stream decodes to.
std::uint64_t CountRest(Source& s) noexcept {
  std::uint64_t count = 0;
  for (;;) {
    if ((s.Flags >> 8) == 0) {
      if (s.In == s.End) break;
      s.Flags = *s.In++ | 0xFF00u;
    }
    if (s.In == s.End) break;
    if (s.Flags & 1u) {
      ++s.In;
      ++count;
    } else {
      if (s.End - s.In < 2) break;  // a cut reference yields nothing
      count += LzssReferenceLength(s.In[1]);
      s.In += 2;
    }
    s.Flags >>= 1;
  }
  s.In = s.End;
  return count;
}

// Decodes until the stream ends or the destination is full (and the skip used up).
// Returns the number of bytes decoded, skipped, stored or dropped.
std::uint64_t Decode(std::span<std::uint8_t> destination, std::uint64_t skip, Source& s) noexcept {
  std::uint8_t history[kHistorySize];
  std::memset(history, 0, kLzssWindowSize);
  std::uint8_t* const base = history;
  std::uint8_t* const chunk_end = base + kLzssWindowSize + kChunk;
  std::uint8_t* out = base + kLzssWindowSize;  // where the next decoded byte goes
  std::uint8_t* pending = out;                 // the first decoded byte not yet handed on
  // The write position is (out - base + bias) mod 4096.
  std::size_t bias = kLzssFirstWritePosition - kLzssWindowSize;

  std::uint64_t produced = 0;
  std::uint64_t to_skip = skip;
  std::size_t stored = 0;
  const std::size_t capacity = destination.size();

  const std::uint8_t* in = s.In;
  const std::uint8_t* const end = s.End;
  unsigned flags = s.Flags;
  bool ended = false;

  while (!ended) {
    std::uint8_t* const limit = PausePoint(pending, chunk_end, to_skip, capacity - stored);

    while (out < limit) {
      if ((flags >> 8) == 0) {
        if (static_cast<std::size_t>(end - in) >= kGroupRead) {
          // A whole group is there: no bounds to test item by item.
          in = DecodeGroup(in, out, static_cast<std::size_t>(out - base) + bias);
          // The group began before the pause point and the chunk's end.
          assert(out < limit + kPauseOvershoot && out < chunk_end + kPauseOvershoot);
          continue;
        }
        if (in == end) {
          ended = true;
          break;
        }
        flags = *in++ | 0xFF00u;
      }
      if (in == end) {
        ended = true;
        break;
      }
      if (flags & 1u) {
        *out++ = *in++;
      } else {
        if (end - in < 2) {  // a cut reference yields nothing
          in = end;
          ended = true;
          break;
        }
        out = CopyReference(out, static_cast<std::size_t>(out - base) + bias, in[0], in[1]);
        in += 2;
      }
      flags >>= 1;
    }

    // Hand on what was decoded since the last pause.
    const std::size_t fresh = static_cast<std::size_t>(out - pending);
    produced += fresh;
    const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, to_skip));
    to_skip -= dropped;
    const std::size_t kept = std::min(fresh - dropped, capacity - stored);
    if (kept != 0) std::memcpy(destination.data() + stored, pending + dropped, kept);
    stored += kept;
    pending = out;

    if (to_skip == 0 && stored == capacity) break;
    if (out >= chunk_end) {
      // Keep the window, the last 4096 bytes, at the front.
      const std::size_t shift = static_cast<std::size_t>(out - base) - kLzssWindowSize;
      std::memmove(base, out - kLzssWindowSize, kLzssWindowSize);
      out -= shift;
      pending = out;
      bias += shift;
    }
  }

  s.In = in;
  s.Flags = flags;
  return produced;
}

}  // namespace

std::size_t LzssExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                       std::int32_t skip) noexcept {
  const std::uint64_t skip_count = skip > 0 ? static_cast<std::uint64_t>(skip) : 0;
  Source s{source.data(), source.data() + source.size(), 0};
  std::uint64_t produced = 0;
  if (!destination.empty()) produced = Decode(destination, skip_count, s);
  produced += CountRest(s);
  const std::uint64_t result = produced > skip_count ? produced - skip_count : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(result, std::numeric_limits<std::size_t>::max()));
}

}  // namespace mirotel::codec
