// SPDX-License-Identifier: GPL-3.0-or-later
// The hunk codecs of a CD in a CHD. The CD codecs (cdlz, cdzl, cdzs, cdfl) split a hunk's
// frames into their sector data and their subcode and compress each with one codec:
//   cdlz, cdzl, cdzs: a bitmap with one bit a frame (set where the encoder took out the sync
//     bytes and the P and Q parity of a Mode 1 sector, which the decoder puts back), the length
//     of the sector data's compressed bytes (2 bytes, 3 for hunks of 64 KB or more), the sector
//     data (LZMA, deflate or Zstandard) and the subcode (deflate, deflate or Zstandard);
//   cdfl: the sector data as FLAC (16-bit stereo, big-endian samples, no stream header), then
//     the subcode deflated.
// The general codecs (zlib, lzma, zstd) compress the whole hunk.
#include "source/chd_codecs.h"

#include <array>
#include <cstring>
#include <vector>

#include <zlib.h>

#if MIROTEL_CHD_LIBLZMA
#include <lzma.h>
#endif
#if MIROTEL_CHD_FLAC
#include <FLAC/stream_decoder.h>
#endif
#if MIROTEL_CHD_ZSTD
#include <zstd.h>
#endif

namespace mirotel::host::chd {

namespace {

constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    cause = "out of memory";
    return false;
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.total_out == out.size();
  inflateEnd(&z);
  if (!whole) cause = status == Z_STREAM_END || status == Z_BUF_ERROR ? "the deflated data is not of the hunk's size"
                                                                      : "damaged deflated data";
  return whole;
}

bool Lzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
  const std::uint32_t dictionary = LzmaDictionary(static_cast<std::uint32_t>(out.size()));
#if MIROTEL_CHD_LIBLZMA && !MIROTEL_CHD_OWN_DECODERS
  const bool ok = LzmaDecodeLibrary(in, out, dictionary);
#else
  const bool ok = LzmaDecodeOwn(in, out, dictionary);
#endif
  if (!ok) cause = "damaged LZMA data";
  return ok;
}

bool Zstd(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
#if MIROTEL_CHD_ZSTD
  const std::size_t made = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(made)) {
    cause = std::string("damaged Zstandard data (") + ZSTD_getErrorName(made) + ")";
    return false;
  }
  if (made != out.size()) {
    cause = "the Zstandard data is not of the hunk's size";
    return false;
  }
  return true;
#else
  (void)in;
  (void)out;
  cause = "this build reads no Zstandard-compressed hunks";
  return false;
#endif
}

// FLAC of the sector data, as many bytes of `in` as it takes; `used` is how many that was.
bool Flac(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& used, std::string& cause) {
#if MIROTEL_CHD_FLAC && !MIROTEL_CHD_OWN_DECODERS
  const bool ok = FlacDecodeLibrary(in, out, used);
#else
  const bool ok = FlacDecodeOwn(in, out, used);
#endif
  if (!ok) cause = "damaged FLAC data";
  return ok;
}

// Spreads the sector data of `frames` frames, decompressed to the start of `out`, to their
// frames, and puts each frame's subcode after its sector data. From the last frame back, so that
// no sector is overwritten before it has moved.
void Interleave(std::span<std::uint8_t> out, std::span<const std::uint8_t> subcode, std::size_t frames) {
  for (std::size_t f = frames; f-- > 0;) {
    std::memmove(&out[f * kFrameBytes], &out[f * kSectorDataBytes], kSectorDataBytes);
    std::memcpy(&out[f * kFrameBytes + kSectorDataBytes], &subcode[f * kSubcodeBytes], kSubcodeBytes);
  }
}

bool CdHunk(std::uint32_t codec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
  if (out.size() % kFrameBytes != 0) {
    cause = "a hunk of no whole frames";
    return false;
  }
  const std::size_t frames = out.size() / kFrameBytes;
  // The sector data decompresses into the hunk's own buffer and is spread to its frames there;
  // the subcode, 96 bytes a frame, waits beside.
  const auto sectors = out.first(frames * kSectorDataBytes);
  std::array<std::uint8_t, 256 * kSubcodeBytes> subcode_bytes;
  if (frames > 256) {
    cause = "a hunk of more than 256 frames";
    return false;
  }
  const auto subcode = std::span(subcode_bytes).first(frames * kSubcodeBytes);
  if (codec == kCodecCdFlac) {
    std::size_t used = 0;
    if (!Flac(in, sectors, used, cause)) return false;
    if (!Inflate(in.subspan(used), subcode, cause)) return false;
    Interleave(out, subcode, frames);
    return true;
  }
  const std::size_t length_bytes = out.size() < 65536 ? 2 : 3;
  const std::size_t bitmap_bytes = (frames + 7) / 8;
  const std::size_t header_bytes = bitmap_bytes + length_bytes;
  if (in.size() < header_bytes) {
    cause = "the compressed data ends in its header";
    return false;
  }
  std::size_t base = 0;
  for (std::size_t i = 0; i < length_bytes; ++i) base = (base << 8) | in[bitmap_bytes + i];
  if (base > in.size() - header_bytes) {
    cause = "the sector data runs past the hunk's compressed bytes";
    return false;
  }
  const auto base_in = in.subspan(header_bytes, base);
  const auto subcode_in = in.subspan(header_bytes + base);
  bool ok = false;
  if (codec == kCodecCdLzma) ok = Lzma(base_in, sectors, cause) && Inflate(subcode_in, subcode, cause);
  else if (codec == kCodecCdZlib) ok = Inflate(base_in, sectors, cause) && Inflate(subcode_in, subcode, cause);
  else ok = Zstd(base_in, sectors, cause) && Zstd(subcode_in, subcode, cause);
  if (!ok) return false;
  Interleave(out, subcode, frames);
  for (std::size_t f = 0; f < frames; ++f) {
    if ((in[f / 8] >> (f % 8)) & 1) {
      const auto sector = out.subspan(f * kFrameBytes).first<kSectorDataBytes>();
      std::memcpy(sector.data(), kSync.data(), kSync.size());
      GenerateEcc(sector);
    }
  }
  return true;
}

// GF(2^8) (polynomial x^8 + x^4 + x^3 + x^2 + 1): the inverse of times three, for the last step
// of each code.
const std::array<std::uint8_t, 256>& Divide3() {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const int d = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      t[static_cast<std::uint8_t>(i ^ d)] = static_cast<std::uint8_t>(i);
    }
    return t;
  }();
  return table;
}

// Eight bytes at once: each times two in GF(2^8). No bit crosses into the next byte: the high
// bits are masked off before the shift and the reduction (0x1D) fits a byte.
std::uint64_t Times2(std::uint64_t x) {
  return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((x >> 7) & 0x0101010101010101ull) * 0x1D);
}

// The codes of `columns` columns, their bytes fed a row at a time: a column's accumulators take
// a ^= v, b ^= v, a = 2a for each of its bytes; its two parity bytes are then
// a' = (2a ^ b) / 3 and a' ^ b. Words of eight columns each; a row is read as `Words` words.
template <std::size_t Words>
class ParityColumns {
 public:
  void Feed(const std::uint8_t* row) {
    for (std::size_t w = 0; w < Words; ++w) {
      std::uint64_t v;
      std::memcpy(&v, row + 8 * w, 8);
      Feed(w, v);
    }
  }
  void Feed(std::size_t w, std::uint64_t v) {
    b_[w] ^= v;
    a_[w] = Times2(a_[w] ^ v);
  }
  void Finish(std::size_t columns, std::uint8_t* parity) const {
    std::array<std::uint8_t, 8 * Words> a{}, b{};
    for (std::size_t w = 0; w < Words; ++w) {
      const std::uint64_t doubled = Times2(a_[w]);
      std::memcpy(a.data() + 8 * w, &doubled, 8);
      std::memcpy(b.data() + 8 * w, &b_[w], 8);
    }
    const auto& divide3 = Divide3();
    for (std::size_t c = 0; c < columns; ++c) {
      const std::uint8_t value = divide3[a[c] ^ b[c]];
      parity[c] = value;
      parity[c + columns] = static_cast<std::uint8_t>(value ^ b[c]);
    }
  }

 private:
  std::array<std::uint64_t, Words> a_{}, b_{};
};

}  // namespace

std::string CodecName(std::uint32_t codec) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(codec >> shift);
    if (c < 0x21 || c > 0x7E) return "codec " + std::to_string(codec);
    name += c;
  }
  return name;
}

bool CodecRead(std::uint32_t codec) {
  switch (codec) {
    case kCodecZlib: case kCodecLzma: case kCodecCdZlib: case kCodecCdLzma:
      return true;
    case kCodecCdFlac:
      return true;
    case kCodecZstd: case kCodecCdZstd:
      return MIROTEL_CHD_ZSTD != 0;
    default:
      return false;
  }
}

bool DecodeHunk(std::uint32_t codec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
  switch (codec) {
    case kCodecZlib:
      return Inflate(in, out, cause);
    case kCodecLzma:
      return Lzma(in, out, cause);
    case kCodecZstd:
      return Zstd(in, out, cause);
    case kCodecCdZlib: case kCodecCdLzma: case kCodecCdZstd: case kCodecCdFlac:
      return CdHunk(codec, in, out, cause);
    default:
      cause = "an unknown codec";
      return false;
  }
}

std::uint32_t LzmaDictionary(std::uint32_t bytes) {
  // The LZMA SDK's level 9 with the data's size known: the least 2 << i or 3 << i (i from 11)
  // that holds it.
  for (int i = 11; i <= 30; ++i) {
    if (bytes <= (std::uint32_t(2) << i)) return std::uint32_t(2) << i;
    if (bytes <= (std::uint32_t(3) << i)) return std::uint32_t(3) << i;
  }
  return std::uint32_t(3) << 30;
}

#if MIROTEL_CHD_LIBLZMA
namespace {

// A raw LZMA decoder kept by each thread from hunk to hunk: liblzma sets up a stream it has
// decoded before again without allocating its dictionary and state anew.
class LzmaStream {
 public:
  LzmaStream() = default;
  ~LzmaStream() { lzma_end(&stream_); }
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  lzma_stream* Start(std::uint32_t dictionary) {
    lzma_options_lzma options{};
    options.dict_size = dictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&stream_, filters) != LZMA_OK) return nullptr;
    return &stream_;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

bool LzmaDecodeLibrary(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t dictionary) {
  thread_local LzmaStream decoder;
  lzma_stream* stream = decoder.Start(dictionary);
  if (stream == nullptr) return false;
  stream->next_in = in.data();
  stream->avail_in = in.size();
  stream->next_out = out.data();
  stream->avail_out = out.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK && stream->avail_out > 0) {
    const std::size_t before_in = stream->avail_in, before_out = stream->avail_out;
    status = lzma_code(stream, LZMA_RUN);
    if (status == LZMA_OK && stream->avail_in == before_in && stream->avail_out == before_out) break;
  }
  return (status == LZMA_OK || status == LZMA_STREAM_END) && stream->avail_out == 0;
}
#endif

#if MIROTEL_CHD_FLAC
namespace {

// libFLAC over a stream without its header: the decoder is handed a STREAMINFO of our own
// (44.1 kHz, 2 channels, 16 bits, blocks of `block` samples) ahead of the frames.
class FlacSectors {
 public:
  FlacSectors(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t block) : in_(in), out_(out) {
    const std::uint8_t info[42] = {
        'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // the last metadata block: STREAMINFO, 34 bytes
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
        static_cast<std::uint8_t>(block), 0, 0, 0, 0, 0, 0,  // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0,  // 44100 Hz, 2 channels, 16 bits, length unknown
    };
    std::memcpy(header_.data(), info, sizeof info);
  }

  // Decodes out.size() / 4 stereo samples; `used` is then how many bytes of `in` the frames took.
  bool Decode(std::size_t& used) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return false;
    FLAC__stream_decoder_set_md5_checking(decoder, false);
    bool ok = FLAC__stream_decoder_init_stream(decoder, &ReadBytes, nullptr, &Tell, nullptr, nullptr, &Write, nullptr,
                                               &Error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    while (ok && !failed_ && written_ < out_.size()) {
      if (!FLAC__stream_decoder_process_single(decoder)) ok = false;
      const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
      if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) ok = false;
    }
    FLAC__uint64 position = 0;
    if (ok && !failed_ && FLAC__stream_decoder_get_decode_position(decoder, &position) && position >= header_.size() &&
        position - header_.size() <= in_.size()) {
      used = static_cast<std::size_t>(position - header_.size());
    } else {
      ok = false;
    }
    FLAC__stream_decoder_delete(decoder);
    return ok && !failed_;
  }

 private:
  static FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                                 void* self_) {
    auto* self = static_cast<FlacSectors*>(self_);
    const std::size_t total = self->header_.size() + self->in_.size();
    if (self->read_ >= total) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::size_t n = 0;
    while (n < *bytes && self->read_ < total) {
      buffer[n++] = self->read_ < self->header_.size() ? self->header_[self->read_]
                                                       : self->in_[self->read_ - self->header_.size()];
      ++self->read_;
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self_) {
    *offset = static_cast<FlacSectors*>(self_)->read_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const samples[], void* self_) {
    auto* self = static_cast<FlacSectors*>(self_);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        std::size_t(frame->header.blocksize) * 4 > self->out_.size() - self->written_) {
      self->failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
      for (int c = 0; c < 2; ++c) {
        const auto sample = static_cast<std::uint16_t>(samples[c][i]);
        self->out_[self->written_++] = static_cast<std::uint8_t>(sample >> 8);
        self->out_[self->written_++] = static_cast<std::uint8_t>(sample);
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self_) {
    static_cast<FlacSectors*>(self_)->failed_ = true;
  }

  std::span<const std::uint8_t> in_;
  std::span<std::uint8_t> out_;
  std::array<std::uint8_t, 42> header_{};
  std::size_t read_ = 0;
  std::size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace

bool FlacDecodeLibrary(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& used) {
  // chdman's block: a quarter of the bytes (stereo 16-bit samples), halved down to 2352 at most.
  std::uint32_t block = static_cast<std::uint32_t>(out.size() / 4);
  while (block > kSectorDataBytes) block /= 2;
  FlacSectors flac(in, out, block);
  return flac.Decode(used);
}
#endif


std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  // Sixteen bytes a step: table k gives a byte's CRC followed by k zero bytes.
  static const auto tables = [] {
    std::array<std::array<std::uint16_t, 256>, 16> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 8;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      t[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < t.size(); ++k)
      for (std::size_t i = 0; i < 256; ++i)
        t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 16; n -= 16, p += 16) {
    crc = static_cast<std::uint16_t>(
        tables[15][(crc >> 8) ^ p[0]] ^ tables[14][(crc & 0xFF) ^ p[1]] ^ tables[13][p[2]] ^ tables[12][p[3]] ^
        tables[11][p[4]] ^ tables[10][p[5]] ^ tables[9][p[6]] ^ tables[8][p[7]] ^ tables[7][p[8]] ^ tables[6][p[9]] ^
        tables[5][p[10]] ^ tables[4][p[11]] ^ tables[3][p[12]] ^ tables[2][p[13]] ^ tables[1][p[14]] ^ tables[0][p[15]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

void GenerateEcc(std::span<std::uint8_t, kSectorDataBytes> sector) {
  // P over the header and the data (2064 bytes from offset 12) into 2076-2247: 86 columns of 24
  // rows, row r the 86 bytes from 86r (read as 88: the last two columns are not used, and the
  // last row's two extra bytes lie within the sector).
  std::uint8_t* const region = sector.data() + 12;
  ParityColumns<11> p;
  for (std::size_t row = 0; row < 24; ++row) p.Feed(region + 86 * row);
  p.Finish(86, sector.data() + 2076);
  // Q over the same and P (2236 bytes) into 2248-2351: 52 diagonals of 43 rows. Taken as 26
  // rows of 43 two-byte words (86 bytes a row, as P has them), the diagonals' row `minor` is
  // word column `minor`, read from row `minor` mod 26 down to the last row and on from the
  // first: pair k of it lies in row (k + minor) mod 26.
  ParityColumns<7> q;
  std::array<std::uint8_t, 56> row{};
  for (std::size_t minor = 0; minor < 43; ++minor) {
    const std::size_t first = minor % 26;
    const std::uint8_t* column = region + 2 * minor;
    std::uint8_t* out = row.data();
    for (std::size_t r = first; r < 26; ++r, out += 2) std::memcpy(out, column + 86 * r, 2);
    for (std::size_t r = 0; r < first; ++r, out += 2) std::memcpy(out, column + 86 * r, 2);
    q.Feed(row.data());
  }
  q.Finish(52, sector.data() + 2248);
}

}  // namespace mirotel::host::chd
