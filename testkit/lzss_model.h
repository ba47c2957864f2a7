// SPDX-License-Identifier: GPL-3.0-or-later
// LZSS decoding one byte at a time through a 4096-byte ring, as plainly as the code is
// described: the yardstick that tests, fuzz targets and benchmarks hold LzssExpand against.
// Same contract as LzssExpand: bytes beyond the destination are dropped, a cut last item
// yields nothing, and the result counts the decoded bytes from the skip on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirotel::testkit {

std::size_t StepwiseLzssExpand(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                               std::int32_t skip);

}  // namespace mirotel::testkit
