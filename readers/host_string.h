// SPDX-License-Identifier: GPL-3.0-or-later
// The host's string form for file names: a positive 32-bit reference count, a 32-bit length,
// the characters and a NUL; the pointer handed over addresses the first character.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/heap.h"

namespace mirotel {

inline constexpr std::size_t kHostStringHeader = 8;

// One counted copy of a name, released with its owner.
class HostString {
 public:
  HostString() = default;
  // Empty (Text() == nullptr) when the copy could not be obtained.
  static HostString Copy(std::string_view text) noexcept {
    HostString copy;
    const std::uint64_t bytes = kHostStringHeader + std::uint64_t{text.size()} + 1;
    if (text.size() > INT32_MAX) return copy;
    copy.buffer_ = platform::HeapBuffer::Obtain(bytes);
    if (!copy.buffer_) return copy;
    const std::int32_t count = 1;
    const auto length = static_cast<std::int32_t>(text.size());
    std::memcpy(copy.buffer_.data(), &count, 4);
    std::memcpy(copy.buffer_.data() + 4, &length, 4);
    if (!text.empty()) std::memcpy(copy.buffer_.data() + kHostStringHeader, text.data(), text.size());
    return copy;
  }
  const char* Text() const {
    return buffer_ ? reinterpret_cast<const char*>(buffer_.data() + kHostStringHeader) : nullptr;
  }

 private:
  platform::HeapBuffer buffer_;
};

// Host side: whether p has the form above (reference count positive, length matching the NUL).
inline bool IsHostString(const char* p) {
  if (!p) return false;
  std::int32_t count = 0, length = 0;
  std::memcpy(&count, p - 8, 4);
  std::memcpy(&length, p - 4, 4);
  return count > 0 && length >= 0 && std::strlen(p) == static_cast<std::size_t>(length);
}

}  // namespace mirotel
