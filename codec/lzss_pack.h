// SPDX-License-Identifier: GPL-3.0-or-later
// Packing into the LZSS code that LzssExpand reads (for the sample game and `mirotel lzss`).
// Not part of the plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::codec {

// LzssExpand(out, LzssPack(data), 0) gives data back, byte for byte. The whole stream at
// once; LzssPacker (codec/lzss_pack_stream.h) packs it a piece at a time.
std::vector<std::uint8_t> LzssPack(std::span<const std::uint8_t> data);

}  // namespace mirotel::codec
