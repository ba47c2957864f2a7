// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files through the Windows Imaging Component (windowscodecs), which every Windows has:
// the Windows command writes PNG without a PNG library of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/bitmap.h"

namespace mirotel::host {

// The same PNG form as our own writer (output/png.cpp): 4- and 8-bit pictures as palette PNGs
// keeping their indices with the whole colour table, 24-bit pictures as RGB. `picture` must be non-empty and
// of 4, 8 or 24 bits (EncodePng checks this). False with `error` set when WIC fails.
bool EncodePngWic(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error);

}  // namespace mirotel::host
