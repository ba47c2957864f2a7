// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/lzss_pack.h"

#include "codec/lzss_pack_stream.h"

namespace mirotel::codec {

// Packs a whole buffer in one go through a single LzssPacker.
std::vector<std::uint8_t> LzssPack(std::span<const std::uint8_t> data) {
  LzssPacker packer;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  packer.Feed(data, out);
  // Feed emits nothing for input under 1048594 bytes (kBlock + 18), so Finish packs it all.
  packer.Finish(out);
  return out;
}

}  // namespace mirotel::codec
