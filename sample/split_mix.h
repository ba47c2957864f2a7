// SPDX-License-Identifier: GPL-3.0-or-later
// splitmix64: a small, fast generator whose numbers are the same on every platform, for the
// sample's and the layouts' choices.
#pragma once

#include <cstdint>

namespace mirotel::sample {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() { return Scramble(state_ += kStep); }
  // The mixing of a state into a number.
  static constexpr std::uint64_t Scramble(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

}  // namespace mirotel::sample
