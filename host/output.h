// Writing pictures out: BMP files (the bitmap block behind a file header, byte for byte), PNG
// files where the build has a PNG library, and pictures drawn onto their backdrops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/bitmap.h"

namespace mirotel::host {

enum class ImageFormat { Bmp, Png };

// Whether this build writes PNG files.
bool PngAvailable();
// "png" or "bmp"; nullopt otherwise.
std::optional<ImageFormat> ParseImageFormat(std::string_view name);
// By a file's extension (.png, .bmp, any letter case); nullopt otherwise.
std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path);
std::string_view Extension(ImageFormat format);  // "png" or "bmp"

// The BMP file: the 14-byte file header, then the block unchanged.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture);
// The PNG file: 4- and 8-bit pictures as palette PNGs keeping their indices (the whole
// colour table as PLTE), 24-bit pictures as RGB. False with `error` set when it cannot be made.
bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error);

// `picture` drawn onto `backdrop` with its top-left corner at (x, y) counted from the
// backdrop's top-left corner; colour index 0 of the picture is transparent. A 24-bit picture
// whose rows are 4-byte aligned, so its block is a valid bitmap of any width.
Picture Composite(const Picture& backdrop, const Picture& picture, std::uint32_t x, std::uint32_t y);

// A caption as a file name that both Windows and POSIX accept: the characters either forbids
// (control characters, < > : " / \\ | ? *) become '_', and so do trailing dots and spaces; the
// names Windows keeps for devices (CON, NUL, COM1 ...) get a leading '_'; empty becomes "_".
std::string SafeFileName(std::string_view name);

// Writes the whole file or nothing: the bytes go to a temporary file beside `path`, which then
// replaces `path`.
bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);
// Encodes and writes a picture.
bool WritePicture(const std::filesystem::path& path, const Picture& picture, ImageFormat format, std::string& error);

}  // namespace mirotel::host
