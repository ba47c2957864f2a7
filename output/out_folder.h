// SPDX-License-Identifier: GPL-3.0-or-later
// An output folder held open, and everything written below it: sub-folders are made and opened
// relative to it without following links, and files appear whole under their final name by way
// of an unnamed file, or an exclusive temporary one, in the same folder (WriteFileWhole). Nothing
// is written outside it or through a link planted inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/temporary_files.h"

namespace mirotel::host {

class OutputFolder {
 public:
  // Opens `path` as a folder, making it and missing parents where `make` is set. The links the
  // user typed on the way are followed; a link as the folder itself is refused.
  static std::optional<OutputFolder> Open(const std::filesystem::path& path, bool make, OutputError& error);

  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&& other) noexcept;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // The folder `relative` (one or more names, no "..") below this one, made where missing and
  // `make` is set; each part is opened without following a link, and a link or file where a
  // folder belongs is refused with a message naming it.
  std::optional<OutputFolder> Sub(const std::filesystem::path& relative, OutputError& error, bool make = true) const;

  // Writes the file `name` in this folder whole or not at all. A link of that name is replaced,
  // never followed. The message names the file, never the temporary one.
  bool WriteWhole(std::string_view name, std::span<const std::uint8_t> bytes, OutputError& error) const;

  // Whether `name` is a regular file here (links are not followed).
  bool HasFile(std::string_view name) const;
  // Every name in the folder but "." and "..".
  std::vector<std::string> Names() const;
  // The bytes of the regular file `name` (its first `most`), or nullopt.
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view name, std::size_t most = SIZE_MAX) const;
  // Removes the temporaries of our naming that no running process owns.
  int RemoveStaleTemporaries() const;

  // What a command that writes into this folder would replace or mix with that is not its own,
  // sorted: every name but our temporaries and those `ours` takes for the command's (it may
  // look at the file through this folder). A command refuses a folder with other files unless
  // told to (--force): nothing of the user's is replaced unasked.
  std::vector<std::string> OtherFiles(const std::function<bool(const std::string& name)>& ours) const;
  // The one line that refuses the folder for them: "DIR holds 2 other files (a, ...); nothing
  // written (--force replaces them)".
  std::string OtherFilesLine(const std::vector<std::string>& other) const;
  // Whether `name` is a folder here (links are not followed).
  bool HasFolder(std::string_view name) const;

  const std::filesystem::path& Path() const { return path_; }
  // The path of `name` here, for messages.
  std::string Shown(std::string_view name) const;

 private:
  OutputFolder() = default;
  std::filesystem::path path_;
#ifndef _WIN32
  int fd_ = -1;
#endif
};

}  // namespace mirotel::host
