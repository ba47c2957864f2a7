// SPDX-License-Identifier: GPL-3.0-or-later
// Writing pictures out: the file formats by name and extension, and a picture encoded as a
// file's bytes (output/bmp.h, output/png.h); output/out_folder.h and output/output_target.h write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/bitmap.h"
#include "output/png.h"

namespace mirotel::host {

enum class ImageFormat { Bmp, Png };
// Every format, for the look-ups by name and by extension.
inline constexpr ImageFormat kImageFormats[] = {ImageFormat::Png, ImageFormat::Bmp};

// "png" or "bmp"; nullopt otherwise.
std::optional<ImageFormat> ParseImageFormat(std::string_view name);
// By a file's extension (.png, .bmp, any letter case); nullopt otherwise.
std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path);
std::string_view Extension(ImageFormat format);  // "png" or "bmp"

// A picture as the bytes of a file of `format` (`palette` for PNG files); false with `error` set
// where it cannot be made.
bool EncodePicture(const Picture& picture, ImageFormat format, std::vector<std::uint8_t>& file, std::string& error,
                   PngPalette palette = PngPalette::Original);

}  // namespace mirotel::host
