// SPDX-License-Identifier: GPL-3.0-or-later
// Movable global memory blocks: the Windows functions on Windows, our stand-in elsewhere.
//
// The stand-in keeps the Windows contract the readers and the host rely on: GlobalAlloc with
// GMEM_MOVEABLE | GMEM_ZEROINIT gives a zero-filled block behind a handle that is not its
// address, GlobalLock counts locks and gives the address, GlobalUnlock undoes one lock,
// GlobalFree releases the block (returning nullptr on success). Every copy of this layer
// (the module's and the host's) understands the handles of every other copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/abi.h"  // HGLOBAL

#ifdef _WIN32
#include <windows.h>
#else
using UINT = unsigned int;
using SIZE_T = std::size_t;
using BOOL = int;
using LPVOID = void*;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
#endif

namespace mirotel::platform {

inline constexpr UINT kBlockFlags = 0x42;  // movable, zero-filled

#if MIROTEL_ALLOCATION_SEAM
// Live allocations of this copy of the layer: global blocks and heap buffers.
struct LiveCounts {
  long Blocks;
  long Buffers;
};
LiveCounts Live();

// Test seam. The n-th allocation (1 = the next one) of a global block or a heap buffer,
// counted together, fails; n = 0 turns the seam off. FailLockAt does the same for GlobalLock.
// Neither affects the real kernel32 functions on Windows.
void FailAllocationAt(unsigned n);
void FailLockAt(unsigned n);
#endif

}  // namespace mirotel::platform
