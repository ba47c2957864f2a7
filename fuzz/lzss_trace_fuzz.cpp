// SPDX-License-Identifier: GPL-3.0-or-later
// The survey's LZSS trace on any stream, held against LzssExpand: in each of its three modes
// it decodes what LzssExpand decodes, as far as it goes; it goes as far as its limit says;
// its items end one behind another where the decoded bytes do; and a probe that is not
// rejected has read no window position that the stream did not write.
//
// Input: two bytes of decoded limit (0xFFFF: no limit), and the stream, at most
// kLongestStream bytes of it (which decode to as much as 72 KiB, past the window many times).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "codec/lzss.h"
#include "survey/trace.h"

using mirotel::codec::LzssExpand;
using mirotel::survey::LzssItemEnd;
using mirotel::survey::LzssTrace;

namespace {

constexpr std::size_t kLongestStream = 4096;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The trace's decoded bytes begin as LzssExpand's, and its items say where they came from.
void CheckTrace(const LzssTrace& trace, std::span<const std::uint8_t> stream, const std::vector<std::uint8_t>& whole) {
  const std::span<const std::uint8_t> decoded = trace.Decoded();
  Check(decoded.size() <= whole.size());
  Check(std::equal(decoded.begin(), decoded.end(), whole.begin()));
  std::uint32_t stored = 0, out = 0;
  for (const LzssItemEnd& item : trace.Items()) {
    Check(item.Stored > stored && item.Stored <= stream.size() && item.Decoded > out);
    const std::uint32_t length = item.Decoded - out;
    if (item.Literal >= 0) {
      Check(length == 1 && decoded[item.Decoded - 1] == item.Literal);
    } else {
      Check(length >= mirotel::codec::kLzssMinMatch && length <= mirotel::codec::kLzssMaxMatch);
    }
    stored = item.Stored;
    out = item.Decoded;
  }
  Check(out == decoded.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t coded_limit = data[0] | (std::size_t{data[1]} << 8);
  const std::size_t limit = coded_limit == 0xFFFF ? std::numeric_limits<std::size_t>::max() : coded_limit;
  const std::span<const std::uint8_t> stream(data + 2, std::min(size - 2, kLongestStream));

  std::vector<std::uint8_t> whole(LzssExpand({}, stream, 0));
  Check(LzssExpand(whole, stream, 0) == whole.size());

  static LzssTrace trace;  // buffers kept between inputs, as the survey keeps them
  trace.Run(stream, std::numeric_limits<std::size_t>::max());
  CheckTrace(trace, stream, whole);
  Check(trace.Decoded().size() == whole.size());

  trace.Run(stream, limit);
  CheckTrace(trace, stream, whole);
  const std::size_t got = trace.Decoded().size();
  Check(whole.size() <= limit ? got == whole.size() : got >= limit && got < limit + mirotel::codec::kLzssMaxMatch);
  if (const auto reaching = trace.ItemReaching(std::min(limit, got))) {
    Check(trace.Items()[*reaching].Decoded >= std::min(limit, got));
  }

  trace.RunToEnd(stream, limit);
  CheckTrace(trace, stream, whole);
  Check(trace.Decoded().size() >= std::min(limit, whole.size()));
  bool certain = false;
  if (const auto end = trace.PaddingEnd(trace.Items().empty() ? 0 : trace.Items().size() - 1, true, &certain)) {
    Check(*end <= stream.size());
  }

  trace.Probe(stream, limit);
  if (!trace.Rejected()) {
    CheckTrace(trace, stream, whole);
    Check(trace.UnwrittenReads() == 0);
  } else {
    Check(trace.Decoded().size() <= whole.size());
  }

  // Taking some reads of the cleared window (as many as the limit's low six bits say): it
  // decodes what LzssExpand decodes, and stops at the first read past them.
  const std::uint32_t taken = data[0] & 0x3Fu;
  trace.Probe(stream, limit, taken);
  if (!trace.Rejected()) {
    CheckTrace(trace, stream, whole);
    Check(trace.UnwrittenReads() <= taken);
  } else {
    Check(trace.Decoded().size() <= whole.size());
    Check(trace.UnwrittenReads() == taken + 1 || trace.UnwrittenReads() == 0);
  }
  return 0;
}
