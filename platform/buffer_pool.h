// SPDX-License-Identifier: GPL-3.0-or-later
// Byte buffers lent to the threads of a run and given back, so that each keeps its capacity
// from one use to the next. They stand where a thread_local buffer would: the Windows threads
// library frees a thread's emulated TLS storage before it runs the destructors of its
// thread_local objects, so such an object corrupts the heap as a worker thread exits.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace mirotel::platform {

class BufferPool {
 public:
  // A buffer on loan: given back to its pool when the lease ends. Its contents are whatever the
  // last user left; its size is the caller's to set.
  class Lease {
   public:
    Lease(BufferPool& pool, std::vector<std::uint8_t> buffer) : pool_(&pool), buffer_(std::move(buffer)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_->Give(std::move(buffer_)); }
    std::vector<std::uint8_t>& operator*() { return buffer_; }
    std::vector<std::uint8_t>* operator->() { return &buffer_; }

   private:
    BufferPool* pool_;
    std::vector<std::uint8_t> buffer_;
  };

  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer kept from an earlier lease, or a new empty one.
  Lease Take() {
    std::vector<std::uint8_t> buffer;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    return Lease(*this, std::move(buffer));
  }

 private:
  // Never throws: a buffer the list has no room for is let go.
  void Give(std::vector<std::uint8_t>&& buffer) noexcept {
    try {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(buffer));
    } catch (...) {
    }
  }

  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;
};

}  // namespace mirotel::platform
