/*
 * Turns format names and file extensions into an ImageFormat, and a picture into the bytes of a
 * file held in memory. The caller settles the format first, then passes it to EncodePicture.
 */
#include "host/output.h"

#include <cstdint>
#include <vector>

#include "host/bmp.h"
#include "host/png.h"
#include "text/format.h"

namespace mirotel::host {

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
  if (name == "png") return ImageFormat::Png;
  if (name == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path) {
  const std::u8string ext = path.extension().u8string();
  // Lowering the case first makes both .PNG and .Png match.
  const std::string lower = text::AsciiLower(std::string(ext.begin(), ext.end()));
  if (lower == ".png") return ImageFormat::Png;
  if (lower == ".bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::string_view Extension(ImageFormat format) { return format == ImageFormat::Png ? "png" : "bmp"; }

bool EncodePicture(const Picture& picture, ImageFormat format, std::vector<std::uint8_t>& file, std::string& error,
                   PngPalette palette) {
  // Only PNG encoding can fail and set error; BMP ignores palette.
  if (format == ImageFormat::Png) return EncodePng(picture, file, error, palette);
  file = EncodeBmp(picture);
  return true;
}

}  // namespace mirotel::host
