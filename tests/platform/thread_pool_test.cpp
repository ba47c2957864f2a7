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

#if defined(__linux__)
#include <dirent.h>
#endif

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

// Runs started where the helpers are held already: by a job of another run, and by several
// threads at once. Each still runs every job once and keeps its jobs' exceptions.
TEST(ThreadPool, RunsStartedByJobsAndByOtherThreadsAtOnce) {
  const struct {
    const char* Name;
    unsigned Callers;  // threads that start a run at once
    unsigned Jobs;     // threads of each run
    bool Nested;       // each job of the outer run starts a run of its own
  } cases[] = {
      {"a run inside every job", 1, 4, true},
      {"two threads at once", 2, 4, false},
      {"six threads at once, runs inside", 6, 3, true},
  };
  constexpr std::size_t kCount = 16;
  constexpr std::size_t kInner = 7;
  for (const auto& c : cases) {
    std::vector<std::vector<std::atomic<int>>> runs(c.Callers);
    std::vector<std::vector<std::atomic<int>>> inner(c.Callers);
    for (unsigned k = 0; k < c.Callers; ++k) {
      runs[k] = std::vector<std::atomic<int>>(kCount);
      inner[k] = std::vector<std::atomic<int>>(kCount * kInner);
    }
    std::vector<JobsOutcome> outcomes(c.Callers);
    auto caller = [&](unsigned k) {
      outcomes[k] = RunJobs(kCount, c.Jobs, [&, k](std::size_t i) {
        ++runs[k][i];
        if (c.Nested) {
          const JobsOutcome in = RunJobs(kInner, c.Jobs, [&, k, i](std::size_t j) {
            ++inner[k][i * kInner + j];
            if (j == 3) throw std::runtime_error("inner");
          });
          if (in.Thrown != 1 || !in.First) throw std::logic_error("inner run lost its exception");
        }
        if (i == 5) throw std::runtime_error("outer");
      });
    };
    std::vector<std::thread> callers;
    for (unsigned k = 1; k < c.Callers; ++k) callers.emplace_back(caller, k);
    caller(0);
    for (std::thread& t : callers) t.join();
    for (unsigned k = 0; k < c.Callers; ++k) {
      EXPECT_EQ(outcomes[k].Thrown, 1u) << c.Name << ": caller " << k;
      ASSERT_NE(outcomes[k].First, nullptr) << c.Name << ": caller " << k;
      EXPECT_THROW(std::rethrow_exception(outcomes[k].First), std::runtime_error) << c.Name;
      for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[k][i].load(), 1) << c.Name << ": job " << i;
      for (std::size_t i = 0; i < kCount * kInner; ++i)
        EXPECT_EQ(inner[k][i].load(), c.Nested ? 1 : 0) << c.Name << ": inner job " << i;
    }
  }
}

#if defined(__linux__)
// The threads of this process, as the system lists them.
std::size_t ThreadsOfProcess() {
  std::size_t threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

// The helpers stay from one run to the next, waiting: a later run starts only those that the
// earlier runs did not need, and none ends in between.
TEST(ThreadPool, KeepsItsHelpersForTheRunsThatFollow) {
  const std::size_t before = ThreadsOfProcess();
  ASSERT_GT(before, 0u);
  const struct {
    const char* Name;
    unsigned Jobs;
    std::size_t Started;  // helpers there after the run, beyond those before the first
  } cases[] = {
      {"three threads", 3, 2}, {"three again", 3, 2}, {"one thread", 1, 2}, {"six threads", 6, 5}, {"four threads", 4, 5},
  };
  // Earlier tests of this program may have started helpers already: count from the most there.
  const std::size_t base = before - 1;
  for (const auto& c : cases) {
    std::atomic<std::size_t> ran{0};
    const JobsOutcome outcome = RunJobs(200, c.Jobs, [&](std::size_t) {
      ++ran;
      std::this_thread::yield();
    });
    EXPECT_EQ(outcome.Thrown, 0u) << c.Name;
    EXPECT_EQ(ran.load(), 200u) << c.Name;
    EXPECT_EQ(ThreadsOfProcess(), 1 + std::max(base, c.Started)) << c.Name;
  }
}
#endif

}  // namespace
}  // namespace mirotel::platform
