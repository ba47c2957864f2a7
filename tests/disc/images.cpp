#include "tests/disc/images.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/disc/raw_sectors.h"

namespace mirotel::test {
namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const fs::path& path, std::string_view text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine() >> 24);
  return bytes;
}

TempFolder::TempFolder(std::string_view tag) {
  static std::atomic<int> serial{0};
  path_ = fs::temp_directory_path() /
          ("mirotel-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool CanMakeImages() { return fs::exists(MIROTEL_XORRISO); }

void MakeIso(const fs::path& tree, const fs::path& image, bool extensions) {
  const fs::path log = image.string() + ".log";
  const std::string off = extensions ? "on" : "off";
  const std::string command = std::string("'") + MIROTEL_XORRISO + "' -abort_on FAILURE -outdev '" + image.string() +
                              "' -rockridge " + off + " -joliet " + off + " -map '" + tree.string() + "' / >'" +
                              log.string() + "' 2>&1";
  fs::remove(image);
  if (std::system(command.c_str()) != 0 || !fs::exists(image)) {
    const auto output = ReadBytes(log);
    throw std::runtime_error("xorriso failed: " + std::string(output.begin(), output.end()));
  }
  fs::remove(log);
}

void MakeRawImage(const fs::path& iso, const fs::path& raw) { WriteBytes(raw, WrapMode1(ReadBytes(iso))); }

void MakeCueSheet(const fs::path& sheet, std::string_view data, std::string_view track_type) {
  WriteText(sheet, "REM made for the disc tests\r\nFILE \"" + std::string(data) + "\" BINARY\r\n  TRACK 01 " +
                       std::string(track_type) +
                       "\r\n    INDEX 01 00:00:00\r\nFILE \"music.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
                       "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
}

void AddFillerFiles(const fs::path& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(1000 + i).substr(1);
    WriteText(folder / ("aaa" + number + ".dat"), "filler " + number);
  }
}

std::uint64_t SectorOf(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& content,
                       std::size_t sector_size) {
  const std::size_t probe = std::min<std::size_t>(content.size(), 64);
  const auto at = std::search(image.begin(), image.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(probe));
  if (probe == 0 || at == image.end()) throw std::runtime_error("content not found in the image");
  return static_cast<std::uint64_t>(at - image.begin()) / sector_size;
}

}  // namespace mirotel::test
