// SPDX-License-Identifier: GPL-3.0-or-later
// Cell composition pixel by pixel, every check explicit: the yardstick that tests and fuzz
// targets hold ComposeCells against. Same contract as ComposeCells for a destination that
// holds the whole pixel area.
#pragma once

#include <cstdint>
#include <span>

#include "codec/cells.h"

namespace mirotel::testkit {

// area: the whole pixel area, Height rows of (Width + 3) & ~3 bytes, bottom-up.
void PixelwiseComposeCells(std::span<std::uint8_t> area, std::span<const std::uint8_t> map,
                           std::span<const std::uint8_t> cells, const codec::CellPicture& picture);

}  // namespace mirotel::testkit
