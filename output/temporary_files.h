// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary files that become output files: created exclusively under names nobody can guess,
// never through a link, removed again when the process is interrupted, and removed by a later
// run when the process that made them is gone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mirotel::host {

// Why writing output failed: a line for the user and the system's error number (0 where there
// is none), so that a full disk can stop a run where a bad picture does not.
struct OutputError {
  std::string Message;
  int Errno = 0;
};

// The system's text for an error number in lower case ("no space left on device").
std::string CauseText(int error_number);

// True where the error leaves the output unusable for every later file (a full disk, a read-only
// file system, no permission), so that a run stops at once instead of failing file by file.
bool StopsTheRun(int error_number);

// A fresh name of our temporary pattern, ".mirotel-PID-RANDOM.part" (RANDOM: 16 hex digits).
std::string FreshTemporaryName();

// Whether a name is of our temporary pattern, now or in earlier versions (".index.html.tmp",
// "NAME.part-PID-N"), made by a process `pid` (0 where the name does not say).
bool IsOurTemporaryName(std::string_view name, std::int64_t& pid);

// Whether the process `pid` runs on this machine.
bool ProcessRuns(std::int64_t pid);

#ifndef _WIN32

// A file created in the folder `folder_fd` under a fresh name of our own pattern
// (".mirotel-PID-RANDOM.part"), with O_CREAT | O_EXCL | O_NOFOLLOW and the mode 0666 less the
// umask. While it lives, an interrupting SIGINT or SIGTERM removes it (see CleanUpOnSignals).
// Rename() moves it onto its final name in the same folder; otherwise the destructor removes it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // False with `error` (its Message left for the caller to complete) where none can be made.
  bool Create(int folder_fd, OutputError& error);
  // Writes every byte, retrying short writes and interruptions.
  bool Write(const void* data, std::size_t size, OutputError& error);
  // Closes it (a close error counts as a write error) and renames it onto `name`; afterwards
  // nothing is left to remove.
  bool Rename(std::string_view name, OutputError& error);

  const std::string& Name() const { return name_; }
  bool Open() const { return fd_ >= 0; }

 private:
  void Discard();
  int folder_fd_ = -1;
  int fd_ = -1;
  int slot_ = -1;  // its place in the table that the signal handler reads
  std::string name_;
};


// Writes `bytes` as the file `name` in the folder `folder_fd`, whole or not at all, never through
// a link or into a special file of that name (either is replaced). The bytes go into an unnamed
// file (O_TMPFILE) that is given its name once they are all in it, so that no name is seen
// before then, and nothing is left behind when the process ends at any moment, killed or not;
// where a file of that name is there already, the unnamed file is given a temporary name of our
// pattern first and renamed over it. Where the file system has no unnamed files, or the system
// will not give them a name, a TemporaryFile is written and renamed. False with `error` (its
// Message left for the caller to complete) where the file cannot be written.
bool WriteFileWhole(int folder_fd, std::string_view name, std::span<const std::uint8_t> bytes, OutputError& error);

// Removes the temporary files of our naming in `folder_fd` whose process no longer runs; the
// files of a run going on at the same time stay. Returns how many were removed.
int RemoveStaleTemporaries(int folder_fd);

#endif

// Installs handlers for SIGINT, SIGTERM and SIGHUP (once) that remove every live temporary file
// and then end the process by the same signal. Nothing on Windows, where a later run removes
// what an interrupted one left.
void CleanUpOnSignals();

}  // namespace mirotel::host
