// SPDX-License-Identifier: GPL-3.0-or-later
// Internal: the shared allocation counter of the test seam.
#pragma once

// Without the seam (MIROTEL_ALLOCATION_SEAM 0) these are empty and nothing is called.

namespace mirotel::platform::detail {
#if MIROTEL_ALLOCATION_SEAM
bool AllocationShouldFail() noexcept;  // counts one allocation
bool LockShouldFail() noexcept;        // counts one lock
void CountBuffer(long delta) noexcept;
void CountBlock(long delta) noexcept;
#else
constexpr bool AllocationShouldFail() noexcept { return false; }
constexpr bool LockShouldFail() noexcept { return false; }
constexpr void CountBuffer(long) noexcept {}
constexpr void CountBlock(long) noexcept {}
#endif
}  // namespace mirotel::platform::detail
