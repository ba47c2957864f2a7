/*
 * Builds the inputs of the disc tests: scratch folders, files of repeatable noise, and the disc
 * images made from them. A folder tree becomes an ISO image through the external xorriso program,
 * that image is wrapped into raw sectors, and cue sheets are written as text to describe the raw
 * file. MakeRip goes further and lays out a data track with two audio tracks, in one file or in
 * three. The helpers here report failure by throwing std::runtime_error or a filesystem error, so
 * a test stops at the step that failed.
 */
#include "tests/disc/images.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/disc/raw_sectors.h"

namespace mirotel::test {
namespace fs = std::filesystem;

// Throws if the file cannot be opened; an empty file gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check covers both the open and
  // the write.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const fs::path& path, std::string_view text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The standard fixes the output of mt19937, so the same size and seed give the same bytes again.
// Tests rely on this to regenerate a file's content and search for it in an image instead of
// keeping a copy.
std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine() >> 24);
  return bytes;
}

TempFolder::TempFolder(std::string_view tag) {
  static std::atomic<int> serial{0};
  // The process id separates test programs running at once, and the serial separates folders
  // within one process.
  path_ = fs::temp_directory_path() /
          ("mirotel-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  // Process ids are reused, so a folder of the same name may remain from an earlier run.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which matters because an
  // exception leaving a destructor ends the program.
  fs::remove_all(path_, ec);
}

bool CanMakeImages() { return fs::exists(MIROTEL_XORRISO); }

// Maps the content of `tree` to the root of a new ISO image, with Rock Ridge and Joliet names
// switched on or off together. Paths go into the shell command in single quotes and so must not
// contain one. On failure the program's output becomes the exception text and the log stays beside
// the image.
void MakeIso(const fs::path& tree, const fs::path& image, bool extensions) {
  const fs::path log = image.string() + ".log";
  const std::string off = extensions ? "on" : "off";
  const std::string command = std::string("'") + MIROTEL_XORRISO + "' -abort_on FAILURE -outdev '" + image.string() +
                              "' -rockridge " + off + " -joliet " + off + " -map '" + tree.string() + "' / >'" +
                              log.string() + "' 2>&1";
  // With any old image gone, the existence check below proves that this run wrote one.
  fs::remove(image);
  if (std::system(command.c_str()) != 0 || !fs::exists(image)) {
    const auto output = ReadBytes(log);
    throw std::runtime_error("xorriso failed: " + std::string(output.begin(), output.end()));
  }
  fs::remove(log);
}

void MakeRawImage(const fs::path& iso, const fs::path& raw) { WriteBytes(raw, WrapMode1(ReadBytes(iso))); }

// Writes the names as given and checks no file, so a test can describe data that is absent. The
// second track always names music.bin, which is not created here.
void MakeCueSheet(const fs::path& sheet, std::string_view data, std::string_view track_type) {
  WriteText(sheet, "REM made for the disc tests\r\nFILE \"" + std::string(data) + "\" BINARY\r\n  TRACK 01 " +
                       std::string(track_type) +
                       "\r\n    INDEX 01 00:00:00\r\nFILE \"music.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
                       "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
}

namespace {
// "mm:ss:ff" of a sector count.
std::string Time(std::uint64_t sectors) {
  char text[16];
  // A disc second holds 75 sectors and a minute 4500: 4575 sectors give 01:01:00.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(sectors / 4500),
                static_cast<unsigned>(sectors / 75 % 60), static_cast<unsigned>(sectors % 75));
  return text;
}
// Building the path from a u8string marks the name as UTF-8 whatever the platform's narrow
// encoding is.
fs::path Named(const fs::path& folder, std::string_view name) {
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}
}  // namespace

// Writes a rip with its cue sheet and returns the sheet's path. The sheet's text uses `title`,
// while the files on disk are named after `title_on_disc`, so the two can be made to differ.
fs::path MakeRip(const fs::path& raw, const fs::path& folder, std::string_view title, std::string_view title_on_disc,
                 bool one_file) {
  // Four seconds for each audio track, the first two of them lying between INDEX 00 and INDEX 01.
  const std::uint64_t audio_sectors = 300;
  const std::string name(title), disc_name(title_on_disc);
  std::string sheet = "REM GENRE Game\r\nREM COMMENT \"made for the disc tests\"\r\nCATALOG 0000000000000\r\n"
                      "PERFORMER \"" + name + "\"\r\nTITLE \"" + name + "\"\r\n";
  // Appends one track to the sheet, so the FILE line it belongs to must be added first. The fixed
  // leading zero suits single-digit numbers only.
  const auto track = [&](int number, std::string_view type, std::string_view indexes) {
    sheet += "  TRACK 0" + std::to_string(number) + " " + std::string(type) + "\r\n";
    if (number > 1) sheet += "    FLAGS DCP\r\n";
    sheet += std::string(indexes);
  };
  if (one_file) {
    auto bytes = ReadBytes(raw);
    // Taken before the audio is appended, because the index times below count from the end of the
    // data. With 1000 data sectors, track 2 has its indexes at 1000 and 1150 (00:13:25 and
    // 00:15:25), and track 3 at 1300 and 1450.
    const std::uint64_t data_sectors = bytes.size() / 2352;
    for (std::uint32_t seed : {21u, 22u}) {
      const auto audio = NoiseBytes(audio_sectors * 2352, seed);
      bytes.insert(bytes.end(), audio.begin(), audio.end());
    }
    WriteBytes(Named(folder, disc_name + ".bin"), bytes);
    sheet += "FILE \"" + name + ".bin\" BINARY\r\n";
    track(1, "MODE1/2352", "    INDEX 01 00:00:00\r\n");
    track(2, "AUDIO", "    INDEX 00 " + Time(data_sectors) + "\r\n    INDEX 01 " + Time(data_sectors + 150) + "\r\n");
    track(3, "AUDIO", "    INDEX 00 " + Time(data_sectors + audio_sectors) + "\r\n    INDEX 01 " +
                          Time(data_sectors + audio_sectors + 150) + "\r\n");
  } else {
    fs::create_directories(folder);
    fs::copy_file(raw, Named(folder, disc_name + " (Track 1).bin"), fs::copy_options::overwrite_existing);
    sheet += "FILE \"" + name + " (Track 1).bin\" BINARY\r\n";
    track(1, "MODE1/2352", "    INDEX 01 00:00:00\r\n");
    for (int number : {2, 3}) {
      const std::string file = " (Track " + std::to_string(number) + ").bin";
      WriteBytes(Named(folder, disc_name + file), NoiseBytes(audio_sectors * 2352, 20u + static_cast<unsigned>(number)));
      sheet += "FILE \"" + name + file + "\" BINARY\r\n";
      // Each track has a file of its own here, so its times start again from zero.
      track(number, "AUDIO", "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    }
  }
  const fs::path path = Named(folder, disc_name + ".cue");
  WriteText(path, sheet);
  return path;
}

void AddFillerFiles(const fs::path& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Adding 1000 and dropping the first digit pads to three places: 7 becomes 1007, then "007".
    // Names stay distinct for counts up to 1000.
    const std::string number = std::to_string(1000 + i).substr(1);
    WriteText(folder / ("aaa" + number + ".dat"), "filler " + number);
  }
}

// Finds the sector where `content` first appears, matching at most its first 64 bytes. The
// division rounds down, so a match inside a sector still gives that sector: byte 61440 with
// 2048-byte sectors is sector 30.
std::uint64_t SectorOf(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& content,
                       std::size_t sector_size) {
  const std::size_t probe = std::min<std::size_t>(content.size(), 64);
  const auto at = std::search(image.begin(), image.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(probe));
  // An empty probe would match at the very start of the image, so it is refused like content that
  // is not there.
  if (probe == 0 || at == image.end()) throw std::runtime_error("content not found in the image");
  return static_cast<std::uint64_t>(at - image.begin()) / sector_size;
}

}  // namespace mirotel::test
