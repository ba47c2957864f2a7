#include "survey/trace.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

void LzssTrace::Run(std::span<const std::uint8_t> stream, std::size_t decoded_limit) {
  Decode(stream, decoded_limit, Mode::Whole);
}

void LzssTrace::Probe(std::span<const std::uint8_t> stream, std::size_t decoded_limit) {
  Decode(stream, decoded_limit, Mode::Probe);
}

void LzssTrace::RunToEnd(std::span<const std::uint8_t> stream, std::size_t decoded_limit) {
  Decode(stream, decoded_limit, Mode::ToEnd);
}

void LzssTrace::Decode(std::span<const std::uint8_t> stream, std::size_t decoded_limit, Mode mode) {
  const bool probe = mode == Mode::Probe;
  rejected_ = false;
  cut_ = false;
  stream_ = stream;
  // Stored bytes all of one value are filler, not the start of a stream.
  if (probe && OpensWithFiller(stream)) {
    decoded_.clear();
    items_.clear();
    rejected_ = true;
    return;
  }
  decoded_.clear();
  items_.clear();
  decoded_.reserve(std::min(decoded_limit, stream.size() * 2) + kLzssMaxMatch);
  window_.fill(0);
  unwritten_ = 0;
  unsigned write = kLzssFirstWritePosition;
  unsigned flags = 0;
  std::size_t in = 0;
  const std::size_t size = stream.size();
  const std::uint8_t* s = stream.data();
  std::size_t behind = 0;  // ToEnd: items decoded behind the one that brought out the limit
  while (in < size) {
    if (decoded_.size() >= decoded_limit) {
      if (mode != Mode::ToEnd) break;
      if (behind > 0) {
        // Items behind the first one past the limit go on only as a run of its literal.
        const std::size_t first = items_.size() - behind;
        if (items_[first].Literal < 0 || items_.back().Literal != items_[first].Literal) break;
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
    }
    if (flags & 1u) {
      const std::uint8_t b = s[in++];
      window_[write] = b;
      write = (write + 1) & kWindowMask;
      decoded_.push_back(b);
      items_.push_back({static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(decoded_.size()), b});
    } else {
      if (in + 2 > size) break;
      const unsigned b0 = s[in], b1 = s[in + 1];
      in += 2;
      const unsigned position = b0 | ((b1 >> 4) << 8);
      const unsigned length = (b1 & kLengthBits) + kLzssMinMatch;
      if (decoded_.size() < kLzssWindowSize) {
        // Where the position lies in write order.
        const unsigned age = (position - kLzssFirstWritePosition) & kWindowMask;
        if (age >= decoded_.size() && age < kLzssWindowSize - kLzssMaxMatch) {
          ++unwritten_;
          if (probe) {
            rejected_ = true;
            return;
          }
        }
      }
      for (unsigned i = 0; i < length; ++i) {
        const std::uint8_t b = window_[(position + i) & kWindowMask];
        window_[write] = b;
        write = (write + 1) & kWindowMask;
        decoded_.push_back(b);
      }
      items_.push_back({static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(decoded_.size()), -1});
    }
    flags >>= 1;
  }
}

std::optional<std::size_t> LzssTrace::ItemReaching(std::size_t decoded) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), decoded,
                             [](const LzssItemEnd& item, std::size_t d) { return item.Decoded < d; });
  if (it == items_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - items_.begin());
}

std::optional<std::uint32_t> LzssTrace::PaddingEnd(std::size_t first, bool gap_follows, bool* certain) const {
  if (first >= items_.size() || items_[first].Literal < 0) return std::nullopt;
  const std::int16_t value = items_[first].Literal;
  std::size_t last = first;
  while (last + 1 < items_.size() && items_[last + 1].Literal == value) ++last;
  if (last + 1 - first < kPaddingItems) return std::nullopt;
  std::uint32_t end = items_[last].Stored;
  if (certain) *certain = !(end < stream_.size() && stream_[end] == static_cast<std::uint8_t>(value)) && !(cut_ && last + 1 == items_.size());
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
