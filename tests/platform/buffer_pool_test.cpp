// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirotel::platform {
namespace {

// Checks from the outside which storage a lease gets: a buffer handed back at the end of a scope
// returns with its storage, while leases held at once never share one.
TEST(BufferPool, GivenBackBufferKeepsItsCapacityForTheNextLease) {
  BufferPool pool;
  const std::uint8_t* first = nullptr;
  {
    BufferPool::Lease lease = pool.Take();
    EXPECT_TRUE(lease->empty());
    lease->resize(100000);
    first = lease->data();
  }
  BufferPool::Lease again = pool.Take();
  EXPECT_GE(again->capacity(), 100000u);
  // The old pointer is only compared, never read through. Equal addresses show that the storage
  // was kept.
  EXPECT_EQ(again->data(), first);
  // A second lease at the same time gets a buffer of its own.
  BufferPool::Lease other = pool.Take();
  EXPECT_EQ(other->capacity(), 0u);
}

TEST(BufferPool, ThreadsEachHoldTheirOwnBuffer) {
  BufferPool pool;
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool, &wrong, t] {
      for (int round = 0; round < 2000; ++round) {
        BufferPool::Lease lease = pool.Take();
        lease->assign(64 + round % 64, static_cast<std::uint8_t>(t));
        // Each thread writes only its own element of wrong, so the counts need no lock and are
        // read after the joins.
        for (std::uint8_t b : *lease) wrong[t] += b != t;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace mirotel::platform
