// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>

#include "platform/global_memory.h"
#include "platform/seam.h"

namespace mirotel::platform {
namespace {
std::atomic<long> live_blocks{0};
std::atomic<long> live_buffers{0};
std::atomic<unsigned> allocation_countdown{0};
std::atomic<unsigned> lock_countdown{0};

// True just for the call that takes the countdown from 1 to 0: set to 3, it gives false, false,
// true, then false while it stays at 0.
bool CountDown(std::atomic<unsigned>& countdown) noexcept {
  unsigned n = countdown.load();
  while (n != 0) {
    // A failed exchange reloads n, so the loop tests the new value again; two threads can't take
    // the same step, and one alone sees the 1.
    if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

LiveCounts Live() { return {live_blocks.load(), live_buffers.load()}; }
void FailAllocationAt(unsigned n) { allocation_countdown = n; }
void FailLockAt(unsigned n) { lock_countdown = n; }

namespace detail {
bool AllocationShouldFail() noexcept { return CountDown(allocation_countdown); }
bool LockShouldFail() noexcept { return CountDown(lock_countdown); }
void CountBuffer(long delta) noexcept { live_buffers += delta; }
void CountBlock(long delta) noexcept { live_blocks += delta; }
}  // namespace detail
}  // namespace mirotel::platform
