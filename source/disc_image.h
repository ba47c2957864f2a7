// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images in memory, for the fuzz target: the same reading as OpenDiscImageSource (in
// source/game_source.h) from the data track on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/game_source.h"

namespace mirotel::host {

// An image file's bytes (ISO 9660 in 2048-, 2352-, 2448- or 2336-byte sectors).
std::unique_ptr<GameSource> OpenDiscImageBytes(std::vector<std::uint8_t> bytes, std::string& error);

}  // namespace mirotel::host
