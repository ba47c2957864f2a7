// SPDX-License-Identifier: GPL-3.0-or-later
// The pool of threads over numbered jobs: every job runs once on any number of threads, and a
// job's exception stays inside the pool, counted, with the first kept; by the caller's choice
// the other jobs run on or none is taken after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"

namespace mirotel::platform {
namespace {

TEST(ThreadPool, RunsEveryJobOnceOnAnyNumberOfThreads) {
  const struct {
    const char* Name;
    std::size_t Count;
    unsigned Jobs;
  } cases[] = {
      {"no jobs", 0, 4},          {"one job, many threads", 1, 16}, {"one thread", 100, 1},
      {"all cores (0)", 1000, 0}, {"more threads than jobs", 3, 64}, {"many jobs", 20000, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> runs(c.Count);
    std::mutex lock;
    std::set<std::thread::id> threads;
    const JobsOutcome outcome = RunJobs(c.Count, c.Jobs, [&](std::size_t i) {
      ++runs[i];
      const std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(outcome.Thrown, 0u) << c.Name;
    EXPECT_EQ(outcome.First, nullptr) << c.Name;
    for (std::size_t i = 0; i < c.Count; ++i) EXPECT_EQ(runs[i].load(), 1) << c.Name << ": job " << i;
    const unsigned most = c.Jobs ? c.Jobs : std::max(1u, std::thread::hardware_concurrency());
    EXPECT_LE(threads.size(), std::min<std::size_t>(most, c.Count)) << c.Name;
    // The calling thread works too: with one thread, it does everything.
    if (c.Jobs == 1 && c.Count > 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << c.Name;
    }
  }
}

TEST(ThreadPool, KeepsExceptionsInsideThePool) {
  const struct {
    const char* Name;
    unsigned Jobs;
    OnThrow Policy;
    std::size_t Count;
    std::size_t Throwing;  // every this-many-th job throws (from job 0 on)
  } cases[] = {
      {"one thread, others run on", 1, OnThrow::KeepGoing, 50, 10},
      {"eight threads, others run on", 8, OnThrow::KeepGoing, 500, 7},
      {"all throw", 4, OnThrow::KeepGoing, 40, 1},
      {"one thread, stop all", 1, OnThrow::StopAll, 50, 10},
      {"eight threads, stop all", 8, OnThrow::StopAll, 500, 7},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> ran{0};
    const JobsOutcome outcome = RunJobs(
        c.Count, c.Jobs,
        [&](std::size_t i) {
          ++ran;
          if (i % c.Throwing == 0) {
            if (i % 2 == 0) throw std::bad_alloc();
            throw std::runtime_error("job " + std::to_string(i));
          }
        },
        c.Policy);
    ASSERT_NE(outcome.First, nullptr) << c.Name;
    EXPECT_GE(outcome.Thrown, 1u) << c.Name;
    bool known = false;
    try {
      std::rethrow_exception(outcome.First);
    } catch (const std::bad_alloc&) {
      known = true;
    } catch (const std::runtime_error&) {
      known = true;
    }
    EXPECT_TRUE(known) << c.Name;
    if (c.Policy == OnThrow::KeepGoing) {
      EXPECT_EQ(ran.load(), c.Count) << c.Name;
      EXPECT_EQ(outcome.Thrown, (c.Count + c.Throwing - 1) / c.Throwing) << c.Name;
    } else {
      // Job 0 throws: each thread takes at most the job it holds when another one throws.
      EXPECT_LE(ran.load(), std::size_t{c.Jobs} * 2) << c.Name;
      EXPECT_LE(outcome.Thrown, std::size_t{c.Jobs}) << c.Name;
    }
  }
}

}  // namespace
}  // namespace mirotel::platform
