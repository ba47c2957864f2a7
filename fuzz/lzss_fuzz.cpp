// LzssExpand on any stream with any skip and capacity, held against the step-by-step
// decoder and against the streaming decoder fed in pieces; and LzssPack on any data, which
// must unpack to the same bytes.
//
// Input: a mode byte; for decoding then three bytes of skip (minus 256, so that negative
// skips occur), two bytes of capacity, and the stream. For packing, the rest is the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/lzss_stream.h"
#include "tests/codec/lzss_model.h"
#include "tests/codec/stream_feed.h"

using mirotel::codec::LzssExpand;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Decode(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return;
  const std::int32_t skip = static_cast<std::int32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) - 256;
  const std::size_t capacity = data[3] | (data[4] << 8);
  const std::span<const std::uint8_t> stream(data + 5, size - 5);

  const std::size_t count = LzssExpand({}, stream, skip);
  // Exactly the capacity on the heap, so that a write past it is caught.
  std::vector<std::uint8_t> got(capacity), want(capacity);
  Check(LzssExpand(got, stream, skip) == count);
  Check(mirotel::codec::StepwiseLzssExpand(want, stream, skip) == count);
  const std::size_t stored = capacity < count ? capacity : count;
  Check(stored == 0 || std::memcmp(got.data(), want.data(), stored) == 0);

  // The streaming decoder, fed pieces of a size the capacity picks, through an output block
  // of just the longest item.
  if (skip < 0 || count > 1 << 16) return;
  const std::size_t piece = 1 + capacity % 7;
  mirotel::codec::LzssStreamDecoder decoder(static_cast<std::uint64_t>(skip));
  const std::vector<std::uint8_t> streamed =
      mirotel::codec::FeedInPieces(decoder, stream, piece, mirotel::codec::kLzssMaxMatch);
  Check(streamed.size() == count);
  std::vector<std::uint8_t> whole(count);
  LzssExpand(whole, stream, skip);
  Check(streamed == whole);
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> packed = mirotel::codec::LzssPack({data, size});
  std::vector<std::uint8_t> back(size);
  Check(LzssExpand(back, packed, 0) == size);
  Check(size == 0 || std::memcmp(back.data(), data, size) == 0);
  // A packed stream has an item for every bit of its flag bytes but the last one's.
  Check(packed.size() <= size + size / 8 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    RoundTrip(data + 1, size - 1);
  } else {
    Decode(data + 1, size - 1);
  }
  return 0;
}
