// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in for the Windows global-memory functions (non-Windows builds only).
#include "platform/global_memory.h"

#ifndef _WIN32

#include <cstdlib>
#include <cstring>

#include "platform/seam.h"

namespace {

// A handle points at this control record, never at the block's bytes.
struct BlockRecord {
  // Equals kMagic while the block lives; Record() tests it before another field is used.
  std::uint32_t Magic;
  std::uint32_t Locks;
  std::size_t Size;
  // Never null in a live record, even when Size is 0.
  void* Bytes;
};
constexpr std::uint32_t kMagic = 0x4D42474Cu;  // "LGBM"
constexpr std::uint32_t kFreed = 0xDEADB10Cu;

// Gives nullptr for a null handle or a record without kMagic, which each caller turns into its own
// failure result.
BlockRecord* Record(HGLOBAL block) {
  auto* record = static_cast<BlockRecord*>(block);
  return record && record->Magic == kMagic ? record : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  using namespace mirotel::platform;
  // Asked once, before either malloc, so that a block counts as one allocation and a forced
  // failure has nothing to undo.
  if (detail::AllocationShouldFail()) return nullptr;
  auto* record = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord)));
  if (!record) return nullptr;
  // Zero-sized blocks still get their own address, as on Windows.
  void* bytes_memory = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!bytes_memory) {
    std::free(record);
    return nullptr;
  }
  *record = BlockRecord{kMagic, 0, bytes, bytes_memory};
  detail::CountBlock(+1);
  return record;
}

LPVOID GlobalLock(HGLOBAL block) {
  BlockRecord* record = Record(block);
  // The handle is tested first, so a bad one does not use up a step of the lock countdown.
  if (!record || mirotel::platform::detail::LockShouldFail()) return nullptr;
  ++record->Locks;
  return record->Bytes;
}

BOOL GlobalUnlock(HGLOBAL block) {
  BlockRecord* record = Record(block);
  // After two locks the first unlock returns 1 and the second 0; an unlock too many also returns 0
  // and leaves the count at 0.
  if (!record || record->Locks == 0) return 0;
  --record->Locks;
  return record->Locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  BlockRecord* record = Record(block);
  if (!record) return block;
  record->Magic = kFreed;
  std::free(record->Bytes);
  std::free(record);
  mirotel::platform::detail::CountBlock(-1);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) {
  BlockRecord* record = Record(block);
  return record ? record->Size : 0;
}

#endif
