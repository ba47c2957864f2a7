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

// Interleaves sector data and subcode of `frames` frames back into 2448-byte frames.
void Interleave(std::span<const std::uint8_t> split, std::span<std::uint8_t> out, std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    std::memcpy(&out[f * kFrameBytes], &split[f * kSectorDataBytes], kSectorDataBytes);
    std::memcpy(&out[f * kFrameBytes + kSectorDataBytes], &split[frames * kSectorDataBytes + f * kSubcodeBytes],
                kSubcodeBytes);
  }
}

bool CdHunk(std::uint32_t codec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::string& cause) {
  if (out.size() % kFrameBytes != 0) {
    cause = "a hunk of no whole frames";
    return false;
  }
  const std::size_t frames = out.size() / kFrameBytes;
  std::vector<std::uint8_t> split(out.size());
  const auto sectors = std::span(split).first(frames * kSectorDataBytes);
  const auto subcode = std::span(split).subspan(frames * kSectorDataBytes);
  if (codec == kCodecCdFlac) {
    std::size_t used = 0;
    if (!Flac(in, sectors, used, cause)) return false;
    if (!Inflate(in.subspan(used), subcode, cause)) return false;
    Interleave(split, out, frames);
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
  Interleave(split, out, frames);
  for (std::size_t f = 0; f < frames; ++f) {
    if ((in[f / 8] >> (f % 8)) & 1) {
      const auto sector = out.subspan(f * kFrameBytes).first<kSectorDataBytes>();
      std::memcpy(sector.data(), kSync.data(), kSync.size());
      GenerateEcc(sector);
    }
  }
  return true;
}

// GF(2^8) (polynomial x^8 + x^4 + x^3 + x^2 + 1) tables of the parity: times two, and its
// inverse of times three.
struct EccTables {
  std::array<std::uint8_t, 256> Double{};
  std::array<std::uint8_t, 256> Divide3{};
  EccTables() {
    for (int i = 0; i < 256; ++i) {
      const int d = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      Double[i] = static_cast<std::uint8_t>(d);
      Divide3[static_cast<std::uint8_t>(i ^ d)] = static_cast<std::uint8_t>(i);
    }
  }
};
const EccTables& Ecc() {
  static const EccTables tables;
  return tables;
}

// One of the two parity codes over the 2064 (P) or 2236 (Q) bytes from the header on:
// `majors` columns of `minors` bytes each, a column's bytes `step` apart.
void Parity(std::uint8_t* region, std::size_t majors, std::size_t minors, std::size_t major_step, std::size_t step,
            std::uint8_t* parity) {
  const EccTables& t = Ecc();
  const std::size_t size = majors * minors;
  for (std::size_t major = 0; major < majors; ++major) {
    std::size_t index = (major >> 1) * major_step + (major & 1);
    std::uint8_t a = 0, b = 0;
    for (std::size_t minor = 0; minor < minors; ++minor) {
      const std::uint8_t value = region[index];
      index += step;
      if (index >= size) index -= size;
      a ^= value;
      b ^= value;
      a = t.Double[a];
    }
    a = t.Divide3[t.Double[a] ^ b];
    parity[major] = a;
    parity[major + majors] = a ^ b;
  }
}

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
bool LzmaDecodeLibrary(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t dictionary) {
  lzma_options_lzma options{};
  options.dict_size = dictionary;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK && stream.avail_out > 0) {
    const std::size_t before_in = stream.avail_in, before_out = stream.avail_out;
    status = lzma_code(&stream, LZMA_RUN);
    if (status == LZMA_OK && stream.avail_in == before_in && stream.avail_out == before_out) break;
  }
  const bool whole = (status == LZMA_OK || status == LZMA_STREAM_END) && stream.avail_out == 0;
  lzma_end(&stream);
  return whole;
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
  // Eight bytes a step: table k gives a byte's CRC followed by k zero bytes.
  static const auto tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 8;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      t[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < 8; ++k)
      for (std::size_t i = 0; i < 256; ++i)
        t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<std::uint16_t>(tables[7][(crc >> 8) ^ p[0]] ^ tables[6][(crc & 0xFF) ^ p[1]] ^ tables[5][p[2]] ^
                                     tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
                                     tables[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}

void GenerateEcc(std::span<std::uint8_t, kSectorDataBytes> sector) {
  // P over the header and the data (2064 bytes from offset 12) into 2076-2247; Q over the same
  // and P (2236 bytes) into 2248-2351.
  Parity(sector.data() + 12, 86, 24, 2, 86, sector.data() + 2076);
  Parity(sector.data() + 12, 52, 43, 86, 88, sector.data() + 2248);
}

}  // namespace mirotel::host::chd
