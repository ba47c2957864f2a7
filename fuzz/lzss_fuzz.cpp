// SPDX-License-Identifier: GPL-3.0-or-later
// LzssExpand on any stream with any skip and capacity, held against the step-by-step
// decoder: the same count with no destination, with any destination and from the model; the
// same bytes where they are stored, and nothing written past them.
//
// A sampled share of the inputs (one in kPackShare, picked by a hash of the whole input, so
// that an input is always treated alike) also packs the stream's bytes with LzssPack; the
// packed stream must unpack to the same bytes through LzssExpand, the decoder that every
// input holds against the model. One pack costs more than a hundred decodes (a fresh 512 KiB
// hash table and a search of the hash chains at every position): one input in 128 still
// spent a third of the time packing.
//
// Input: three bytes of skip (minus 256, so that negative skips occur), two bytes of
// capacity, and the stream. At most kLongestStream bytes of it are read: that many decode to
// as much as 34 KiB, well past the decoder's first 16 KiB chunk; longer streams reach no other
// code, they only take longer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "testkit/lzss_model.h"

using mirotel::codec::LzssExpand;
using mirotel::testkit::StepwiseLzssExpand;

namespace {

constexpr std::size_t kLongestStream = 4096;
constexpr std::size_t kLargestCapacity = 0x10000;  // two bytes of it
constexpr std::uint32_t kPackShare = 512;
constexpr std::uint8_t kUntouched = 0xA5;

void Check(bool ok) {
  if (!ok) std::abort();
}

// FNV-1a; its upper bits depend on every bit of every byte.
std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// One destination for every input, as long as the largest capacity: the bytes past the
// capacity are poisoned, so that a write past it is caught as at the end of an allocation of
// exactly the capacity, and no input pays for a fresh allocation.
std::span<std::uint8_t> Destination(std::size_t capacity) {
  static std::vector<std::uint8_t> buffer(kLargestCapacity);
  ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size());
  std::memset(buffer.data(), kUntouched, capacity);
  ASAN_POISON_MEMORY_REGION(buffer.data() + capacity, buffer.size() - capacity);
  return {buffer.data(), capacity};
}

void Decode(std::span<const std::uint8_t> stream, std::int32_t skip, std::size_t capacity) {
  const std::size_t count = LzssExpand({}, stream, skip);
  const std::size_t stored = std::min(capacity, count);
  const std::span<std::uint8_t> got = Destination(capacity);
  Check(LzssExpand(got, stream, skip) == count);
  // The model's buffer only holds what is compared; it is kept from input to input.
  static std::vector<std::uint8_t> want;
  want.resize(stored);
  Check(StepwiseLzssExpand(want, stream, skip) == count);
  Check(stored == 0 || std::memcmp(got.data(), want.data(), stored) == 0);
  static const std::vector<std::uint8_t> untouched(kLargestCapacity, kUntouched);
  Check(stored == capacity || std::memcmp(got.data() + stored, untouched.data(), capacity - stored) == 0);
}

void RoundTrip(std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> packed = mirotel::codec::LzssPack(data);
  // At most a flag byte for every eight items and one literal for every byte.
  Check(packed.size() <= data.size() + (data.size() + 7) / 8);
  static std::vector<std::uint8_t> back;
  back.assign(data.size(), 0);
  Check(LzssExpand(back, packed, 0) == data.size());
  Check(data.empty() || std::memcmp(back.data(), data.data(), data.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::int32_t skip = static_cast<std::int32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) - 256;
  const std::size_t capacity = data[3] | (data[4] << 8);
  const std::span<const std::uint8_t> stream(data + 5, std::min(size - 5, kLongestStream));
  Decode(stream, skip, capacity);
  if ((Hash(data, size) >> 16) % kPackShare == 0) RoundTrip(stream);
  return 0;
}
