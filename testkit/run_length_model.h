// SPDX-License-Identifier: GPL-3.0-or-later
// Run-length decoding that follows the commands one byte at a time, every write checked: the
// yardstick that tests and fuzz targets hold RunLengthExpand against. Same contract as
// RunLengthExpand: the destination zero-filled beforehand, bytes beyond it dropped, the final
// output position returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirotel::testkit {

std::size_t StepwiseRunLengthExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                                    std::uint16_t width);

}  // namespace mirotel::testkit
