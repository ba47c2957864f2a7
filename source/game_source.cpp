// A directory of game files, and the choice between a directory and a disc image.
#include "source/game_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <deque>
#include <map>
#include <set>
#include <system_error>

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

class DirectorySource final : public GameSource {
 public:
  DirectorySource(std::filesystem::path directory, std::map<std::string, std::filesystem::path> folded)
      : directory_(std::move(directory)), folded_(std::move(folded)) {}

  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    std::filesystem::path path;
    std::optional<std::uint64_t> size = Locate(name, path, cause);
    if (!size) return false;
    const std::uint64_t wanted = destination.size();
    if (offset > *size || wanted > *size - offset) {
      cause = "file is " + std::to_string(*size) + " bytes long";
      return false;
    }
    if (wanted == 0) return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      cause = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(destination.data()), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::uint64_t>(file.gcount());
    if (got != wanted) {
      cause = "read error after " + std::to_string(got) + " bytes";
      return false;
    }
    return true;
  }

  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    std::filesystem::path path;
    return Locate(name, path, cause);
  }

  std::string Describe() const override { return text::ShownPath(directory_); }

 private:
  // Finds the file by its exact name, or else by the same name in other letter case (game
  // files copied from a disc often come out in capitals). Gives its size.
  std::optional<std::uint64_t> Locate(std::string_view name, std::filesystem::path& path, std::string& cause) const {
    std::error_code ec;
    path = directory_ / NamePath(name);
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) {
      auto it = folded_.find(text::AsciiLower(name));
      if (it == folded_.end()) {
        cause = "no such file";
        return std::nullopt;
      }
      path = it->second;
      status = std::filesystem::status(path, ec);
    }
    if (!std::filesystem::is_regular_file(status)) {
      cause = std::filesystem::exists(status) ? "not a regular file" : "no such file";
      return std::nullopt;
    }
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
      cause = "cannot read its size: " + ec.message();
      return std::nullopt;
    }
    return size;
  }

  std::filesystem::path directory_;
  std::map<std::string, std::filesystem::path> folded_;  // lower-case name -> path, fixed after opening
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
