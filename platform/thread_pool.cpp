// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/thread_pool.h"

#include <condition_variable>

namespace mirotel::platform::detail {

namespace {

// The helper threads of the process. Each is started the first time a run wants it and is then
// kept, waiting, for the runs that follow; none ever ends before the process does. A thread that
// ends gives its stack back: glibc clears the stack's pages (madvise) and unmaps stacks beyond a
// small cache, and each of those flushes the address caches of the process's other threads, at
// the very time they still work. Kept threads leave with the process, all at once, and a later
// run starts none.
struct Helpers {
  std::mutex Lock;
  std::condition_variable Wake;  // a run has places for helpers
  std::condition_variable Done;  // the helpers of a run have all returned
  bool Busy = false;             // a run holds the helpers
  void (*Work)(void*) = nullptr;
  void* Context = nullptr;
  std::size_t Open = 0;     // places of the run that no helper has taken yet
  std::size_t Working = 0;  // helpers in the run's work
  std::size_t Started = 0;  // helper threads started
};

// Never destroyed: the helpers wait on it while the process ends.
Helpers& TheHelpers() {
  static Helpers* helpers = new Helpers();
  return *helpers;
}

void Help(Helpers& helpers) noexcept {
  std::unique_lock<std::mutex> hold(helpers.Lock);
  for (;;) {
    helpers.Wake.wait(hold, [&] { return helpers.Open > 0; });
    --helpers.Open;
    ++helpers.Working;
    void (*work)(void*) = helpers.Work;
    void* context = helpers.Context;
    hold.unlock();
    try {
      work(context);
    } catch (...) {
      // The run's work keeps its jobs' exceptions; nothing else may end a helper.
    }
    hold.lock();
    if (--helpers.Working == 0) helpers.Done.notify_all();
  }
}

}  // namespace

bool RunWithHelpers(std::size_t wanted, void (*work)(void*), void* context) {
  Helpers& helpers = TheHelpers();
  {
    const std::lock_guard<std::mutex> hold(helpers.Lock);
    if (helpers.Busy) return false;
    helpers.Busy = true;
    while (helpers.Started < wanted) {
      try {
        std::thread(Help, std::ref(helpers)).detach();
      } catch (const std::exception&) {
        break;  // no further thread (std::system_error): those there do the work
      }
      ++helpers.Started;
    }
    helpers.Work = work;
    helpers.Context = context;
    helpers.Open = std::min(wanted, helpers.Started);
  }
  helpers.Wake.notify_all();
  std::exception_ptr thrown;
  try {
    work(context);
  } catch (...) {
    thrown = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> hold(helpers.Lock);
    helpers.Open = 0;  // a helper that has not woken yet would find no job left
    helpers.Done.wait(hold, [&] { return helpers.Working == 0; });
    helpers.Work = nullptr;
    helpers.Context = nullptr;
    helpers.Busy = false;
  }
  if (thrown) std::rethrow_exception(thrown);
  return true;
}

}  // namespace mirotel::platform::detail
