// SPDX-License-Identifier: GPL-3.0-or-later
// Freed memory kept for the next use, where the C library lets a program say so.
#pragma once

namespace mirotel::platform {

// Asks the C library's allocator (once per process; best before the first allocations, so the
// command does at its start, and the pool of threads before it starts any) to keep freed memory
// for reuse instead of handing it back to the system at once. With glibc every thread allocates
// from an arena of its own, which by default grows a page range at a time (each growth an
// mprotect that takes the process's memory lock from every other thread) and gives back all but
// 128 KiB of free space at its end whenever a large buffer is freed, so that the next picture's
// buffers fault in fresh zero pages again; buffers of 128 KiB or more are mapped and unmapped
// one by one, each unmapping flushing the other threads' address caches. Kept: 4 MiB of free
// space at the end of each arena, and buffers below 4 MiB from the arenas. Nothing where the
// library is not glibc (Windows, other C libraries), and nothing a user's environment has to
// carry.
void KeepFreedMemoryForReuse() noexcept;

}  // namespace mirotel::platform
