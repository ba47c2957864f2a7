// SPDX-License-Identifier: GPL-3.0-or-later
// Where the host finds the game's files: a directory, or a disc image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace mirotel::host {

// A set of game files addressed by bare name. Implementations are safe to use from several
// threads at once. Callers have already checked that names are bare (IsBareFileName).
class GameSource {
 public:
  virtual ~GameSource() = default;
  // Fills all of `destination` with the bytes of file `name` from `offset` on. On failure
  // (missing file, range past the end, read error) returns false and sets `cause` to a short
  // phrase such as "no such file" or "file is 1200 bytes long".
  virtual bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
                    std::string& cause) const = 0;
  // The file's length, or nullopt with `cause` set.
  virtual std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const = 0;

  // What ReadSized came to: the bytes read, or which check stopped it.
  enum class ReadResult { Done, NoFile, PastEnd, Failed };
  // Reads as Read does, saying which step failed: no such file (`cause` set), the range past
  // the end (`size` the file's length), or the read itself (`cause` set). A source that can
  // looks at the file once for both its length and the read (FileSize and then Read look
  // twice).
  virtual ReadResult ReadSized(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
                               std::uint64_t& size, std::string& cause) const {
    const std::optional<std::uint64_t> length = FileSize(name, cause);
    if (!length) return ReadResult::NoFile;
    size = *length;
    if (offset > size || destination.size() > size - offset) return ReadResult::PastEnd;
    return Read(name, offset, destination, cause) ? ReadResult::Done : ReadResult::Failed;
  }
  // How to name the source in messages (the directory or image path).
  virtual std::string Describe() const = 0;
  // Whether `name` is held by several files (a disc that also holds a backup copy of a
  // folder): FileSize and Read fail for it with a cause that names them all.
  virtual bool IsAmbiguous(std::string_view name) const {
    (void)name;
    return false;
  }
  // One line on what of the source could not be read (a damaged disc image: the files that
  // are whole read as ever), empty when it is whole.
  virtual std::string Damage() const { return {}; }
};

// A bare file name: not empty, no '/' or '\\', no drive (':'), not "." or "..", no NUL.
using text::IsBareFileName;

// A directory of game files.
std::unique_ptr<GameSource> OpenDirectorySource(const std::filesystem::path& directory, std::string& error);
// A disc image: an ISO 9660 image (.iso), raw 2352- or 2448-byte sectors (.bin, .img, .mdf),
// a control file that names such a file (.cue, .ccd, .mds) or a playlist of them (.m3u).
std::unique_ptr<GameSource> OpenDiscImageSource(const std::filesystem::path& image, std::string& error);
// Either of the above, chosen by what the path is.
std::unique_ptr<GameSource> OpenGameSource(const std::filesystem::path& path, std::string& error);

// When `source`, opened from `game`, holds none of `names` (the files the catalogue reads): one
// line that says where they were looked for and, where `game` is a folder with a folder below
// it that holds them (a copied disc tree with its files in DATA), where they are: "no game files
// in DIR; they are in DIR/DATA"; or, failing that, a disc image that `game` holds. Nullopt when
// `source` holds any of the names.
std::optional<std::string> MissingGameFiles(const std::filesystem::path& game, const GameSource& source,
                                            const std::vector<std::string>& names);

}  // namespace mirotel::host
