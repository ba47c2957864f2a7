// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images for the tests, made from a folder of files with xorriso.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirotel::test {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, std::string_view text);
// Reproducible filler bytes.
std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed);

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether xorriso is there to make images.
bool CanMakeImages();
// An ISO 9660 image of `tree`. Without `extensions` it holds only the plain ISO 9660 names, as a
// game disc does ("LOAD00.CHR;1"); with them also Rock Ridge and Joliet names. Throws with
// xorriso's output on failure.
// `options` are passed to xorriso as well ("-compliance deep_paths").
void MakeIso(const std::filesystem::path& tree, const std::filesystem::path& image, bool extensions = false,
             std::string_view options = "");
// The ISO image's sectors as raw 2352-byte Mode 1 sectors.
void MakeRawImage(const std::filesystem::path& iso, const std::filesystem::path& raw);
// A cue sheet whose first track is `data` (named as written) of `track_type`, followed by an
// audio track in another file.
void MakeCueSheet(const std::filesystem::path& sheet, std::string_view data, std::string_view track_type);

// A rip of the raw image `raw` with two audio tracks after its data track, as a preservation
// tool writes it: in `folder`, "<title> (Track 1).bin" ... "<title> (Track 3).bin" and
// "<title>.cue" (one FILE per track), or with `one_file` "<title>.bin" holding all three tracks.
// `title` is written into the names as given (UTF-8 or Shift-JIS bytes); the files' names on
// disc are `title_on_disc`. Returns the sheet's path.
std::filesystem::path MakeRip(const std::filesystem::path& raw, const std::filesystem::path& folder, std::string_view title,
                              std::string_view title_on_disc, bool one_file);

// Every form of disc image the command reads, made from the ISO image `iso` in `folder`: raw
// sectors (Mode 1, Mode 2 Form 1, with 96 bytes of subchannel, with the pregap stored) by our own
// wrappers, and the cue sheets, CloneCD and Alcohol control files and playlists that name them,
// written by the formats' published descriptions; a CHD made by chdman where it is installed;
// and images and sheets that the tools people use make of the same files (genisoimage and
// xorriso with their options, chdman's extraction, toc2cue), each tool where it is installed.
// Each with the name of its form.
// `other_iso`, an image without the game, is the first disc of the playlist.
std::vector<std::pair<std::string, std::filesystem::path>> MakeForms(const std::filesystem::path& iso,
                                                                     const std::filesystem::path& other_iso,
                                                                     const std::filesystem::path& folder);
// The data of an Alcohol media descriptor for one Mode 1 track of `sectors` sectors of
// `sector_size` bytes (2352, or 2448 with subchannel) in the .mdf of the descriptor's own name.
std::vector<std::uint8_t> MediaDescriptor(std::uint32_t sectors, std::uint16_t sector_size);
// A CloneCD control file for one Mode 1 data track of `sectors` sectors at the start of the .img.
std::string CloneCdControl(std::uint32_t sectors);

// `count` small files "aaa000.dat", "aaa001.dat", ... in `folder`. Their names sort before the
// game's, so that a directory holding both spans several sectors with the game's names in the
// later ones.
void AddFillerFiles(const std::filesystem::path& folder, std::size_t count);

// Where the first copy of `content` (a file's leading bytes) starts in the image, in sectors of
// `sector_size`. Throws if it is not there.
std::uint64_t SectorOf(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& content,
                       std::size_t sector_size);

}  // namespace mirotel::test
