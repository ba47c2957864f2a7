// SPDX-License-Identifier: GPL-3.0-or-later
// The streaming decoders on any stream, fed in pieces and drained through blocks, held
// against the whole-buffer decoders: LzssStreamDecoder against LzssExpand with any skip,
// RunLengthStreamDecoder against RunLengthExpand with any width; and the greedy packer on the
// stream's bytes.
//
// Input: a mode byte (bit 0: run-length; else bit 1: output blocks larger than the window),
// a byte that picks the piece size, two bytes of skip or width, and the stream. At most kLongestStream bytes of it are read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_pack_stream.h"
#include "codec/lzss_stream.h"
#include "codec/run_length.h"
#include "codec/run_length_stream.h"
#include "testkit/stream_feed.h"

namespace {

constexpr std::size_t kLongestStream = 8192;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Output blocks smaller than the window (decoded item by item through it) or larger (decoded
// in place behind their first 4096 bytes), as the mode byte says.
void Lzss(std::span<const std::uint8_t> stream, std::size_t piece, std::uint16_t skip, bool large_blocks) {
  std::vector<std::uint8_t> whole(mirotel::codec::LzssExpand({}, stream, skip));
  mirotel::codec::LzssExpand(whole, stream, skip);
  mirotel::codec::LzssStreamDecoder decoder(skip);
  const std::size_t block =
      large_blocks ? mirotel::codec::kLzssWindowSize + mirotel::codec::kLzssMaxMatch + 97 * piece : mirotel::codec::kLzssMaxMatch + piece % 5;
  Check(mirotel::testkit::FeedInPieces(decoder, stream, piece, block) == whole);
}

// The greedy packer on the stream's bytes as data: the same stream fed whole and in pieces,
// and the data back from it.
void GreedyPack(std::span<const std::uint8_t> data, std::size_t piece) {
  std::vector<std::uint8_t> whole, pieces;
  mirotel::codec::LzssGreedyPacker one, many;
  one.Feed(data, whole);
  one.Finish(whole);
  for (std::size_t at = 0; at < data.size(); at += piece) many.Feed(data.subspan(at, std::min(piece, data.size() - at)), pieces);
  many.Finish(pieces);
  Check(pieces == whole);
  std::vector<std::uint8_t> back(mirotel::codec::LzssExpand({}, whole, 0));
  mirotel::codec::LzssExpand(back, whole, 0);
  Check(std::equal(back.begin(), back.end(), data.begin(), data.end()));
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

// A pack costs more than a hundred decodes (two fresh 512 KiB hash tables): one input in 256
// packs, picked by a hash of the whole input (FNV-1a), so that an input is always treated alike
// and the fuzzer cannot make the share grow by keeping the inputs that pack.
bool PackShare(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h >> 24 == 0;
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
    Lzss(stream, piece, value, (data[0] & 2) != 0);
    if (PackShare(data, size)) GreedyPack(stream, piece);
  }
  return 0;
}
