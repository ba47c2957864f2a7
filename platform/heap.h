// SPDX-License-Identifier: GPL-3.0-or-later
// Working buffers from the ordinary heap, zero-filled, counted and released by their owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace mirotel::platform {

// Raw counted allocation: zero-filled bytes, or nullptr when bytes is 0 or memory is short
// (or the test seam says so).
void* HeapObtain(std::size_t bytes) noexcept;
void HeapRelease(void* memory) noexcept;

// RAII owner of one working buffer. Empty when it could not be obtained.
class HeapBuffer {
 public:
  HeapBuffer() = default;
  static HeapBuffer Obtain(std::uint64_t bytes) noexcept;

  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  HeapBuffer(HeapBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~HeapBuffer() { Reset(); }

  explicit operator bool() const { return data_ != nullptr; }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() const { return {data_, size_}; }
  void Reset() noexcept {
    if (data_) HeapRelease(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mirotel::platform
