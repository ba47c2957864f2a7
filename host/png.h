// PNG files: through libpng, or in the Windows build through the system's imaging component
// (host/png_wic.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bitmap.h"

namespace mirotel::host {

// Whether this build writes PNG files.
bool PngAvailable();

// The PNG file: 4- and 8-bit pictures as palette PNGs keeping their indices (the whole
// colour table as PLTE), 24-bit pictures as RGB. False with `error` set when it cannot be made.
bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error);

}  // namespace mirotel::host
