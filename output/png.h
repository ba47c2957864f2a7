// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files: our own writer and deflate encoder (zlib for the checksums), or in the Windows
// build through the system's imaging component (output/png_wic.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/bitmap.h"

namespace mirotel::host {

// Whether this build writes PNG files.
bool PngAvailable();

// How a PNG file holds a picture's colours.
enum class PngPalette {
  // 4- and 8-bit pictures keep every pixel's own index and the whole colour table as PLTE
  // (what people who edit the game's graphics need); 24-bit pictures are RGB.
  Original,
  // Only the colours a picture shows, each once, in the order of their first index; pixels
  // re-indexed to them (the same colours on screen), at the fewest bits that hold them. A
  // 24-bit picture of at most 256 colours becomes a palette picture too.
  Compact,
};

// "original" or "compact"; nullopt otherwise.
std::optional<PngPalette> ParsePngPalette(std::string_view name);
// Whether this build writes Compact files (our own writer; not the imaging component's).
bool PngCompactAvailable();

// The PNG file: IHDR, PLTE for palette pictures, the image data, IEND, and no other chunk.
// Outside Windows, rows are filtered with none or Paeth, chosen row by row, and deflated by our
// own encoder (output/deflate.h) with the search chosen by measurement (output/png.cpp); each
// thread keeps its encoder and working memory from one picture to the next. False with `error` set when the
// picture cannot be a PNG file, or cannot be one of this form here.
bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error,
               PngPalette palette = PngPalette::Original);

// What EncodePng deflates for the picture: every row's filter byte and filtered bytes (for the
// benchmark that weighs deflate levels). Empty where EncodePng would refuse the picture, and in
// a build that writes through the imaging component.
std::vector<std::uint8_t> PngImageData(const Picture& picture, PngPalette palette = PngPalette::Original);

}  // namespace mirotel::host
