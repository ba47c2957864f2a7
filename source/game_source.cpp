// SPDX-License-Identifier: GPL-3.0-or-later
// A directory of game files, and the choice between a directory and a disc image.
#include "source/game_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {

namespace {

// The file name as a path component. Catalogue names are plain ASCII; other bytes are
// taken as UTF-8.
std::filesystem::path NamePath(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// One game file held open for reads at any offset, from any thread.
class OpenGameFile {
 public:
#ifdef _WIN32
  explicit OpenGameFile(HANDLE handle) : handle_(handle) {}
  ~OpenGameFile() { CloseHandle(handle_); }
#else
  explicit OpenGameFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenGameFile() { ::close(descriptor_); }
#endif
  OpenGameFile(const OpenGameFile&) = delete;
  OpenGameFile& operator=(const OpenGameFile&) = delete;

  // A file's length, and whether a name still leads to it (Now).
  struct State {
    std::uint64_t Size = 0;
    bool Linked = true;
  };

  // Opens the file at `path` (links followed), refusing anything but a regular file: what is
  // there may have changed since it was looked at, and a pipe or device is not opened for good.
  // `state` is the file's as it was opened.
  static std::shared_ptr<const OpenGameFile> Open(const std::filesystem::path& path, State& state, std::string& cause) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      cause = "cannot open: " + std::system_category().message(static_cast<int>(GetLastError()));
      return nullptr;
    }
    auto file = std::make_shared<const OpenGameFile>(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      cause = "not a regular file";
      return nullptr;
    }
    const std::optional<State> now = file->Now(cause);
    if (!now) return nullptr;
    state = *now;
    return file;
#else
    int descriptor = -1;
    do {
      descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
      cause = std::string("cannot open: ") + std::strerror(errno);
      return nullptr;
    }
    auto file = std::make_shared<const OpenGameFile>(descriptor);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
      cause = std::string("cannot read its size: ") + std::strerror(errno);
      return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
      cause = "not a regular file";
      return nullptr;
    }
    state = State{static_cast<std::uint64_t>(info.st_size), info.st_nlink > 0};
    return file;
#endif
  }

  // The file's length now, and whether a name still leads to it: one that was cut short or
  // grown since it was opened is read as it now stands; one that was removed, or replaced by
  // another under its name, is not read again.
  std::optional<State> Now(std::string& cause) const {
#ifdef _WIN32
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &info, sizeof info)) {
      cause = "cannot read its size: " + std::system_category().message(static_cast<int>(GetLastError()));
      return std::nullopt;
    }
    return State{static_cast<std::uint64_t>(info.EndOfFile.QuadPart), !info.DeletePending && info.NumberOfLinks > 0};
#else
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
      cause = std::string("cannot read its size: ") + std::strerror(errno);
      return std::nullopt;
    }
    return State{static_cast<std::uint64_t>(info.st_size), info.st_nlink > 0};
#endif
  }

  // Fills `destination` from `offset` on; false with `cause` where the file ends first or the
  // system refuses.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> destination, std::string& cause) const {
    std::size_t done = 0;
    while (done < destination.size()) {
      const std::uint64_t at = offset + done;
#ifdef _WIN32
      OVERLAPPED place{};
      place.Offset = static_cast<DWORD>(at);
      place.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(destination.size() - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(handle_, destination.data() + done, wanted, &got, &place) || got == 0) {
        cause = "read error after " + std::to_string(done) + " bytes";
        return false;
      }
#else
      if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        cause = "read error after " + std::to_string(done) + " bytes";
        return false;
      }
      const std::size_t wanted = std::min<std::size_t>(destination.size() - done, std::size_t{1} << 30);
      const ssize_t got = ::pread(descriptor_, destination.data() + done, wanted, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        cause = "read error after " + std::to_string(done) + " bytes" +
                (got < 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
      }
#endif
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
#ifdef _WIN32
  HANDLE handle_;
#else
  int descriptor_;
#endif
};

class DirectorySource final : public GameSource {
 public:
  DirectorySource(std::filesystem::path directory, std::map<std::string, std::filesystem::path> folded)
      : directory_(std::move(directory)), folded_(std::move(folded)) {}

  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    std::uint64_t size = 0;
    const std::shared_ptr<const OpenGameFile> file = Opened(name, size, cause);
    if (!file) return false;
    const std::uint64_t wanted = destination.size();
    if (offset > size || wanted > size - offset) {
      cause = "file is " + std::to_string(size) + " bytes long";
      return false;
    }
    if (wanted == 0) return true;
    return file->ReadAt(offset, destination, cause);
  }

  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    std::uint64_t size = 0;
    if (!Opened(name, size, cause)) return std::nullopt;
    return size;
  }

  ReadResult ReadSized(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
                       std::uint64_t& size, std::string& cause) const override {
    const std::shared_ptr<const OpenGameFile> file = Opened(name, size, cause);
    if (!file) return ReadResult::NoFile;
    if (offset > size || destination.size() > size - offset) return ReadResult::PastEnd;
    if (destination.empty()) return ReadResult::Done;
    return file->ReadAt(offset, destination, cause) ? ReadResult::Done : ReadResult::Failed;
  }

  std::string Describe() const override { return text::ShownPath(directory_); }

 private:
  // At most this many files are held open at once; the least recently read is closed first.
  static constexpr std::size_t kFilesKeptOpen = 64;

  struct Kept {
    std::shared_ptr<const OpenGameFile> File;
    std::uint64_t LastUse = 0;
  };

  // The file `name` names now, with its length: opened on its first read and kept for the next
  // ones while a name still leads to it. A file that is missing or not a regular file is looked
  // for again at every read.
  std::shared_ptr<const OpenGameFile> Opened(std::string_view name, std::uint64_t& size, std::string& cause) const {
    std::shared_ptr<const OpenGameFile> file;
    {
      std::lock_guard lock(mutex_);
      const auto it = kept_.find(name);
      if (it != kept_.end()) {
        it->second.LastUse = ++uses_;
        file = it->second.File;
      }
    }
    if (file) {
      const std::optional<OpenGameFile::State> state = file->Now(cause);
      if (!state) return nullptr;
      if (state->Linked) {
        size = state->Size;
        return file;
      }
      Forget(name, file);
    }
    std::filesystem::path path;
    if (!Locate(name, path, cause)) return nullptr;
    OpenGameFile::State state;
    file = OpenGameFile::Open(path, state, cause);
    if (!file) return nullptr;
    size = state.Size;
    std::lock_guard lock(mutex_);
    if (kept_.count(name) == 0 && kept_.size() >= kFilesKeptOpen) {
      // A reader still holding the file closed here keeps it open until its read is done.
      kept_.erase(std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a.second.LastUse < b.second.LastUse;
      }));
    }
    // Where another thread opened the file meanwhile, the later opening is kept.
    kept_.insert_or_assign(std::string(name), Kept{file, ++uses_});
    return file;
  }

  // Closes the kept `file` of `name` (unless another thread has kept a newer one already).
  void Forget(std::string_view name, const std::shared_ptr<const OpenGameFile>& file) const {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(name);
    if (it != kept_.end() && it->second.File == file) kept_.erase(it);
  }

  // Finds the file by its exact name, or else by the same name in other letter case (game
  // files copied from a disc often come out in capitals); refuses one that is not a regular file.
  bool Locate(std::string_view name, std::filesystem::path& path, std::string& cause) const {
    std::error_code ec;
    path = directory_ / NamePath(name);
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
      auto it = folded_.find(text::AsciiLower(name));
      if (it == folded_.end()) {
        cause = "no such file";
        return false;
      }
      path = it->second;
      status = std::filesystem::status(path, ec);
    }
    if (!std::filesystem::is_regular_file(status)) {
      cause = std::filesystem::exists(status) ? "not a regular file" : "no such file";
      return false;
    }
    return true;
  }

  std::filesystem::path directory_;
  std::map<std::string, std::filesystem::path> folded_;  // lower-case name -> path, fixed after opening
  mutable std::mutex mutex_;
  mutable std::map<std::string, Kept, std::less<>> kept_;  // by the name asked for
  mutable std::uint64_t uses_ = 0;
};

}  // namespace

std::unique_ptr<GameSource> OpenDirectorySource(const std::filesystem::path& directory, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    error = "cannot open game directory " + text::ShownPath(directory) + ": " +
            (std::filesystem::exists(directory, ec) ? "not a directory" : "no such directory");
    return nullptr;
  }
  std::map<std::string, std::filesystem::path> folded;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    folded.emplace(text::AsciiLower(std::string(name.begin(), name.end())), it->path());
  }
  if (ec) {
    error = "cannot list game directory " + text::ShownPath(directory) + ": " + ec.message();
    return nullptr;
  }
  return std::make_unique<DirectorySource>(directory, std::move(folded));
}

std::unique_ptr<GameSource> OpenGameSource(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
#ifdef _WIN32
  // A bare drive letter ("Q:") names the drive's current folder; the disc in the drive is read
  // from its root, as "Q:\" names it.
  const std::wstring& given = path.native();
  if (given.size() == 2 && given[1] == L':' && std::iswalpha(given[0])) {
    return OpenGameSource(std::filesystem::path(given + L"\\"), error);
  }
#endif
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return OpenDirectorySource(path, error);
  if (std::filesystem::exists(status)) return OpenDiscImageSource(path, error);
  error = "cannot open game " + text::ShownPath(path) + ": no such file or directory";
  return nullptr;
}

namespace {

constexpr int kSearchDepth = 4;            // folders below the game folder looked into
constexpr std::size_t kSearchFolders = 2000;  // at most, so that a game of "/" is not a long walk

// How many of `names` (lower case) the folder holds, in any letter case.
std::size_t CountNames(const std::filesystem::path& folder, const std::set<std::string>& names) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    if (names.count(text::AsciiLower(std::string(name.begin(), name.end()))) != 0) ++count;
  }
  return count;
}

// The folder below `game` that holds the most of `names`, the one nearest the top of those that
// hold as many; nullopt when none holds any. Links to folders are not followed.
std::optional<std::filesystem::path> FolderHolding(const std::filesystem::path& game, const std::set<std::string>& names) {
  std::optional<std::filesystem::path> best;
  std::size_t best_count = 0;
  std::size_t visited = 0;
  std::deque<std::pair<std::filesystem::path, int>> pending{{game, 0}};
  while (!pending.empty() && visited < kSearchFolders) {
    auto [folder, depth] = std::move(pending.front());
    pending.pop_front();
    ++visited;
    if (depth > 0) {
      const std::size_t count = CountNames(folder, names);
      if (count > best_count) {
        best = folder;
        best_count = count;
      }
    }
    if (depth == kSearchDepth) continue;
    std::error_code ec;
    std::vector<std::filesystem::path> below;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_symlink(kind) && it->is_directory(kind)) below.push_back(it->path());
    }
    std::sort(below.begin(), below.end());
    for (auto& path : below) pending.emplace_back(std::move(path), depth + 1);
  }
  return best;
}

// A disc image in `game`, a playlist or control file before the images they name; nullopt when
// there is none.
std::optional<std::filesystem::path> ImageIn(const std::filesystem::path& game) {
  std::optional<std::filesystem::path> found;
  int found_rank = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const std::string extension = text::AsciiLower(text::PathText(it->path().extension()));
    const int rank = extension == ".m3u"                                               ? 5
                     : extension == ".cue" || extension == ".ccd" || extension == ".mds" ? 4
                     : extension == ".chd"                                               ? 3
                     : extension == ".iso"                                               ? 2
                     : extension == ".bin" || extension == ".img" || extension == ".mdf" ? 1
                                                                                         : 0;
    if (rank > found_rank || (rank == found_rank && rank > 0 && it->path() < *found)) {
      found = it->path();
      found_rank = rank;
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> MissingGameFiles(const std::filesystem::path& game, const GameSource& source,
                                            const std::vector<std::string>& names) {
  std::set<std::string> wanted;  // in lower case
  for (const std::string& name : names) {
    std::string cause;
    if (wanted.insert(text::AsciiLower(name)).second && source.FileSize(name, cause)) return std::nullopt;
  }
  if (wanted.empty()) return std::nullopt;
  const std::string where = text::Shown(source.Describe());
  std::error_code ec;
  if (std::filesystem::is_directory(game, ec)) {
    if (const auto folder = FolderHolding(game, wanted)) {
      return "no game files in " + where + "; they are in " + text::ShownPath(*folder);
    }
    if (const auto image = ImageIn(game)) {
      return "no game files in " + where + "; it holds the disc image " + text::ShownPath(*image);
    }
  }
  return "no game files in " + where + ": none of the " + std::to_string(wanted.size()) +
         " files the catalogue reads (such as " + text::Shown(names.front()) + ") is there";
}

}  // namespace mirotel::host
