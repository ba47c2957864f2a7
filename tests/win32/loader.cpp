// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/win32/loader.h"

#include <cstdio>
#include <cstdlib>

#include "tests/win32/check.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace probe {

// Loads a module, calls into it and contains what may go wrong on the way, with a Windows and a
// POSIX branch for each step. Open hands out the sole owner of the library handle, and its
// destructor unloads the library, so addresses obtained from Symbol or Ordinal must not be used
// after that. CallBoundary takes such an address and reports how the callee left the stack.
// GuardedPages and ReportCrashes work together: a read past the guarded end faults, and the
// installed handler turns the fault into a message and an exit status.
std::unique_ptr<Module> Module::Open(const std::string& path, std::string& error) {
  std::unique_ptr<Module> module(new Module());
  module->path_ = path;
#ifdef _WIN32
  module->handle_ = LoadLibraryA(path.c_str());
  if (!module->handle_) {
    error = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
#else
  // RTLD_NOW resolves undefined functions at load time, so a missing one fails here rather than in
  // the middle of a later call.
  module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->handle_) {
    const char* why = dlerror();
    error = "dlopen(" + path + ") failed: " + (why ? why : "unknown reason");
    return nullptr;
  }
#endif
  return module;
}

Module::~Module() {
#ifdef _WIN32
  // The handle is null when Open failed, and then there is nothing to unload.
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
  if (handle_) dlclose(handle_);
#endif
}

void* Module::Symbol(const char* name) const {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

#ifdef _WIN32
void* Module::Ordinal(unsigned ordinal) const {
  // GetProcAddress accepts an ordinal in place of the name pointer when only the low 16 bits are
  // set.
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(ordinal))));
}
#endif

mirotel::Status CallBoundary(void* function, const void* a, std::uintptr_t b, const void* c, int& popped) {
#if defined(_WIN32) && defined(__i386__)
  const std::uint32_t args[3] = {static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(a)),
                                 static_cast<std::uint32_t>(b),
                                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c))};
  mirotel::Status status;
  std::int32_t moved;  // stack pointer after the call minus before it, arguments pushed
  // ESI keeps the stack pointer from before the pushes, and callees preserve it. Restoring ESP
  // from it balances the stack under either convention. The arguments are pushed last to first, so
  // a ends up on top.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 8(%[args])\n\t"
      "pushl 4(%[args])\n\t"
      "pushl (%[args])\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %%edi\n\t"
      "subl %%esi, %%edi\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(status), "=D"(moved)
      : [fn] "r"(function), [args] "r"(args)
      : "ecx", "edx", "esi", "memory", "cc");
  // A stdcall callee removes all three arguments, so moved is 0 and popped 12; a cdecl callee
  // leaves them, so moved is -12 and popped 0.
  popped = 12 + moved;
  return status;
#else
  using Proc = mirotel::Status (*)(const void*, std::uintptr_t, const void*);
  popped = 12;
  return reinterpret_cast<Proc>(function)(a, b, c);
#endif
}

GuardedPages::GuardedPages() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  void* memory = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  // base_ is set only once the second page is protected. Otherwise the memory is released and the
  // object tests false.
  if (memory && VirtualProtect(static_cast<char*>(memory) + page_, page_, PAGE_NOACCESS, &old))
    base_ = static_cast<unsigned char*>(memory);
  else if (memory)
    VirtualFree(memory, 0, MEM_RELEASE);
#else
  page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED && mprotect(static_cast<char*>(memory) + page_, page_, PROT_NONE) == 0)
    base_ = static_cast<unsigned char*>(memory);
  else if (memory != MAP_FAILED)
    munmap(memory, 2 * page_);
#endif
}

GuardedPages::~GuardedPages() {
  if (!base_) return;
#ifdef _WIN32
  // MEM_RELEASE frees the whole reservation and requires a size of 0, whereas munmap needs the
  // full length.
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, 2 * page_);
#endif
}

namespace {
#ifdef _WIN32
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  std::printf("crash: exception 0x%08lX at %p during %s\n", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress, CurrentGroup());
  std::fflush(stdout);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#else
void OnCrash(int signal) {
  std::printf("crash: signal %d during %s\n", signal, CurrentGroup());
  // _exit does not flush stdio buffers, so the message could be lost without this.
  std::fflush(stdout);
  _exit(3);
}
#endif
}  // namespace

void ReportCrashes() {
#ifdef _WIN32
  // Suppresses the system's error dialogs, which would hold up an unattended run until someone
  // closed them.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnCrash);
#else
  signal(SIGSEGV, OnCrash);
  signal(SIGBUS, OnCrash);
  signal(SIGILL, OnCrash);
  signal(SIGFPE, OnCrash);
#endif
}

}  // namespace probe
