// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memory_reuse.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mirotel::platform {

namespace {

// Measured on the sample game's 163 pictures at 15 threads: free space kept at an arena's end
// of 1, 4 and 16 MiB all cut the growths from some 190 mprotect calls to a few and the system's
// share of the time by about a tenth; 4 MiB is well above one thread's working memory of about
// 1 MiB, so that the space kept stays within a few megabytes a thread.
constexpr int kKeptAtEnd = 4 << 20;
constexpr int kMappedFrom = 4 << 20;

}  // namespace

void KeepFreedMemoryForReuse() noexcept {
#if defined(__GLIBC__)
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      mallopt(M_TOP_PAD, kKeptAtEnd);
      mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    });
  } catch (...) {
  }
#endif
}

}  // namespace mirotel::platform
