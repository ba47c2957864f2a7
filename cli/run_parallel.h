// A small pool of threads over numbered jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace mirotel::cli {

// Runs job(i) for i in [0, count) on `jobs` threads (0: all cores). Returns how many jobs
// ended in an exception (out of memory, say); the others still run.
template <typename Job>
std::size_t RunParallel(std::size_t count, unsigned jobs, Job job) {
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  std::atomic<std::size_t> next{0}, thrown{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        ++thrown;
      }
    }
  };
  if (threads <= 1) {
    work();
    return thrown;
  }
  // The calling thread is one of them.
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return thrown;
}

}  // namespace mirotel::cli
