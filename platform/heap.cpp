// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/heap.h"

#include <cstdlib>

#include "platform/seam.h"

namespace mirotel::platform {

void* HeapObtain(std::size_t bytes) noexcept {
  // Size 0 is tested first, so it never advances the seam's countdown.
  if (bytes == 0 || detail::AllocationShouldFail()) return nullptr;
  void* memory = std::calloc(bytes, 1);
  if (memory) detail::CountBuffer(+1);
  return memory;
}

void HeapRelease(void* memory) noexcept {
  if (!memory) return;
  std::free(memory);
  detail::CountBuffer(-1);
}

HeapBuffer HeapBuffer::Obtain(std::uint64_t bytes) noexcept {
  HeapBuffer buffer;
  // Where size_t has 32 bits, the cast below would turn 2^32 + 16 into 16 and yield too small a
  // buffer.
  if (bytes > SIZE_MAX) return buffer;
  buffer.data_ = static_cast<std::uint8_t*>(HeapObtain(static_cast<std::size_t>(bytes)));
  if (buffer.data_) buffer.size_ = static_cast<std::size_t>(bytes);
  return buffer;
}

}  // namespace mirotel::platform
