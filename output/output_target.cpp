// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/output_target.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/shown.h"

namespace mirotel::host {

namespace {

// Carries the bytes of one output from Open through Write to Finish, once for POSIX and once for
// Windows. Open sorts the name into standard output, a device or special file, or a regular file,
// and refuses the rest before a byte is written. The first two are written into directly through
// fd_; a regular file collects its bytes in a temporary that Finish renames onto the final name.
// The destructor drops a temporary that was not finished, so an early return or a failed Write
// leaves the old file alone.
constexpr const char* kTerminalHint =
    "standard output is a terminal and this is binary data; redirect it (> FILE) or name a file with -o";

#ifdef _WIN32
// The name's last part, after any folder and drive.
std::string_view LastPart(std::string_view where) {
  const std::size_t slash = where.find_last_of("/\\");
  if (slash != std::string_view::npos) return where.substr(slash + 1);
  if (where.size() >= 2 && where[1] == ':') return where.substr(2);
  return where;
}

// Where the folder part of a name ends: past "\\?\" or "\\.\" and a drive "X:".
std::size_t PastDrive(std::string_view where) {
  // "C:\a" gives 2 and "\\?\C:\a" gives 6. One letter before a ':' counts as a drive, so "a:b"
  // gives 2 as well.
  std::size_t at = 0;
  if (where.starts_with("\\\\?\\") || where.starts_with("\\\\.\\")) at = 4;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (where.size() >= at + 2 && letter(where[at]) && where[at + 1] == ':') at += 2;
  return at;
}

// Whether the descriptor is a console. The runtime's _isatty says so of every character device,
// the null device too.
bool IsConsole(int fd) {
  DWORD mode = 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // GetConsoleMode fails on a handle that is not a console, which is what tells the null device
  // from one.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}
#endif

}  // namespace

bool IsDeviceName(std::string_view where) {
#ifdef _WIN32
  // Windows takes these names for its devices in any folder, with any extension, in any case,
  // and with spaces before the extension.
  std::string_view stem = LastPart(where);
  // Cut at the first dot, not the last: "nul.tar.gz" gives "nul". Without a dot, find returns npos
  // and the whole name stays.
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // "com1" matches; "COM0" fails on the digit and "COM10" on the length.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
#else
  (void)where;
  return false;
#endif
}

std::optional<std::string> UnusableOutputName(std::string_view where) {
  if (where.empty()) return std::string("an empty name names no file");
#ifdef _WIN32
  // The search starts behind the drive's own colon: in "C:\p.json:ads" it starts at 2 and finds
  // the one at 9.
  if (where.find(':', PastDrive(where)) != std::string_view::npos) {
    return text::Shown(where) + " names an alternate data stream (a ':' past the drive); name a plain file";
  }
#endif
  return std::nullopt;
}

bool WrittenInto(std::string_view where) {
  if (where == "-" || IsDeviceName(where)) return true;
  std::error_code ec;
  // Built from char8_t so that the bytes are read as UTF-8 and not in the system's code page.
  const std::filesystem::path path(std::u8string(where.begin(), where.end()));
  // status follows links, so a link is judged by what it leads to. A missing path or a failed
  // look-up gives false.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

// The result is false in every case, so that a caller can fill in the error and return in one
// statement.
bool OutputTarget::Failed(OutputError& error, int cause) {
  error.Errno = cause;
  error.Message = "cannot write " + shown_ + ": " + CauseText(cause);
  return false;
}

#ifndef _WIN32

OutputTarget::~OutputTarget() {
  // Standard output is not owned and stays open for the rest of the process.
  if (own_fd_ && fd_ >= 0) close(fd_);
  // Members are destroyed after this body has run, so without this assignment the folder would be
  // closed first.
  temporary_ = TemporaryFile();  // removes an unfinished temporary while the folder is open
  if (folder_fd_ >= 0) close(folder_fd_);
}

std::unique_ptr<OutputTarget> OutputTarget::Open(std::string_view where, bool binary, OutputError& error) {
  std::unique_ptr<OutputTarget> target(new OutputTarget());
  if (where == "-") {
    target->shown_ = "standard output";
    if (binary && isatty(1)) {
      error = {kTerminalHint, ENOTTY};
      return nullptr;
    }
    // Write goes to the descriptor past stdio's buffer; text still waiting there would otherwise
    // come out after the bytes.
    std::fflush(stdout);
    target->fd_ = 1;
    return target;
  }
  if (const std::optional<std::string> unusable = UnusableOutputName(where)) {
    error = {*unusable, EINVAL};
    return nullptr;
  }
  const std::string path(where);
  const std::string shown = text::Shown(where);
  target->shown_ = shown;
  struct stat link_info {};
  // lstat looks at the link itself, which the checks below depend on. ENOENT is a new file and
  // goes on; another cause, such as a folder that may not be searched, ends here.
  const bool exists = lstat(path.c_str(), &link_info) == 0;
  if (!exists && errno != ENOENT) {
    error = {"cannot write " + shown + ": " + CauseText(errno), errno};
    return nullptr;
  }
  bool special = exists && !S_ISREG(link_info.st_mode) && !S_ISDIR(link_info.st_mode) && !S_ISLNK(link_info.st_mode);
  if (exists && S_ISLNK(link_info.st_mode)) {
    struct stat info {};
    // stat follows the link. A dangling one fails here and is refused together with links to
    // regular files and folders.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      special = true;  // /dev/stdout and the like
    } else {
      error = {shown + " is a link; name the file itself (nothing is written through links)", ELOOP};
      return nullptr;
    }
  }
  if (exists && S_ISDIR(link_info.st_mode)) {
    error = {shown + " is a folder, not a file", EISDIR};
    return nullptr;
  }
  if (special) {
    // Without O_CREAT or O_TRUNC, as the file exists and is kept. O_NOCTTY stops a terminal from
    // becoming the process's controlling one. Opening a FIFO waits until it has a reader.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = {"cannot write " + shown + ": " + CauseText(errno), errno};
      return nullptr;
    }
    target->fd_ = fd;
    // Set before the terminal check, so that the destructor closes the descriptor when that check
    // refuses.
    target->own_fd_ = true;
    if (binary && isatty(fd)) {
      error = {shown + " is a terminal and this is binary data; redirect it or name a file", ENOTTY};
      return nullptr;
    }
    return target;
  }
  // A regular file: a temporary beside it, in the folder the path names.
  const std::filesystem::path as_path(path);
  const std::string name = as_path.filename().string();
  // A path that does not exist can still end without a file name: "new/" gives an empty one.
  if (name.empty() || name == "." || name == "..") {
    error = {shown + " is a folder, not a file", EISDIR};
    return nullptr;
  }
  const std::filesystem::path parent = as_path.parent_path();
  // A bare "p.png" has an empty parent, which open would not take; "." is the same folder.
  const std::string folder = parent.empty() ? "." : parent.string();
  target->folder_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target->folder_fd_ < 0) {
    error = {"cannot write " + shown + ": " + CauseText(errno), errno};
    return nullptr;
  }
  target->name_ = name;
  if (!target->temporary_.Create(target->folder_fd_, error)) {
    error.Message = "cannot write " + shown + ": " + error.Message;
    return nullptr;
  }
  return target;
}

bool OutputTarget::Write(std::span<const std::uint8_t> bytes, OutputError& error) {
  // Regular files take this branch; fd_ stays -1 for them here.
  if (temporary_.Open()) {
    if (temporary_.Write(bytes.data(), bytes.size(), error)) return true;
    error.Message = "cannot write " + shown_ + ": " + error.Message;
    return false;
  }
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the other 6. An
  // interrupted call is repeated with nothing counted, and empty input succeeds at once.
  while (left > 0) {
    const ssize_t n = write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(error, errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputTarget::Finish(OutputError& error) {
  if (temporary_.Open()) {
    if (temporary_.Rename(name_, error)) return true;
    error.Message = "cannot write " + shown_ + ": " + error.Message;
    return false;
  }
  if (own_fd_) {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // where this close fails. A write error may show up as late as here, so the result counts.
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) return Failed(error, errno);
  }
  return true;
}

#else

OutputTarget::~OutputTarget() {
  // The temporary is closed before it is deleted, since Windows does not delete a file that is
  // open without delete sharing.
  if (own_fd_ && fd_ >= 0) _close(fd_);
  if (!temporary_path_.empty()) DeleteFileW(temporary_path_.c_str());
}

std::unique_ptr<OutputTarget> OutputTarget::Open(std::string_view where, bool binary, OutputError& error) {
  std::unique_ptr<OutputTarget> target(new OutputTarget());
  if (where == "-") {
    target->shown_ = "standard output";
    if (binary && IsConsole(_fileno(stdout))) {
      error = {kTerminalHint, ENOTTY};
      return nullptr;
    }
    // Flushed before the mode changes, so that text already buffered still gets its line ends
    // translated.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);  // no CR before LF bytes
    target->fd_ = _fileno(stdout);
    return target;
  }
  if (const std::optional<std::string> unusable = UnusableOutputName(where)) {
    error = {*unusable, EINVAL};
    return nullptr;
  }
  target->shown_ = text::Shown(where);
  const std::filesystem::path path(std::u8string(where.begin(), where.end()));
  if (IsDeviceName(where)) {  // NUL, CON, COM1, ...: written into, as a device is elsewhere
    // OPEN_EXISTING makes no file where the device is missing.
    const HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      error = {"cannot write " + target->shown_ + ": error " + std::to_string(GetLastError()), EIO};
      return nullptr;
    }
    // Once this succeeds the descriptor owns the handle and _close releases both; where it fails,
    // the handle is still ours to close.
    target->fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
    if (target->fd_ < 0) {
      CloseHandle(device);
      error = {"cannot write " + target->shown_ + ": " + CauseText(errno), errno};
      return nullptr;
    }
    target->own_fd_ = true;
    if (binary && IsConsole(target->fd_)) {
      error = {target->shown_ + " is a terminal and this is binary data; redirect it or name a file", ENOTTY};
      return nullptr;
    }
    return target;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = {target->shown_ + " is a folder, not a file", EISDIR};
    return nullptr;
  }
  target->target_path_ = path.wstring();
  // _O_EXCL fails on a name already taken, and that failure alone leads to another name, at most
  // 100 times. temporary_path_ is set after our own file was made, so the destructor cannot delete
  // someone else's.
  for (int attempt = 0; attempt < 100 && target->fd_ < 0; ++attempt) {
    // Beside the target, so that the move in Finish stays on one volume and is a rename.
    const std::filesystem::path temporary = path.parent_path() / FreshTemporaryName();
    target->fd_ = _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (target->fd_ >= 0) target->temporary_path_ = temporary.wstring();
    else if (errno != EEXIST) break;
  }
  if (target->fd_ < 0) {
    error = {"cannot write " + target->shown_ + ": " + CauseText(errno), errno};
    return nullptr;
  }
  target->own_fd_ = true;
  return target;
}

bool OutputTarget::Write(std::span<const std::uint8_t> bytes, OutputError& error) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // _write returns an int, so one call gets at most 1073741824 bytes; 3 GiB needs at least three
    // calls.
    const int n = _write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
    if (n < 0) return Failed(error, errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputTarget::Finish(OutputError& error) {
  if (own_fd_) {
    const int fd = fd_;
    // The file has to be closed before it can be moved. As fd_ is cleared first, the destructor
    // does not close it twice.
    fd_ = -1;
    if (_close(fd) != 0) return Failed(error, errno);
  }
  // Devices and standard output have no temporary and are done here.
  if (temporary_path_.empty()) return true;
  // Where the move fails, temporary_path_ stays set and the destructor deletes the temporary.
  if (!MoveFileExW(temporary_path_.c_str(), target_path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Failed(error, EACCES);
  }
  // The temporary now bears the final name; an empty path tells the destructor that nothing is
  // left to delete.
  temporary_path_.clear();
  return true;
}

#endif

}  // namespace mirotel::host
