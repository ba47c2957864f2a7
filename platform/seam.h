// Internal: the shared allocation counter of the test seam.
#pragma once

namespace mirotel::platform::detail {
bool AllocationShouldFail() noexcept;  // counts one allocation
bool LockShouldFail() noexcept;        // counts one lock
void CountBuffer(long delta) noexcept;
void CountBlock(long delta) noexcept;
}  // namespace mirotel::platform::detail
