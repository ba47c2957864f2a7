// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures drawn onto their backdrops.
#pragma once

#include <cstdint>

#include "output/bitmap.h"

namespace mirotel::host {

// `picture` drawn onto `backdrop` with its top-left corner at (x, y) counted from the
// backdrop's top-left corner; colour index 0 of the picture is transparent. A 24-bit picture
// whose rows are 4-byte aligned, so its block is a valid bitmap of any width.
Picture Composite(const Picture& backdrop, const Picture& picture, std::uint32_t x, std::uint32_t y);

}  // namespace mirotel::host
