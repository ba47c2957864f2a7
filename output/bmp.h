// SPDX-License-Identifier: GPL-3.0-or-later
// BMP files: the bitmap block behind a file header, byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "output/bitmap.h"

namespace mirotel::host {

// The BMP file: the 14-byte file header, then the block unchanged.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture);

}  // namespace mirotel::host
