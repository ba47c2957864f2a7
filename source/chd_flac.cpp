// SPDX-License-Identifier: GPL-3.0-or-later
// A decoder of the FLAC frames of CHD's cdfl codec (16-bit stereo, no stream header), after
// the FLAC format description: a frame header (checked by its CRC-8), one subframe a channel
// (constant, verbatim, fixed predictor of order 0-4, or linear predictor of order 1-32 with
// Rice-coded residuals), the channels' decorrelation (left/side, right/side, mid/side) and the
// frame's CRC-16. Used by builds without libFLAC (the Windows build); the tests hold it against
// libFLAC.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "source/chd_codecs.h"

namespace mirotel::host::chd {

namespace {

// Turns a run of FLAC frames into interleaved big-endian 16-bit stereo. FlacDecodeOwn walks the
// input a frame at a time, giving each frame its own bit cursor, which is passed by reference
// through Subframe and Residual so that each goes on where the last one stopped. Residual leaves
// its numbers in the same array that Subframe then turns into samples in place. A read past the
// end does not stop the decoding at once: it sets a flag that stays set, which the callers test
// after a group of reads.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> in) : in_(in) {}
  bool Failed() const { return failed_; }
  std::size_t BytePosition() const { return static_cast<std::size_t>(position_ >> 3); }
  bool Aligned() const { return (position_ & 7) == 0; }
  void Align() { position_ = (position_ + 7) & ~std::uint64_t(7); }

  // Takes at most 32 bits, most significant first. A read that would run past the end uses up the
  // rest and gives 0, so a 0 alone does not tell success from failure.
  std::uint32_t Read(int bits) {
    if (bits == 0) return 0;
    if (position_ + static_cast<std::uint64_t>(bits) > std::uint64_t(in_.size()) * 8) {
      failed_ = true;
      position_ = std::uint64_t(in_.size()) * 8;
      return 0;
    }
    std::uint64_t value = 0;
    int left = bits;
    while (left > 0) {
      const std::size_t byte = static_cast<std::size_t>(position_ >> 3);
      const int offset = static_cast<int>(position_ & 7);
      const int take = std::min(8 - offset, left);
      // With 7 bits wanted at offset 3, the first pass takes the byte's low 5 bits and the second
      // the top 2 of the next byte.
      const std::uint32_t chunk = (in_[byte] >> (8 - offset - take)) & ((1u << take) - 1);
      value = (value << take) | chunk;
      left -= take;
      position_ += static_cast<std::uint64_t>(take);
    }
    return static_cast<std::uint32_t>(value);
  }
  std::int32_t Signed(int bits) {
    const std::uint32_t value = Read(bits);
    if (bits == 0) return 0;
    if (bits == 32) return static_cast<std::int32_t>(value);
    // Flipping the sign bit and subtracting it extends the sign: the 4 bits 1110 are 14, 14 ^ 8 =
    // 6, and 6 - 8 = -2.
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign));
  }
  // Zeros up to the next one, which is taken too.
  std::uint32_t Unary() {
    std::uint32_t zeros = 0;
    while (true) {
      const std::size_t byte = static_cast<std::size_t>(position_ >> 3);
      if (byte >= in_.size()) {
        failed_ = true;
        return 0;
      }
      const int offset = static_cast<int>(position_ & 7);
      // The shift drops the bits already read and fills with zeros, so a result of 0 means the
      // unread 8 - offset bits hold no one.
      const std::uint8_t rest = static_cast<std::uint8_t>(in_[byte] << offset);
      if (rest == 0) {
        zeros += static_cast<std::uint32_t>(8 - offset);
        position_ += static_cast<std::uint64_t>(8 - offset);
        continue;
      }
      int lead = 0;
      while ((rest & (0x80 >> lead)) == 0) ++lead;
      zeros += static_cast<std::uint32_t>(lead);
      position_ += static_cast<std::uint64_t>(lead + 1);
      return zeros;
    }
  }

 private:
  std::span<const std::uint8_t> in_;
  std::uint64_t position_ = 0;
  bool failed_ = false;
};

// Polynomial 0x07 from 0, unreflected; it covers a frame's header.
std::uint8_t Crc8(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<std::uint8_t>(crc);
}

// Polynomial 0x8005 from 0, so not interchangeable with Crc16, which has another polynomial and
// start.
std::uint16_t FrameCrc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= std::uint32_t(b) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

// Whether `value` is a signed number of `bits` bits: for 16, -32768 to 32767. Checking every
// predicted sample keeps the narrowing to 32 bits exact.
bool Fits(std::int64_t value, int bits) {
  const std::int64_t limit = std::int64_t(1) << (bits - 1);
  return value >= -limit && value < limit;
}

// Fills out[order] to out[block - 1] and leaves the first `order` samples, which the caller has
// already read, alone.
bool Residual(Bits& bits, std::uint32_t block, std::uint32_t order, std::int32_t* out) {
  const std::uint32_t method = bits.Read(2);
  if (method > 1) return false;
  const int parameter_bits = method == 0 ? 4 : 5;
  const std::uint32_t escape = method == 0 ? 15 : 31;
  const std::uint32_t partition_order = bits.Read(4);
  const std::uint32_t partitions = 1u << partition_order;
  // The first partition is short by `order`, so it must hold at least that many or `count` would
  // wrap. A block of 4096 in 8 partitions at order 2 gives 510 residuals, then 512 in each other
  // partition.
  if (block % partitions != 0 || block / partitions < order) return false;
  std::uint32_t at = order;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    const std::uint32_t count = block / partitions - (p == 0 ? order : 0);
    const std::uint32_t parameter = bits.Read(parameter_bits);
    if (parameter == escape) {
      // A width of 0 is valid: the partition's residuals are then all 0 and take no bits.
      const int raw = static_cast<int>(bits.Read(5));
      for (std::uint32_t i = 0; i < count; ++i) out[at++] = bits.Signed(raw);
    } else {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t high = bits.Unary();
        // The bound keeps the shift below, by 30 at most, well inside 64 bits.
        if (high > (1u << 20)) return false;
        const std::uint64_t folded = (std::uint64_t(high) << parameter) | bits.Read(static_cast<int>(parameter));
        if (folded > 0xFFFFFFFFull) return false;
        // Signs are folded into the lowest bit: 12 gives 6, and 13 gives 6 ^ -1 = -7.
        const std::int64_t value = static_cast<std::int64_t>(folded >> 1) ^ -static_cast<std::int64_t>(folded & 1);
        out[at++] = static_cast<std::int32_t>(value);
      }
    }
    if (bits.Failed()) return false;
  }
  return true;
}

// One channel's subframe of `block` samples of `depth` bits into `out`.
bool Subframe(Bits& bits, std::uint32_t block, int depth, std::int32_t* out) {
  if (bits.Read(1) != 0) return false;
  const std::uint32_t type = bits.Read(6);
  int wasted = 0;
  // The unary count is one less than the number of low zero bits left out of each sample. At depth
  // 16 with 3 wasted, samples are coded in 13 bits and shifted back at the end.
  if (bits.Read(1) != 0) wasted = static_cast<int>(bits.Unary()) + 1;
  if (wasted >= depth) return false;
  depth -= wasted;
  if (type == 0) {
    const std::int32_t value = bits.Signed(depth);
    for (std::uint32_t i = 0; i < block; ++i) out[i] = value;
  } else if (type == 1) {
    for (std::uint32_t i = 0; i < block; ++i) out[i] = bits.Signed(depth);
  } else if (type >= 8 && type <= 12) {
    const std::uint32_t order = type - 8;
    if (order > block) return false;
    for (std::uint32_t i = 0; i < order; ++i) out[i] = bits.Signed(depth);
    if (!Residual(bits, block, order, out)) return false;
    // Must run forwards: out[i] still holds a residual while those before it are finished samples.
    // At order 2, after 100 and 110, a residual of 3 gives 220 - 100 + 3 = 123.
    for (std::uint32_t i = order; i < block; ++i) {
      std::int64_t prediction = 0;
      switch (order) {
        case 1: prediction = out[i - 1]; break;
        case 2: prediction = 2 * std::int64_t(out[i - 1]) - out[i - 2]; break;
        case 3: prediction = 3 * std::int64_t(out[i - 1]) - 3 * std::int64_t(out[i - 2]) + out[i - 3]; break;
        case 4:
          prediction = 4 * std::int64_t(out[i - 1]) - 6 * std::int64_t(out[i - 2]) + 4 * std::int64_t(out[i - 3]) - out[i - 4];
          break;
        default: break;
      }
      const std::int64_t value = prediction + out[i];
      if (!Fits(value, depth)) return false;
      out[i] = static_cast<std::int32_t>(value);
    }
  } else if (type >= 32) {
    // The type has 6 bits, so the order runs from 1 to 32 and fits the coefficient array.
    const std::uint32_t order = type - 31;
    if (order > block) return false;
    for (std::uint32_t i = 0; i < order; ++i) out[i] = bits.Signed(depth);
    const int precision = static_cast<int>(bits.Read(4)) + 1;
    if (precision == 16) return false;
    const int shift = bits.Signed(5);
    if (shift < 0) return false;
    std::array<std::int32_t, 32> coefficients{};
    for (std::uint32_t j = 0; j < order; ++j) coefficients[j] = bits.Signed(precision);
    if (!Residual(bits, block, order, out)) return false;
    for (std::uint32_t i = order; i < block; ++i) {
      std::int64_t sum = 0;
      // The first coefficient goes with the newest sample. The sum can pass 32 bits, hence the
      // 64-bit arithmetic.
      for (std::uint32_t j = 0; j < order; ++j) sum += std::int64_t(coefficients[j]) * out[i - 1 - j];
      const std::int64_t value = out[i] + (sum >> shift);
      if (!Fits(value, depth)) return false;
      out[i] = static_cast<std::int32_t>(value);
    }
  } else {
    return false;
  }
  if (bits.Failed()) return false;
  // Comes last because the prediction and its range checks work at the reduced depth.
  if (wasted > 0)
    for (std::uint32_t i = 0; i < block; ++i) out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out[i]) << wasted);
  return true;
}

}  // namespace

// `used` is set only on success, while `out` may be partly written on failure. An output of no
// samples succeeds with `used` 0, and input after the last needed frame is not looked at.
bool FlacDecodeOwn(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& used) {
  const std::size_t samples = out.size() / 4;
  std::size_t done = 0;
  std::size_t start = 0;
  std::vector<std::int32_t> left, right;
  while (done < samples) {
    if (start >= in.size()) return false;
    const auto frame = in.subspan(start);
    Bits bits(frame);
    if (bits.Read(15) != 0x7FFC) return false;  // the sync code and a zero
    bits.Read(1);                                // fixed or variable blocks: either
    const std::uint32_t size_code = bits.Read(4);
    const std::uint32_t rate_code = bits.Read(4);
    const std::uint32_t channels = bits.Read(4);
    const std::uint32_t depth_code = bits.Read(3);
    if (bits.Read(1) != 0) return false;
    // The frame's or first sample's number, UTF-8 coded: only its length matters here.
    const std::uint32_t lead = bits.Read(8);
    // The ones after the lead byte's top bit count the bytes that follow: 0xE2 has two.
    int more = 0;
    if (lead >= 0xC0) {
      while (more < 6 && (lead & (0x40 >> more)) != 0) ++more;
      if (more == 6 && (lead & 1) != 0) return false;
    } else if (lead >= 0x80) {
      return false;
    }
    for (int i = 0; i < more; ++i)
      if ((bits.Read(8) & 0xC0) != 0x80) return false;
    // Codes 6 and 7 put the size less one after the number; the others stand for fixed sizes, such
    // as 3 for 1152 and 12 for 4096.
    std::uint32_t block = 0;
    if (size_code == 1) block = 192;
    else if (size_code >= 2 && size_code <= 5) block = 576u << (size_code - 2);
    else if (size_code == 6) block = bits.Read(8) + 1;
    else if (size_code == 7) block = bits.Read(16) + 1;
    else if (size_code >= 8) block = 256u << (size_code - 8);
    else return false;
    // The rate is not used, but its extra bytes must be passed over for the CRC-8 to be read from
    // the right place.
    if (rate_code == 12) bits.Read(8);
    else if (rate_code == 13 || rate_code == 14) bits.Read(16);
    else if (rate_code == 15) return false;
    if (bits.Failed()) return false;
    const std::size_t header_bytes = bits.BytePosition();
    if (bits.Read(8) != Crc8(frame.first(header_bytes))) return false;
    if ((depth_code != 0 && depth_code != 4) || (channels != 1 && channels < 8) || channels > 10) return false;
    // Keeps the writes below inside `out`: a frame may not hold more samples than are still
    // wanted.
    if (block > samples - done) return false;
    left.resize(block);
    right.resize(block);
    // A side channel is a difference of two 16-bit samples, up to 65535 either way, and needs a
    // 17th bit.
    const int left_depth = 16 + (channels == 9 ? 1 : 0);
    const int right_depth = 16 + (channels == 8 || channels == 10 ? 1 : 0);
    if (!Subframe(bits, block, left_depth, left.data()) || !Subframe(bits, block, right_depth, right.data())) return false;
    bits.Align();
    const std::size_t body_bytes = bits.BytePosition();
    // The failure test is needed too, as a read past the end gives 0, which could equal the
    // computed CRC.
    if (bits.Read(16) != FrameCrc(frame.first(body_bytes)) || bits.Failed()) return false;
    for (std::uint32_t i = 0; i < block; ++i) {
      std::int64_t l = left[i], r = right[i];
      if (channels == 8) {
        r = l - r;
      } else if (channels == 9) {
        l = l + r;
      } else if (channels == 10) {
        // Halving the sum lost its lowest bit, which equals that of the difference. Left 5 and
        // right 2 are stored as mid 3 and side 3: mid becomes 7, then (7 + 3) / 2 = 5 and (7 - 3)
        // / 2 = 2.
        const std::int64_t mid = (l * 2) | (r & 1);
        l = (mid + r) >> 1;
        r = (mid - r) >> 1;
      }
      const auto ls = static_cast<std::uint16_t>(l), rs = static_cast<std::uint16_t>(r);
      std::uint8_t* at = &out[(done + i) * 4];
      at[0] = static_cast<std::uint8_t>(ls >> 8);
      at[1] = static_cast<std::uint8_t>(ls);
      at[2] = static_cast<std::uint8_t>(rs >> 8);
      at[3] = static_cast<std::uint8_t>(rs);
    }
    done += block;
    // The cursor now stands just after the CRC-16, on a byte boundary, where the next frame
    // begins.
    start += bits.BytePosition();
  }
  used = start;
  return true;
}

}  // namespace mirotel::host::chd
