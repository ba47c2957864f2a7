// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/temporary_files.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#endif

namespace mirotel::host {

std::string CauseText(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool StopsTheRun(int error_number) {
  switch (error_number) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EROFS:
    case EACCES:
    case EPERM:
    case EIO:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr std::string_view kPrefix = ".mirotel-";
constexpr std::string_view kSuffix = ".part";

long CurrentProcess() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

std::string FreshName() {
  thread_local std::mt19937_64 random{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  char text[64];
  std::snprintf(text, sizeof text, "%.*s%ld-%016llx%.*s", static_cast<int>(kPrefix.size()), kPrefix.data(),
                static_cast<long>(CurrentProcess()), static_cast<unsigned long long>(random()),
                static_cast<int>(kSuffix.size()), kSuffix.data());
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int64_t Number(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string FreshTemporaryName() { return FreshName(); }

bool ProcessRuns(std::int64_t pid) {
  if (pid <= 0) return false;
#ifdef _WIN32
  if (pid == static_cast<std::int64_t>(GetCurrentProcessId())) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  if (pid == getpid()) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool IsOurTemporaryName(std::string_view name, std::int64_t& pid) {
  pid = 0;
  if (name == ".index.html.tmp") return true;  // the gallery's fixed name in earlier versions
  if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) {
    std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos || middle.size() - dash - 1 != 16 || !AllDigits(middle.substr(0, dash)))
      return false;
    for (char c : middle.substr(dash + 1)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    pid = Number(middle.substr(0, dash));
    return true;
  }
  // NAME.part-PID-N, from versions that numbered their temporaries.
  const std::size_t part = name.rfind(".part-");
  if (part == std::string_view::npos || part == 0) return false;
  const std::string_view rest = name.substr(part + 6);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash)) || !AllDigits(rest.substr(dash + 1)))
    return false;
  pid = Number(rest.substr(0, dash));
  return true;
}

#ifndef _WIN32

namespace {

// The live temporaries, as the signal handler sees them. A slot goes 0 (free) -> 1 (its name
// being filled in) -> 2 (named; the file is being created) -> 3 (created) and back to 0 once the
// file is renamed or removed. Only atomics and plain arrays, so the handler touches nothing that
// a lock or an allocation guards.
struct Slot {
  std::atomic<int> State{0};
  std::atomic<long> Owner{0};  // the thread that claimed it
  int FolderFd = -1;
  char Name[64] = {};
};
constexpr std::size_t kSlots = 1024;
std::array<Slot, kSlots> g_slots;
std::atomic<bool> g_dying{false};  // set by the handler: no new temporary is made

long ThisThread() { return static_cast<long>(syscall(SYS_gettid)); }

// Claims a slot for `name`: its number; -2 once the process is being ended (no file may be made
// then); -1 where every slot is taken (the file is then left to a later run's clean-up).
int Claim(int folder_fd, const std::string& name) {
  if (name.size() >= sizeof g_slots[0].Name) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].State.compare_exchange_strong(expected, 1)) continue;
    g_slots[i].Owner.store(ThisThread());
    g_slots[i].FolderFd = folder_fd;
    std::memcpy(g_slots[i].Name, name.c_str(), name.size() + 1);
    g_slots[i].State.store(2);
    if (g_dying.load()) {
      g_slots[i].State.store(0);
      return -2;
    }
    return static_cast<int>(i);
  }
  return g_dying.load() ? -2 : -1;
}

void Created(int slot) {
  if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].State.store(3);
}

void Release(int slot) {
  if (slot >= 0) g_slots[static_cast<std::size_t>(slot)].State.store(0);
}

extern "C" void RemoveLiveTemporaries(int signal_number) {
  g_dying.store(true);
  const long me = ThisThread();
  for (Slot& slot : g_slots) {
    // Another thread between naming and creating its file is waited for: it finishes in a
    // moment (the wait is bounded all the same, should its file system hang). The thread this
    // handler interrupted does not go on, so its slot is taken as it stands.
    int state = slot.State.load();
    if (slot.Owner.load() != me) {
      const timespec pause{0, 1'000'000};
      for (int waited = 0; (state == 1 || state == 2) && waited < 2000; ++waited) {
        nanosleep(&pause, nullptr);
        state = slot.State.load();
      }
    }
    if (state == 2 || state == 3) unlinkat(slot.FolderFd, slot.Name, 0);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

TemporaryFile::~TemporaryFile() { Discard(); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_fd_(other.folder_fd_), fd_(other.fd_), slot_(other.slot_), name_(std::move(other.name_)) {
  other.fd_ = -1;
  other.slot_ = -1;
  other.name_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folder_fd_ = other.folder_fd_;
    fd_ = other.fd_;
    slot_ = other.slot_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
    other.slot_ = -1;
    other.name_.clear();
  }
  return *this;
}

void TemporaryFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!name_.empty()) unlinkat(folder_fd_, name_.c_str(), 0);
  name_.clear();
  Release(slot_);
  slot_ = -1;
}

bool TemporaryFile::Create(int folder_fd, OutputError& error) {
  Discard();
  folder_fd_ = folder_fd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = FreshName();
    // Claimed before the file exists, so that no moment passes where an interrupt leaves it.
    const int slot = Claim(folder_fd, name);
    if (slot == -2) {
      error.Errno = EINTR;
      error.Message = "interrupted";
      return false;
    }
    const int fd = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Created(slot);
      fd_ = fd;
      slot_ = slot;
      name_ = std::move(name);
      return true;
    }
    const int cause = errno;
    Release(slot);
    if (cause != EEXIST) {
      error.Errno = cause;
      error.Message = CauseText(cause);
      return false;
    }
  }
  error.Errno = EEXIST;
  error.Message = "no unused temporary name";
  return false;
}

namespace {

// Writes every byte to `fd`, retrying short writes and interruptions.
bool WriteAll(int fd, const void* data, std::size_t size, OutputError& error) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error.Errno = errno;
      error.Message = CauseText(errno);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool TemporaryFile::Write(const void* data, std::size_t size, OutputError& error) {
  return WriteAll(fd_, data, size, error);
}

bool TemporaryFile::Rename(std::string_view name, OutputError& error) {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) {
    error.Errno = errno;
    error.Message = CauseText(errno);
    Discard();
    return false;
  }
  const std::string target(name);
  if (renameat(folder_fd_, name_.c_str(), folder_fd_, target.c_str()) != 0) {
    error.Errno = errno;
    error.Message = CauseText(errno);
    Discard();
    return false;
  }
  name_.clear();
  Release(slot_);
  slot_ = -1;
  return true;
}

namespace {

bool Failed(OutputError& error, int cause) {
  error.Errno = cause;
  error.Message = CauseText(cause);
  return false;
}

#ifdef O_TMPFILE

// How this process gives an unnamed file a name, learnt from the first file and kept: by its
// descriptor (AT_EMPTY_PATH: allowed for a file the process opened itself on newer systems, and
// with CAP_DAC_READ_SEARCH on all), else by its link in /proc/self/fd; where neither works (an
// older system without /proc), it writes named temporaries instead.
enum Naming : int { kNamingUntried, kNamingByDescriptor, kNamingByProc, kNamingNone };
std::atomic<int> g_naming{kNamingUntried};

// Errors that are about the name or the folder, not about how the file is named: any way of
// writing the file would meet them.
bool FolderRefuses(int cause) {
  switch (cause) {
    case EEXIST:
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EROFS:
    case EIO:
    case EMLINK:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

// Gives the unnamed file `fd` the name `name` in `folder_fd`: 0, or the error number; ENOTSUP
// where this process cannot name unnamed files at all.
int LinkUnnamed(int fd, int folder_fd, const char* name) {
  const int naming = g_naming.load(std::memory_order_relaxed);
  if (naming == kNamingNone) return ENOTSUP;
  if (naming != kNamingByProc) {
    if (linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) {
      if (naming == kNamingUntried) g_naming.store(kNamingByDescriptor, std::memory_order_relaxed);
      return 0;
    }
    // Not allowed: ENOENT (older systems give EINVAL or EPERM).
    const int cause = errno;
    if (naming == kNamingByDescriptor || (cause != ENOENT && cause != EINVAL && cause != EPERM)) return cause;
  }
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, link, folder_fd, name, AT_SYMLINK_FOLLOW) == 0) {
    if (naming != kNamingByProc) g_naming.store(kNamingByProc, std::memory_order_relaxed);
    return 0;
  }
  const int cause = errno;
  if (naming == kNamingByProc || FolderRefuses(cause)) return cause;
  g_naming.store(kNamingNone, std::memory_order_relaxed);
  return ENOTSUP;
}

// Gives the unnamed file `fd` a fresh temporary name in `folder_fd` and renames that onto
// `target`, replacing what is there (a link itself, never what it points to). 0, or the error
// number (ENOTSUP as LinkUnnamed says it).
int ReplaceWithUnnamed(int fd, int folder_fd, const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = FreshName();
    // Claimed before the name exists, as TemporaryFile::Create does.
    const int slot = Claim(folder_fd, name);
    if (slot == -2) return EINTR;
    const int linked = LinkUnnamed(fd, folder_fd, name.c_str());
    if (linked == EEXIST) {
      Release(slot);
      continue;
    }
    if (linked != 0) {
      Release(slot);
      return linked;
    }
    Created(slot);
    const int renamed = renameat(folder_fd, name.c_str(), folder_fd, target.c_str()) == 0 ? 0 : errno;
    if (renamed != 0) unlinkat(folder_fd, name.c_str(), 0);
    Release(slot);
    return renamed;
  }
  return EEXIST;
}

// The unnamed way of WriteFileWhole: true where it is done, or false with `error` set where it
// failed; false with `error.Errno` 0 where the named way is to be taken instead.
bool WriteUnnamed(int folder_fd, const std::string& target, std::span<const std::uint8_t> bytes, OutputError& error) {
  error = {};
  if (g_naming.load(std::memory_order_relaxed) == kNamingNone) return false;
  const int fd = openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // No unnamed files here (EOPNOTSUPP; EISDIR from systems that predate them): the named way
  // says what is wrong where anything else is.
  if (fd < 0) return false;
  if (!WriteAll(fd, bytes.data(), bytes.size(), error)) {
    close(fd);
    return false;
  }
  int placed = LinkUnnamed(fd, folder_fd, target.c_str());
  if (placed == EEXIST) placed = ReplaceWithUnnamed(fd, folder_fd, target);
  if (placed != 0) {
    close(fd);
    if (placed == ENOTSUP) return false;
    if (placed == EINTR) {
      error = {"interrupted", EINTR};
      return false;
    }
    return Failed(error, placed);
  }
  // A file system that reports a failed write only when the file is closed: the file that
  // was named a moment ago is taken away again.
  if (close(fd) != 0 && errno != EINTR) {
    const int cause = errno;
    unlinkat(folder_fd, target.c_str(), 0);
    return Failed(error, cause);
  }
  return true;
}

#endif

}  // namespace

bool WriteFileWhole(int folder_fd, std::string_view name, std::span<const std::uint8_t> bytes, OutputError& error) {
  const std::string target(name);
#ifdef O_TMPFILE
  if (WriteUnnamed(folder_fd, target, bytes, error)) return true;
  if (error.Errno != 0) return false;
#endif
  TemporaryFile temporary;
  return temporary.Create(folder_fd, error) && temporary.Write(bytes.data(), bytes.size(), error) &&
         temporary.Rename(target, error);
}

void CleanUpOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = RemoveLiveTemporaries;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has cleaned up.
    for (const int blocked : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, blocked);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction before {};
      // A signal that the caller chose to ignore (nohup) stays ignored.
      if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
      sigaction(signal_number, &action, nullptr);
    }
  });
}

int RemoveStaleTemporaries(int folder_fd) {
  const int listing = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    std::int64_t pid = 0;
    if (!IsOurTemporaryName(entry->d_name, pid) || ProcessRuns(pid)) continue;
    struct stat info {};
    if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
    if (unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

#else

void CleanUpOnSignals() {}

#endif

}  // namespace mirotel::host
