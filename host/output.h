// Writing pictures out: the file formats by name and extension, and a picture encoded and
// written whole (host/bmp.h, host/png.h, host/whole_file.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/bitmap.h"

namespace mirotel::host {

enum class ImageFormat { Bmp, Png };

// "png" or "bmp"; nullopt otherwise.
std::optional<ImageFormat> ParseImageFormat(std::string_view name);
// By a file's extension (.png, .bmp, any letter case); nullopt otherwise.
std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path);
std::string_view Extension(ImageFormat format);  // "png" or "bmp"

// Encodes and writes a picture.
bool WritePicture(const std::filesystem::path& path, const Picture& picture, ImageFormat format, std::string& error);

}  // namespace mirotel::host
