// SPDX-License-Identifier: GPL-3.0-or-later
// A small pool of threads over numbered jobs, with the guard that keeps a job's exception
// (memory running out, say) inside the pool: the commands and the survey share it. The
// plug-in itself starts no threads and does not use it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/memory_reuse.h"

namespace mirotel::platform {

// What a job that throws does to the jobs not yet taken.
enum class OnThrow {
  KeepGoing,  // they still run
  StopAll,    // no thread takes another
};

struct JobsOutcome {
  std::size_t Thrown = 0;    // jobs that ended in an exception
  std::exception_ptr First;  // the first exception caught (null: none)
};

namespace detail {
// Runs work(context) on the calling thread and on up to `wanted` helper threads at once, and
// returns when every one of those calls has returned (an exception of the calling thread's
// call is thrown again then). The helpers are started as runs first want them and kept for
// the runs that follow, waiting; they end with the process. false, with nothing run: another
// run holds the helpers (a run started by a job, or on another thread at the same time).
bool RunWithHelpers(std::size_t wanted, void (*work)(void*), void* context);
}  // namespace detail

// Runs job(i) for i in [0, count) on at most `jobs` threads (0: one per core), the calling
// thread among them; returns once every thread is done. No exception of a job leaves the
// pool: each is counted and the first kept, for the caller to throw again or to report.
// The other threads are the process's helpers, kept from run to run; where another run holds
// them, threads of this run's own, which end with it. Where no further thread can be started,
// the threads started do the work. Freed memory is kept for the jobs that follow
// (KeepFreedMemoryForReuse).
template <typename Job>
JobsOutcome RunJobs(std::size_t count, unsigned jobs, Job&& job, OnThrow on_throw = OnThrow::KeepGoing) {
  KeepFreedMemoryForReuse();
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> thrown{0};
  std::atomic<bool> stopped{false};
  std::exception_ptr first;
  std::mutex first_lock;
  auto work = [&] {
    for (std::size_t i; !stopped.load() && (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        ++thrown;
        {
          const std::lock_guard<std::mutex> hold(first_lock);
          if (!first) first = std::current_exception();
        }
        if (on_throw == OnThrow::StopAll) stopped = true;
      }
    }
  };
  if (threads > 1) {
    auto run = [](void* context) { (*static_cast<decltype(work)*>(context))(); };
    if (detail::RunWithHelpers(threads - 1, run, &work)) return {thrown.load(), first};
  }
  std::vector<std::thread> pool;
  try {
    if (threads > 1) pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {
    // No further thread (std::system_error) or no room to hold one: those started do the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  return {thrown.load(), first};
}

}  // namespace mirotel::platform
