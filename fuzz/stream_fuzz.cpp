// The streaming decoders on any stream, fed in pieces and drained through small blocks, held
// against the whole-buffer decoders: LzssStreamDecoder against LzssExpand with any skip,
// RunLengthStreamDecoder against RunLengthExpand with any width.
//
// Input: a mode byte (bit 0: run-length), a byte that picks the piece size, two bytes of
// skip or width, and the stream. At most kLongestStream bytes of it are read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_stream.h"
#include "codec/run_length.h"
#include "codec/run_length_stream.h"
#include "testkit/stream_feed.h"

namespace {

constexpr std::size_t kLongestStream = 8192;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Lzss(std::span<const std::uint8_t> stream, std::size_t piece, std::uint16_t skip) {
  std::vector<std::uint8_t> whole(mirotel::codec::LzssExpand({}, stream, skip));
  mirotel::codec::LzssExpand(whole, stream, skip);
  mirotel::codec::LzssStreamDecoder decoder(skip);
  Check(mirotel::testkit::FeedInPieces(decoder, stream, piece, mirotel::codec::kLzssMaxMatch + piece % 5) == whole);
}

void RunLength(std::span<const std::uint8_t> stream, std::size_t piece, std::uint16_t width) {
  if (width == 0) return;
  std::vector<std::uint8_t> whole(mirotel::codec::RunLengthExpand({}, stream, width), 0);
  mirotel::codec::RunLengthExpand(whole, stream, width);
  mirotel::codec::RunLengthStreamDecoder decoder(width);
  std::vector<std::uint8_t> streamed = mirotel::testkit::FeedInPieces(decoder, stream, piece, decoder.Room());
  streamed.insert(streamed.end(), decoder.Rest().begin(), decoder.Rest().end());
  Check(streamed == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t piece = 1 + data[1] % 64;
  const auto value = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  const std::span<const std::uint8_t> stream(data + 4, std::min(size - 4, kLongestStream));
  if (data[0] & 1) {
    RunLength(stream, piece, static_cast<std::uint16_t>(value % 1024));
  } else {
    Lzss(stream, piece, value);
  }
  return 0;
}
