// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "platform/global_memory.h"
#include "platform/heap.h"

namespace mirotel::platform {
namespace {

// Exercises memory blocks behind handles and heap buffers with an owner, along with the counters
// and forced failures that the two kinds share. A failure is armed first and then met by a later
// call, so the order of calls within a test decides which one fails.
TEST(GlobalMemory, MovableZeroFilledBlockBehindAHandle) {
  const LiveCounts before = Live();
  HGLOBAL block = GlobalAlloc(kBlockFlags, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Live().Blocks, before.Blocks + 1);
  EXPECT_EQ(GlobalSize(block), 100u);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(static_cast<void*>(bytes), block);  // the handle is not the address
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;
  bytes[99] = 7;
  // A second lock gives the same address; unlock counts down.
  EXPECT_EQ(GlobalLock(block), bytes);
  // Two locks are held here, so the first unlock leaves one and returns nonzero, and the second
  // reaches zero.
  EXPECT_NE(GlobalUnlock(block), 0);
  EXPECT_EQ(GlobalUnlock(block), 0);
  EXPECT_EQ(GlobalUnlock(block), 0);  // not locked any more
  EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(block))[99], 7);
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(Live().Blocks, before.Blocks);
}

TEST(GlobalMemory, SeamFailsTheNthAllocationOfEitherKind) {
  // Both kinds advance one count: the block is allocation 1, second is allocation 2 and fails, and
  // third succeeds because the failure happens once.
  FailAllocationAt(2);
  HGLOBAL first = GlobalAlloc(kBlockFlags, 8);
  HeapBuffer second = HeapBuffer::Obtain(8);
  HeapBuffer third = HeapBuffer::Obtain(8);
  EXPECT_NE(first, nullptr);
  EXPECT_FALSE(second);
  EXPECT_TRUE(third);
  GlobalFree(first);

  FailAllocationAt(1);
  EXPECT_EQ(GlobalAlloc(kBlockFlags, 8), nullptr);
  // This count is absolute, so a block left allocated by an earlier test in the same process fails
  // it too.
  EXPECT_EQ(Live().Blocks, 0);
}

TEST(GlobalMemory, SeamFailsTheNthLock) {
  HGLOBAL block = GlobalAlloc(kBlockFlags, 8);
  FailLockAt(1);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_NE(GlobalLock(block), nullptr);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(HeapBuffer, ZeroFilledCountedAndReleasedByItsOwner) {
  const long before = Live().Buffers;
  {
    HeapBuffer buffer = HeapBuffer::Obtain(64);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.size(), 64u);
    for (std::uint8_t b : buffer.span()) EXPECT_EQ(b, 0);
    EXPECT_EQ(Live().Buffers, before + 1);
    // The move hands over ownership without allocating, so the count stays and only moved releases
    // the buffer.
    HeapBuffer moved = std::move(buffer);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(Live().Buffers, before + 1);
  }
  EXPECT_EQ(Live().Buffers, before);
  EXPECT_FALSE(HeapBuffer::Obtain(0));  // a zero-size buffer is not obtained
  EXPECT_FALSE(HeapBuffer::Obtain(std::uint64_t{1} << 62));
  EXPECT_EQ(Live().Buffers, before);
}

}  // namespace
}  // namespace mirotel::platform
