// SPDX-License-Identifier: GPL-3.0-or-later
// Tracing decoders for measuring where packed data lies: they decode as LzssExpand and
// RunLengthExpand do, and also say where in the stored bytes each piece of output came from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirotel::survey {

// The end of one LZSS item: stored bytes consumed and decoded bytes produced after it,
// both counted from the stream's first byte.
struct LzssItemEnd {
  std::uint32_t Stored;
  std::uint32_t Decoded;
  std::int16_t Literal;  // the literal byte, or -1 for a back reference
};

// Decodes one LZSS stream and keeps every item's end. Buffers are kept between runs.
class LzssTrace {
 public:
  // Decodes from the first byte of `stream` until `decoded_limit` bytes are produced or the
  // stream's bytes run out (an item cut off by the end yields nothing).
  void Run(std::span<const std::uint8_t> stream, std::size_t decoded_limit);
  // The same for measuring where a stream with `decoded_limit` bytes of data ends: behind the
  // item that brings them out, one more item, and on while items are literals of that item's
  // value (padding, which PaddingEnd measures), at most kPaddingMost of them. A padding run
  // cut there ends where it is not known (PaddingEnd says so). The work and the buffers are
  // bounded by the data's length, not by the stored bytes behind it.
  void RunToEnd(std::span<const std::uint8_t> stream, std::size_t decoded_limit);
  static constexpr std::size_t kPaddingMost = std::size_t{1} << 16;
  // The same for trying whether a stream begins at the first byte: stops at the first read
  // of an unwritten window position (UnwrittenReads), and where the first kProbeFiller stored
  // bytes are all one value (filler, not a stream's start). Rejected() then says so.
  // With `cleared_reads`, as many such reads are taken (they read the cleared window's zeros,
  // as a packer may have it do) and the next one stops it: a start in other bytes soon makes
  // reads of unwritten places, so a probe there still ends after a few items.
  void Probe(std::span<const std::uint8_t> stream, std::size_t decoded_limit, std::uint32_t cleared_reads = 0);
  bool Rejected() const { return rejected_; }

  std::span<const std::uint8_t> Decoded() const { return {decoded_.data(), decoded_size_}; }
  std::span<const LzssItemEnd> Items() const { return {items_.data(), items_size_}; }
  // Back references that read a window position no byte of the stream has written yet
  // (the kLzssMaxMatch positions in front of the first write position excepted, which
  // packers match against as known zeros). A packer's stream has none; reading from inside a stream or
  // from other bytes soon makes some.
  std::uint32_t UnwrittenReads() const { return unwritten_; }

  // The first item after which at least `decoded` bytes are out, or nullopt.
  std::optional<std::size_t> ItemReaching(std::size_t decoded) const;

  // Padding behind a stream's data: from item `first` on, a run of at least kPaddingItems
  // literal items of one byte value. A packer writes a run of equal bytes as a back
  // reference, so such a run is filler that a tool added to bring the stream to a size.
  // Returns the stored length up to the run's end, or nullopt. Where no other stream follows
  // right behind (`gap_follows`), a flag byte 0xFF behind the run that opens no further
  // item of it counts with it.
  // Where the byte behind the run has the padding's value (a flag byte that ended the run),
  // bytes of that value follow the padding and its true end cannot be told: `certain` is
  // then false.
  std::optional<std::uint32_t> PaddingEnd(std::size_t first, bool gap_follows, bool* certain = nullptr) const;
  static constexpr std::size_t kPaddingItems = 16;
  static constexpr std::size_t kProbeFiller = 32;
  // Whether `bytes` open with kProbeFiller bytes of one value: filler, not a stream.
  static bool OpensWithFiller(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kProbeFiller &&
           std::all_of(bytes.begin(), bytes.begin() + kProbeFiller, [&](std::uint8_t b) { return b == bytes[0]; });
  }

 private:
  // Buffers of the decoded bytes and the items: the first decoded_size_ and items_size_ of
  // them hold the last run's.
  std::vector<std::uint8_t> decoded_;
  std::vector<LzssItemEnd> items_;
  std::size_t decoded_size_ = 0;
  std::size_t items_size_ = 0;
  std::span<const std::uint8_t> stream_;
  std::uint32_t unwritten_ = 0;
  bool rejected_ = false;
  bool cut_ = false;  // a padding run went on behind the last item decoded
  enum class Mode { Whole, Probe, ToEnd };
  void Decode(std::span<const std::uint8_t> stream, std::size_t decoded_limit, Mode mode, std::uint32_t cleared_reads = 0);
  // Room for `decoded` bytes and `items` items, what the buffers hold kept.
  void Grow(std::size_t decoded, std::size_t items);
};

// One run-length stream read from its first byte until it has closed `height` rows.
struct RunLengthTrace {
  std::uint32_t Stored = 0;        // bytes up to and including the last end-of-row command
  std::uint32_t Rows = 0;          // end-of-row commands met (at most `height`)
  std::uint32_t Commands = 0;      // commands read, up to that point
  std::uint32_t Idle = 0;          // of these, commands that write nothing and close no row
  std::uint32_t Overlong = 0;      // rows that a literal carried past the width
  std::uint32_t Trailing = 0;      // two-byte commands that write nothing right behind the last row
  std::uint32_t LeadingIdle = 0;   // stored bytes of commands writing nothing in front of the first that writes
  bool Complete = false;           // `height` rows closed within the bytes given
  // Stored bytes from the first that the trace looked at: it reads the same from any bytes
  // that begin with these. Where it ran into the end of the bytes given, more than all of them.
  std::uint64_t Looked = 0;
  std::vector<std::uint8_t> Pixels;  // width x height, rows as RunLengthExpand writes them
  std::size_t Dirty = 0;             // bytes of Pixels that may be nonzero (cleared by the next trace)
};

// Reads `stream` as RunLengthExpand does with a row width of `width`, stopping after
// `height` end-of-row commands (then taking in the two-byte commands that write nothing
// right behind them) or at the end of the bytes.
void TraceRunLength(std::span<const std::uint8_t> stream, std::uint16_t width, std::uint16_t height,
                    RunLengthTrace& out);

}  // namespace mirotel::survey
