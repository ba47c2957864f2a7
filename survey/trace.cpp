// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/trace.h"

#include <algorithm>
#include <cstring>

#include "codec/lzss.h"

namespace mirotel::survey {
namespace {

using codec::kLzssFirstWritePosition;
using codec::kLzssMaxMatch;
using codec::kLzssMinMatch;
using codec::kLzssWindowSize;
constexpr unsigned kWindowMask = kLzssWindowSize - 1;
// A reference's two bytes: the low eight bits of the position, then its high four bits and
// the length less kLzssMinMatch.
constexpr unsigned kLengthBits = 0x0Fu;
static_assert(kLengthBits + kLzssMinMatch == kLzssMaxMatch && (kLzssWindowSize & kWindowMask) == 0);
// A flag byte with a bit above each of its eight unread ones: a group is done when the
// byte is shifted out.
constexpr unsigned kFlagsLoaded = 0xFF00u;
constexpr std::size_t kGroupItems = 8;  // items under one flag byte

}  // namespace

void LzssTrace::Run(std::span<const std::uint8_t> stream, std::size_t decoded_limit) {
  Decode(stream, decoded_limit, Mode::Whole);
}

void LzssTrace::Probe(std::span<const std::uint8_t> stream, std::size_t decoded_limit, std::uint32_t cleared_reads) {
  Decode(stream, decoded_limit, Mode::Probe, cleared_reads);
}

void LzssTrace::RunToEnd(std::span<const std::uint8_t> stream, std::size_t decoded_limit) {
  Decode(stream, decoded_limit, Mode::ToEnd);
}

void LzssTrace::Decode(std::span<const std::uint8_t> stream, std::size_t decoded_limit, Mode mode, std::uint32_t cleared_reads) {
  const bool probe = mode == Mode::Probe;
  rejected_ = false;
  cut_ = false;
  stream_ = stream;
  decoded_size_ = 0;
  items_size_ = 0;
  unwritten_ = 0;
  // Stored bytes all of one value are filler, not the start of a stream.
  if (probe && OpensWithFiller(stream)) {
    rejected_ = true;
    return;
  }
  // The decoded bytes are the window's history: a reference reads the byte `distance` back
  // from the next one (1 to 4096 back), and the cleared window's zero where that lies in
  // front of the first. Buffers grow as the stream needs and are kept between runs; locals
  // hold where they stand, so that the loop keeps them in registers.
  Grow(std::min(decoded_limit, stream.size() * 2) + kLzssMaxMatch, 1);
  std::uint8_t* out = decoded_.data();
  std::size_t produced = 0;
  std::size_t out_room = decoded_.size();
  LzssItemEnd* items = items_.data();
  std::size_t count = 0;
  std::size_t item_room = items_.size();
  unsigned flags = 0;
  std::size_t in = 0;
  const std::size_t size = stream.size();
  const std::uint8_t* s = stream.data();
  std::size_t behind = 0;  // ToEnd: items decoded behind the one that brought out the limit
  while (in < size) {
    if (produced >= decoded_limit) {
      if (mode != Mode::ToEnd) break;
      if (behind > 0) {
        // Items behind the first one past the limit go on only as a run of its literal.
        const std::size_t first = count - behind;
        if (items[first].Literal < 0 || items[count - 1].Literal != items[first].Literal) break;
        if (behind > kPaddingMost) {
          cut_ = true;
          break;
        }
      }
      ++behind;
    }
    if ((flags & kFlagsLoaded) == 0) {
      flags = s[in++] | kFlagsLoaded;
      if (in >= size) break;
      // A group of eight literals whose bytes are all there and that stays short of the
      // limit: taken at once, as the loop below would take them one by one.
      if (flags == (0xFFu | kFlagsLoaded) && size - in >= kGroupItems && decoded_limit >= produced + kGroupItems) {
        if (produced + kGroupItems + kLzssMaxMatch > out_room || count + kGroupItems > item_room) {
          Grow(produced + kGroupItems + kLzssMaxMatch, count + kGroupItems);
          out = decoded_.data();
          out_room = decoded_.size();
          items = items_.data();
          item_room = items_.size();
        }
        std::memcpy(out + produced, s + in, kGroupItems);
        LzssItemEnd* const group = items + count;
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kGroupItems; ++k) {
          group[k] = {static_cast<std::uint32_t>(in + k + 1), static_cast<std::uint32_t>(produced + k + 1), s[in + k]};
        }
        in += kGroupItems;
        produced += kGroupItems;
        count += kGroupItems;
        flags = 0;
        continue;
      }
    }
    if (produced + kLzssMaxMatch > out_room || count == item_room) {
      Grow(produced + kLzssMaxMatch, count + 1);
      out = decoded_.data();
      out_room = decoded_.size();
      items = items_.data();
      item_room = items_.size();
    }
    if (flags & 1u) {
      const std::uint8_t b = s[in++];
      out[produced++] = b;
      items[count++] = {static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(produced), b};
    } else {
      if (in + 2 > size) break;
      const unsigned b0 = s[in], b1 = s[in + 1];
      in += 2;
      const unsigned position = b0 | ((b1 >> 4) << 8);
      const unsigned length = (b1 & kLengthBits) + kLzssMinMatch;
      // The window position that the next byte is written to, and how far back the
      // reference reads from it.
      const unsigned write = (kLzssFirstWritePosition + produced) & kWindowMask;
      const std::size_t distance = ((write - position - 1) & kWindowMask) + 1;
      if (produced < kLzssWindowSize) {
        // Where the position lies in write order.
        const unsigned age = (position - kLzssFirstWritePosition) & kWindowMask;
        if (age >= produced && age < kLzssWindowSize - kLzssMaxMatch) {
          ++unwritten_;
          if (probe && unwritten_ > cleared_reads) {
            rejected_ = true;
            break;
          }
        }
      }
      if (distance >= kLzssMaxMatch && distance <= produced) {
        // The source lies wholly in front: the longest copy at once (the buffer has room for
        // it; what lies past the reference's length is written over or never read).
        std::memcpy(out + produced, out + produced - distance, kLzssMaxMatch);
      } else if (distance <= produced) {
        const std::uint8_t* from = out + produced - distance;
        std::uint8_t* to = out + produced;
        for (unsigned i = 0; i < length; ++i) to[i] = from[i];  // forward: a near source repeats
      } else {
        for (unsigned i = 0; i < length; ++i) {
          const std::size_t at = produced + i;
          out[at] = distance <= at ? out[at - distance] : 0;
        }
      }
      produced += length;
      items[count++] = {static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(produced), -1};
    }
    flags >>= 1;
  }
  decoded_size_ = produced;
  items_size_ = count;
}

void LzssTrace::Grow(std::size_t decoded, std::size_t items) {
  // Doubling: the work of growing stays proportional to the bytes decoded. A resize keeps
  // what the buffers hold and clears only what it adds.
  if (decoded > decoded_.size()) decoded_.resize(std::max(decoded, 2 * decoded_.size()));
  if (items > items_.size()) items_.resize(std::max(items, 2 * items_.size()));
}

std::optional<std::size_t> LzssTrace::ItemReaching(std::size_t decoded) const {
  const std::span<const LzssItemEnd> items = Items();
  auto it = std::lower_bound(items.begin(), items.end(), decoded,
                             [](const LzssItemEnd& item, std::size_t d) { return item.Decoded < d; });
  if (it == items.end()) return std::nullopt;
  return static_cast<std::size_t>(it - items.begin());
}

std::optional<std::uint32_t> LzssTrace::PaddingEnd(std::size_t first, bool gap_follows, bool* certain) const {
  if (first >= items_size_ || items_[first].Literal < 0) return std::nullopt;
  const std::int16_t value = items_[first].Literal;
  std::size_t last = first;
  while (last + 1 < items_size_ && items_[last + 1].Literal == value) ++last;
  if (last + 1 - first < kPaddingItems) return std::nullopt;
  std::uint32_t end = items_[last].Stored;
  if (certain) *certain = !(end < stream_.size() && stream_[end] == static_cast<std::uint8_t>(value)) && !(cut_ && last + 1 == items_size_);
  if (gap_follows && end < stream_.size() && stream_[end] == 0xFF) {
    // A flag byte that opens a group of the padding, behind which the run stops.
    ++end;
  }
  return end;
}

void TraceRunLength(std::span<const std::uint8_t> stream, std::uint16_t width, std::uint16_t height,
                    RunLengthTrace& out) {
  out.Stored = out.Rows = out.Commands = out.Idle = out.Overlong = out.Trailing = out.LeadingIdle = 0;
  out.Complete = false;
  out.Looked = 0;
  const std::size_t area = std::size_t{width} * height;
  if (out.Pixels.size() != area) {
    out.Pixels.assign(area, 0);
  } else {
    std::fill(out.Pixels.begin(), out.Pixels.begin() + static_cast<std::ptrdiff_t>(std::min(out.Dirty, area)), 0);
  }
  out.Dirty = 0;
  const std::size_t size = stream.size();
  const std::uint8_t* s = stream.data();
  std::size_t in = 0;
  std::size_t row_start = 0, count = 0;  // output position = row_start + count
  bool wrote = false;
  auto put = [&](std::size_t at, std::uint8_t b) {
    if (at < area) {
      out.Pixels[at] = b;
      out.Dirty = std::max(out.Dirty, at + 1);
    }
  };
  auto look = [&](std::size_t end) { out.Looked = std::max<std::uint64_t>(out.Looked, end); };
  bool stopped = false;  // by what the bytes read say, not by their end
  while (in + 2 <= size && out.Rows < height) {
    const std::uint8_t c = s[in], a = s[in + 1];
    in += 2;
    look(in);
    ++out.Commands;
    // Far more commands that write nothing than a picture's code has: not a picture.
    if (out.Commands >= 64 && out.Idle * 4 > out.Commands) {
      stopped = true;
      break;
    }
    if (c == 0x00) {
      if (in + 2 > size) break;
      const std::uint8_t p0 = s[in], p1 = s[in + 1];
      in += 2;
      look(in);
      if (a == 0 || count >= width) {
        ++out.Idle;
        if (!wrote) out.LeadingIdle = static_cast<std::uint32_t>(in);
      } else {
        wrote = true;
        for (unsigned k = 0; k < a && count < width; ++k) {
          put(row_start + count, p0);
          put(row_start + count + 1, p1);
          count += 2;
        }
      }
    } else if (c == 0x80) {
      if (in + 2 > size) break;
      in += 2;
      look(in);
      wrote = true;
      row_start += width;  // the rest of the row stays zero
      count = 0;
      ++out.Rows;
      out.Stored = static_cast<std::uint32_t>(in);
    } else if (c == 0xFF && a >= 0x80) {
      const std::size_t n = 2u * (256u - a);
      if (in + n > size) break;
      look(in + n);
      wrote = true;
      for (std::size_t k = 0; k < n; ++k) put(row_start + count + k, s[in + k]);
      in += n;
      count += n;
      // A row run past the width is cut back by its end of row; a picture's code does not
      // do that, and such rows tell nothing more.
      if (count > width) {
        ++out.Overlong;
        stopped = true;
        break;
      }
    } else {
      ++out.Idle;
      if (!wrote) out.LeadingIdle = static_cast<std::uint32_t>(in);
    }
  }
  // Stopped where fewer bytes are left than the next command takes: what it read depends on
  // where the bytes end.
  const bool ran_out = out.Rows < height && !stopped;
  out.Complete = out.Rows == height;
  if (out.Complete) {
    std::size_t at = out.Stored;
    while (at + 2 <= size && s[at] != 0x00 && s[at] != 0x80 && !(s[at] == 0xFF && s[at + 1] >= 0x80)) {
      at += 2;
      ++out.Trailing;
    }
    look(at + 2);  // the command that stops the trailing ones, or the end of the bytes
    out.Stored = static_cast<std::uint32_t>(at);
  }
  if (ran_out) out.Looked = std::uint64_t{size} + 1;
}

}  // namespace mirotel::survey
