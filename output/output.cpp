// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/output.h"

#include <cstdint>
#include <vector>

#include "output/bmp.h"
#include "output/png.h"
#include "text/format.h"

namespace mirotel::host {

// Ties each picture format to its name and file extension and passes a picture to the encoder for
// its format. Both look-ups walk kImageFormats and compare with what Extension gives, so a new
// format must be in that array and in the switch there to be found.
std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
  for (const ImageFormat format : kImageFormats) {
    if (name == Extension(format)) return format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path) {
  const std::u8string ext = path.extension().u8string();
  // path.extension() keeps the dot, hence the "." added below: "A.PNG" gives ".png" and matches
  // Png.
  const std::string lower = text::AsciiLower(std::string(ext.begin(), ext.end()));
  for (const ImageFormat format : kImageFormats) {
    if (lower == "." + std::string(Extension(format))) return format;
  }
  return std::nullopt;
}

std::string_view Extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Bmp: return "bmp";
  }
  return "";
}

bool EncodePicture(const Picture& picture, ImageFormat format, std::vector<std::uint8_t>& file, std::string& error,
                   PngPalette palette) {
  switch (format) {
    case ImageFormat::Png: return EncodePng(picture, file, error, palette);
    case ImageFormat::Bmp: file = EncodeBmp(picture); return true;
  }
  // Reached for a value outside the enum; `file` stays as it was.
  error = "no such file format";
  return false;
}

}  // namespace mirotel::host
