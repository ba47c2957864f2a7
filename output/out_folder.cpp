// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/out_folder.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {

namespace fs = std::filesystem;
using text::ShownPath;

namespace {

// The path without trailing separators, so that its last part is the folder itself.
fs::path Trimmed(const fs::path& path) {
  fs::path p = path;
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  // "out/" has become "out" by now, while "/" stays as it is because it has no relative part. An
  // empty path means the current folder.
  return p.empty() ? fs::path(".") : p;
}

// Going through u8string makes the path read the bytes as UTF-8 on every platform; from a plain
// string Windows would take them in its own code page.
fs::path FromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

std::string OutputFolder::Shown(std::string_view name) const { return ShownPath(path_ / FromUtf8(name)); }

// Lists what stands in the folder besides the program's own files, subfolders included.
// Temporaries left by an earlier run are passed over before `ours` is asked, so they do not count
// as somebody else's.
std::vector<std::string> OutputFolder::OtherFiles(const std::function<bool(const std::string& name)>& ours) const {
  std::vector<std::string> other;
  for (const std::string& name : Names()) {
    std::int64_t pid = 0;
    if (IsOurTemporaryName(name, pid) || ours(name)) continue;
    other.push_back(name);
  }
  // A directory is listed in no fixed order; sorting makes the name that OtherFilesLine shows the
  // same each time.
  std::sort(other.begin(), other.end());
  return other;
}

std::string OutputFolder::OtherFilesLine(const std::vector<std::string>& other) const {
  // Names just the first file, with "..." for the rest, so the line stays short however many there
  // are. The empty test keeps front() from being called on an empty list.
  return ShownPath(path_) + " holds " + std::to_string(other.size()) + " other file" + (other.size() == 1 ? "" : "s") +
         " (" + (other.empty() ? std::string() : text::Shown(other.front())) + (other.size() > 1 ? ", ..." : "") +
         "); nothing written (--force replaces them)";
}

#ifndef _WIN32

namespace {

// Why `name` in `folder_fd` could not be opened as a folder, in one line naming it.
std::string NotAFolder(int folder_fd, const std::string& name, const fs::path& shown, int cause) {
  // Asks about the name itself and not a link's target, since links are what must be told apart
  // here. This only words the message: if the entry is a folder after all, or has gone, the cause
  // of the failed open is given instead.
  struct stat info {};
  if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return ShownPath(shown) + " is a link, not a folder; nothing is written through links";
    if (!S_ISDIR(info.st_mode)) return ShownPath(shown) + " is not a folder";
  }
  return "cannot open " + ShownPath(shown) + ": " + CauseText(cause);
}

}  // namespace

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  // The descriptor has one owner; without this the destructor of the moved-from object would close
  // it under the new one.
  other.fd_ = -1;
}
OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  // Moving an object onto itself would otherwise close its descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
OutputFolder::~OutputFolder() {
  if (fd_ >= 0) close(fd_);
}

// Makes the folder if asked, then holds it by descriptor. The later calls work relative to that
// descriptor, so they stay with this folder even if its path is renamed meanwhile.
std::optional<OutputFolder> OutputFolder::Open(const fs::path& path, bool make, OutputError& error) {
  const fs::path folder = Trimmed(path);
  if (make) {
    std::error_code ec;
    // Only the parents are made this way; the last part gets its own mkdir below, where an
    // existing entry is accepted and left for open to judge.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) {
      error = {"cannot make " + ShownPath(folder.parent_path()) + ": " + CauseText(ec.value()), ec.value()};
      return std::nullopt;
    }
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      error = {"cannot make " + ShownPath(folder) + ": " + CauseText(errno), errno};
      return std::nullopt;
    }
  }
  // O_NOFOLLOW looks at the last part of the path only, and a trailing slash would make the system
  // follow a link there, which is why the path was trimmed first.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because the fstatat call in NotAFolder can overwrite errno.
    const int cause = errno;
    error = {NotAFolder(AT_FDCWD, folder.string(), folder, cause), cause == ELOOP ? ELOOP : cause};
    return std::nullopt;
  }
  OutputFolder out;
  out.path_ = path;
  out.fd_ = fd;
  return out;
}

// Goes down one part at a time, opening each relative to the folder before it, so a link at any
// level is refused and not only at the last. For "a/b" it opens a from this folder, then b from a.
// An empty path gives this folder again.
std::optional<OutputFolder> OutputFolder::Sub(const fs::path& relative, OutputError& error, bool make) const {
  OutputFolder current;
  current.path_ = path_;
  // A descriptor of its own, since the loop closes current's descriptor as it goes down and this
  // object must keep its own.
  current.fd_ = dup(fd_);
  if (current.fd_ < 0) {
    error = {"cannot open " + ShownPath(path_) + ": " + CauseText(errno), errno};
    return std::nullopt;
  }
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    // A trailing separator in the path yields an empty last part.
    if (name.empty() || name == ".") continue;
    const fs::path shown = current.path_ / part;
    // An absolute path shows itself by its first part, "/", and is turned away here together with
    // "..", so the walk can only go downwards.
    if (name == ".." || part.is_absolute() || name.find('/') != std::string::npos) {
      error = {ShownPath(shown) + " lies outside the output folder", EINVAL};
      return std::nullopt;
    }
    // A folder that already exists is fine; whether the entry really is a folder is settled by the
    // openat that follows.
    if (make && mkdirat(current.fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int cause = errno;
      error = {"cannot make " + ShownPath(shown) + ": " + CauseText(cause), cause};
      return std::nullopt;
    }
    const int fd = openat(current.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int cause = errno;
      error = {NotAFolder(current.fd_, name, shown, cause), cause};
      return std::nullopt;
    }
    // The parent may be closed only now, after openat has used it. On the early returns above,
    // current's destructor closes it.
    close(current.fd_);
    current.fd_ = fd;
    current.path_ = shown;
  }
  return current;
}

bool OutputFolder::WriteWhole(std::string_view name, std::span<const std::uint8_t> bytes, OutputError& error) const {
  if (WriteFileWhole(fd_, name, bytes, error)) return true;
  error.Message = "cannot write " + Shown(name) + ": " + error.Message;
  return false;
}

bool OutputFolder::HasFile(std::string_view name) const {
  // With AT_SYMLINK_NOFOLLOW a link to a file does not count as a file. A failing call, as for a
  // missing name, gives false too.
  struct stat info {};
  return fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool OutputFolder::HasFolder(std::string_view name) const {
  struct stat info {};
  // The string copy supplies the terminating zero that a string_view need not have.
  return fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> OutputFolder::Names() const {
  std::vector<std::string> names;
  // Opening "." anew gives the listing a read position of its own. A dup of fd_ would share one,
  // and a second listing would begin where the first ended.
  const int listing = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds, and closedir then closes it; on
    // failure it is still ours to close.
    close(listing);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// Returns at most the first `most` bytes, so a longer file comes back cut and not refused. An
// empty file gives an empty vector, whereas nullopt means it could not be read or is no regular
// file.
std::optional<std::vector<std::uint8_t>> OutputFolder::ReadFile(std::string_view name, std::size_t most) const {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe. The type is then
  // checked on the open descriptor, so what is checked is also what is read.
  const int fd = openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::vector<std::uint8_t>> bytes;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.emplace();
    unsigned char buffer[1 << 16];
    while (bytes->size() < most) {
      // With most = 100000 the first read asks for 65536 bytes and, if that is filled, the second
      // for 34464.
      const ssize_t n = read(fd, buffer, std::min(sizeof buffer, most - bytes->size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // A read error discards the bytes already read, so a part is not taken for the whole.
        bytes.reset();
        break;
      }
      if (n == 0) break;
      bytes->insert(bytes->end(), buffer, buffer + n);
    }
  }
  close(fd);
  return bytes;
}

// The qualifier is needed: inside the class the bare name would find this member and not the
// function that takes a descriptor.
int OutputFolder::RemoveStaleTemporaries() const { return host::RemoveStaleTemporaries(fd_); }

#else  // Windows: the same rules by path; links are rare there and refused where seen.

namespace {

std::string Utf8Name(const fs::path& name) {
  const std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

bool IsLink(const fs::path& path) {
  // Errors go into ec instead of being thrown; a path that does not exist is simply not a link.
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

}  // namespace

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : path_(std::move(other.path_)) {}
OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}
OutputFolder::~OutputFolder() = default;

std::optional<OutputFolder> OutputFolder::Open(const fs::path& path, bool make, OutputError& error) {
  const fs::path folder = Trimmed(path);
  std::error_code ec;
  // Comes before anything is made, as the calls below follow links and would accept a link to a
  // folder.
  if (IsLink(folder)) {
    error = {ShownPath(folder) + " is a link, not a folder; nothing is written through links", ELOOP};
    return std::nullopt;
  }
  // The result is not looked at here, because the is_directory test below decides whether there is
  // a folder to use.
  if (make) fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) {
    error = {fs::exists(folder, ec) ? ShownPath(folder) + " is not a folder" : "cannot make " + ShownPath(folder),
             ENOTDIR};
    return std::nullopt;
  }
  OutputFolder out;
  out.path_ = path;
  return out;
}

// Without descriptors each level is checked by passing its full path to Open, which refuses links
// and makes the folder if asked. Only the path is carried on.
std::optional<OutputFolder> OutputFolder::Sub(const fs::path& relative, OutputError& error, bool make) const {
  OutputFolder current;
  current.path_ = path_;
  for (const fs::path& part : relative) {
    const fs::path shown = current.path_ / part;
    if (part == ".." || part.is_absolute()) {
      error = {ShownPath(shown) + " lies outside the output folder", EINVAL};
      return std::nullopt;
    }
    std::optional<OutputFolder> next = Open(shown, make, error);
    if (!next) return std::nullopt;
    current.path_ = shown;
  }
  return current;
}

// Writes all bytes to a new file in the same folder and then moves it onto the target, so a failed
// write leaves an existing file as it was.
bool OutputFolder::WriteWhole(std::string_view name, std::span<const std::uint8_t> bytes, OutputError& error) const {
  const fs::path target = path_ / FromUtf8(name);
  fs::path temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = path_ / FreshTemporaryName();
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another try with a fresh name; any other error would come
    // back, so it ends the loop.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = {"cannot write " + ShownPath(target) + ": error " + std::to_string(GetLastError()), EIO};
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    ok = WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) != 0;
    done += wrote;
  }
  // Read before CloseHandle, which can change the last error.
  const DWORD cause = ok ? 0 : GetLastError();
  // The file was opened without sharing, so it must be closed before it can be moved or deleted.
  CloseHandle(file);
  if (ok && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // Taken before the temporary file is deleted, as that call can replace the error of the failed
  // move.
  const DWORD last = ok ? GetLastError() : cause;
  DeleteFileW(temporary.c_str());
  // Either of the two disk-full codes becomes ENOSPC, so callers can tell a full disk without
  // knowing Windows codes.
  const bool full = last == ERROR_DISK_FULL || last == ERROR_HANDLE_DISK_FULL;
  error = {"cannot write " + ShownPath(target) + ": " + (full ? std::string("no space left on device")
                                                               : "error " + std::to_string(last)),
           full ? ENOSPC : EIO};
  return false;
}

bool OutputFolder::HasFile(std::string_view name) const {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path_ / FromUtf8(name), ec));
}

bool OutputFolder::HasFolder(std::string_view name) const {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path_ / FromUtf8(name), ec));
}

std::vector<std::string> OutputFolder::Names() const {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the listing and the names found so far are returned; a folder that cannot be
  // opened gives none.
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(Utf8Name(it->path().filename()));
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> OutputFolder::ReadFile(std::string_view name, std::size_t most) const {
  // Turns away links and anything but regular files before the stream opens the path, since
  // ifstream would follow a link.
  if (!HasFile(name)) return std::nullopt;
  std::ifstream file(path_ / FromUtf8(name), std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::istreambuf_iterator<char> it(file), end; it != end && bytes.size() < most; ++it) {
    bytes.push_back(static_cast<std::uint8_t>(*it));
  }
  return bytes;
}

int OutputFolder::RemoveStaleTemporaries() const {
  int removed = 0;
  // Names returns a finished list, so removing files does not disturb the loop.
  for (const std::string& name : Names()) {
    std::int64_t pid = 0;
    // The order counts: the first test fills pid from the name, and ProcessRuns then needs it.
    // Files of a process still running are kept, as it may be writing them.
    if (!IsOurTemporaryName(name, pid) || ProcessRuns(pid) || !HasFile(name)) continue;
    std::error_code ec;
    if (fs::remove(path_ / FromUtf8(name), ec)) ++removed;
  }
  return removed;
}

#endif

}  // namespace mirotel::host
