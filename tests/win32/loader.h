// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a module by path (LoadLibrary on Windows, dlopen elsewhere), calling across the
// host boundary with the stack checked, and memory whose end borders on an unreadable page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "abi/plugin_records.h"

namespace probe {

using InitializeProc = mirotel::Status(MIROTEL_STDCALL*)(const mirotel::THostContext*, const std::uint32_t*,
                                                         const mirotel::TPluginDescriptor**);
using TerminateProc = mirotel::Status(MIROTEL_STDCALL*)(const void*, const void*, const void*);

class Module {
 public:
  // Null with error set when the module does not load.
  static std::unique_ptr<Module> Open(const std::string& path, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  void* Symbol(const char* name) const;
#ifdef _WIN32
  void* Ordinal(unsigned ordinal) const;
#endif
  void* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }

 private:
  Module() = default;
  void* handle_ = nullptr;
  std::string path_;
};

// Calls a three-argument boundary function. On 32-bit Windows the call goes through a thunk
// that measures how many argument bytes the callee removed from the stack (12 for stdcall);
// elsewhere there is one convention and popped is set to 12.
mirotel::Status CallBoundary(void* function, const void* a, std::uintptr_t b, const void* c, int& popped);

// Two pages: the first readable and writable, the second no access, so that a read past
// End() faults. Cells under test are placed to end exactly at End().
class GuardedPages {
 public:
  GuardedPages();
  ~GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;
  explicit operator bool() const { return base_ != nullptr; }
  unsigned char* End() const { return base_ + page_; }
  // The first byte of the unreadable page: any access faults.
  const void* Unreadable() const { return base_ + page_; }
  template <typename T>
  T* At(std::size_t bytes_before_end) const {
    return reinterpret_cast<T*>(End() - bytes_before_end);
  }

 private:
  unsigned char* base_ = nullptr;
  std::size_t page_ = 0;
};

// Turns a fault in the probe (an access violation in the module, for instance) into a line
// naming the current check group and exit status 3, instead of a debugger or a hang.
void ReportCrashes();

}  // namespace probe
