// SPDX-License-Identifier: GPL-3.0-or-later
// A decoder of raw LZMA as the CHD lzma codec writes it (literal context 3 bits, literal
// position 0, position bits 2; no end marker: the output's size is known), as the published
// LZMA format describes it: a range decoder over adaptive binary probabilities, literals coded by their
// preceding byte, matches by length and distance, and four repeated distances. Used by builds
// without liblzma (the Windows build); the tests hold it against liblzma.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "source/chd_codecs.h"

namespace mirotel::host::chd {

namespace {

constexpr int kLc = 3, kPb = 2;
constexpr int kStates = 12;
constexpr int kPositionStates = 1 << kPb;
constexpr std::uint16_t kHalf = 1 << 10;

class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const std::uint8_t> in) : in_(in) {
    // The first byte is always 0; the next four start the code.
    if (in_.size() < 5 || in_[0] != 0) bad_ = true;
    position_ = 1;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
    if (code_ == range_) bad_ = true;
  }
  bool Bad() const { return bad_; }

  int Bit(std::uint16_t& probability) {
    const std::uint32_t bound = (range_ >> 11) * probability;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      probability = static_cast<std::uint16_t>(probability + (((1 << 11) - probability) >> 5));
      bit = 0;
    } else {
      range_ -= bound;
      code_ -= bound;
      probability = static_cast<std::uint16_t>(probability - (probability >> 5));
      bit = 1;
    }
    Normalize();
    return bit;
  }
  std::uint32_t Direct(int bits) {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
      range_ >>= 1;
      std::uint32_t bit = 0;
      if (code_ >= range_) {
        code_ -= range_;
        bit = 1;
      }
      value = (value << 1) | bit;
      Normalize();
    }
    return value;
  }
  // A `bits`-bit number, most significant bit first, over a tree of probabilities.
  std::uint32_t Tree(std::uint16_t* probabilities, int bits) {
    std::uint32_t m = 1;
    for (int i = 0; i < bits; ++i) m = (m << 1) | static_cast<std::uint32_t>(Bit(probabilities[m]));
    return m - (std::uint32_t(1) << bits);
  }
  std::uint32_t ReverseTree(std::uint16_t* probabilities, int bits) {
    std::uint32_t m = 1, value = 0;
    for (int i = 0; i < bits; ++i) {
      const std::uint32_t bit = static_cast<std::uint32_t>(Bit(probabilities[m]));
      m = (m << 1) | bit;
      value |= bit << i;
    }
    return value;
  }

 private:
  std::uint8_t Next() {
    if (position_ < in_.size()) return in_[position_++];
    // Past the end: the encoder's flush keeps the last symbols' bytes within the data, so a
    // read past it is damage, unless it is only the range coder looking ahead.
    ++overrun_;
    if (overrun_ > 4) bad_ = true;
    return 0;
  }
  void Normalize() {
    if (range_ < (1u << 24)) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
  }

  std::span<const std::uint8_t> in_;
  std::size_t position_ = 0;
  std::uint32_t range_ = 0xFFFFFFFF;
  std::uint32_t code_ = 0;
  int overrun_ = 0;
  bool bad_ = false;
};

struct LengthCoder {
  std::uint16_t Choice = kHalf, Choice2 = kHalf;
  std::array<std::array<std::uint16_t, 8>, kPositionStates> Low{};
  std::array<std::array<std::uint16_t, 8>, kPositionStates> Mid{};
  std::array<std::uint16_t, 256> High{};
  LengthCoder() {
    for (auto& a : Low) a.fill(kHalf);
    for (auto& a : Mid) a.fill(kHalf);
    High.fill(kHalf);
  }
  std::uint32_t Decode(RangeDecoder& rc, std::uint32_t position_state) {
    if (rc.Bit(Choice) == 0) return rc.Tree(Low[position_state].data(), 3);
    if (rc.Bit(Choice2) == 0) return 8 + rc.Tree(Mid[position_state].data(), 3);
    return 16 + rc.Tree(High.data(), 8);
  }
};

struct Model {
  std::array<std::uint16_t, (1 << kLc) * 0x300> Literal;
  std::array<std::array<std::uint16_t, 64>, 4> Slot;
  std::array<std::uint16_t, 115> Special;  // distances of slots 4-13, reverse trees
  std::array<std::uint16_t, 16> Align;
  std::array<std::array<std::uint16_t, kPositionStates>, kStates> IsMatch;
  std::array<std::uint16_t, kStates> IsRep, IsRep0, IsRep1, IsRep2;
  std::array<std::array<std::uint16_t, kPositionStates>, kStates> IsRep0Long;
  LengthCoder Length, RepLength;
  Model() {
    Literal.fill(kHalf);
    for (auto& a : Slot) a.fill(kHalf);
    Special.fill(kHalf);
    Align.fill(kHalf);
    for (auto& a : IsMatch) a.fill(kHalf);
    IsRep.fill(kHalf);
    IsRep0.fill(kHalf);
    IsRep1.fill(kHalf);
    IsRep2.fill(kHalf);
    for (auto& a : IsRep0Long) a.fill(kHalf);
  }
};

}  // namespace

bool LzmaDecodeOwn(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t dictionary) {
  RangeDecoder rc(in);
  if (rc.Bad()) return false;
  auto model = std::make_unique<Model>();
  Model& m = *model;
  std::size_t pos = 0;
  std::uint32_t state = 0;
  std::uint32_t rep[4] = {0, 0, 0, 0};
  const std::size_t size = out.size();
  while (pos < size) {
    const std::uint32_t position_state = pos & (kPositionStates - 1);
    if (rc.Bit(m.IsMatch[state][position_state]) == 0) {
      // A literal, coded by the byte before it; after a match, matched bit by bit against the
      // byte at the last distance while they agree.
      const std::uint32_t previous = pos > 0 ? out[pos - 1] : 0;
      std::uint16_t* probabilities = &m.Literal[0x300 * (previous >> (8 - kLc))];
      std::uint32_t symbol = 1;
      if (state >= 7) {
        if (rep[0] >= pos) return false;
        std::uint32_t match = out[pos - rep[0] - 1];
        while (symbol < 0x100) {
          const std::uint32_t match_bit = (match >> 7) & 1;
          match <<= 1;
          const std::uint32_t bit = static_cast<std::uint32_t>(rc.Bit(probabilities[((1 + match_bit) << 8) + symbol]));
          symbol = (symbol << 1) | bit;
          if (match_bit != bit) break;
        }
      }
      while (symbol < 0x100) symbol = (symbol << 1) | static_cast<std::uint32_t>(rc.Bit(probabilities[symbol]));
      out[pos++] = static_cast<std::uint8_t>(symbol);
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }
    std::uint32_t length;
    if (rc.Bit(m.IsRep[state]) != 0) {
      if (pos == 0) return false;
      if (rc.Bit(m.IsRep0[state]) == 0) {
        if (rc.Bit(m.IsRep0Long[state][position_state]) == 0) {
          // One byte again from the last distance.
          if (rep[0] >= pos) return false;
          state = state < 7 ? 9 : 11;
          out[pos] = out[pos - rep[0] - 1];
          ++pos;
          continue;
        }
      } else {
        std::uint32_t distance;
        if (rc.Bit(m.IsRep1[state]) == 0) {
          distance = rep[1];
        } else {
          if (rc.Bit(m.IsRep2[state]) == 0) {
            distance = rep[2];
          } else {
            distance = rep[3];
            rep[3] = rep[2];
          }
          rep[2] = rep[1];
        }
        rep[1] = rep[0];
        rep[0] = distance;
      }
      length = m.RepLength.Decode(rc, position_state);
      state = state < 7 ? 8 : 11;
    } else {
      rep[3] = rep[2];
      rep[2] = rep[1];
      rep[1] = rep[0];
      length = m.Length.Decode(rc, position_state);
      state = state < 7 ? 7 : 10;
      const std::uint32_t slot = rc.Tree(m.Slot[length < 4 ? length : 3].data(), 6);
      std::uint32_t distance;
      if (slot < 4) {
        distance = slot;
      } else {
        const int direct = static_cast<int>(slot >> 1) - 1;
        distance = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          distance += rc.ReverseTree(&m.Special[distance - slot], direct);
        } else {
          distance += rc.Direct(direct - 4) << 4;
          distance += rc.ReverseTree(m.Align.data(), 4);
        }
        // The end marker (all ones) does not occur in this data.
        if (distance == 0xFFFFFFFF) return false;
      }
      rep[0] = distance;
    }
    length += 2;
    if (rep[0] >= pos || rep[0] >= dictionary) return false;
    if (length > size - pos) return false;
    for (std::uint32_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - rep[0] - 1];
  }
  return !rc.Bad();
}

}  // namespace mirotel::host::chd
