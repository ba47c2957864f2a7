// RunLengthExpand on any stream, width and capacity: nothing written beyond the capacity,
// the same final position whatever the capacity, and the same bytes where both fit.
//
// Input: two bytes of width, two bytes of capacity, then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/run_length.h"

using mirotel::codec::RunLengthExpand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto width = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::size_t capacity = data[2] | (data[3] << 8);
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  const std::size_t position = RunLengthExpand({}, stream, width);
  std::vector<std::uint8_t> small(capacity), large(capacity + 4096);
  if (RunLengthExpand(small, stream, width) != position) std::abort();
  if (RunLengthExpand(large, stream, width) != position) std::abort();
  if (capacity != 0 && std::memcmp(small.data(), large.data(), capacity) != 0) std::abort();
  return 0;
}
