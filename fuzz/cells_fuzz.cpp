// SPDX-License-Identifier: GPL-3.0-or-later
// ComposeCells on any picture, map and cell data, held against the pixel-by-pixel composer:
// the same pixels in a destination that holds the whole area, the same bytes as its start
// in a short one, and nothing written outside either.
//
// Input: width, height (one byte each, in pixels), a byte of pixel format (low 2 bits, 2 is
// 8-bit) and cell mode (bits 2-4), two bytes of destination size, a byte of map length in
// words; then the map and, after it, the cell data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/cells.h"
#include "testkit/cells_model.h"

using mirotel::codec::CellPicture;
using mirotel::codec::ComposeCells;

namespace {

constexpr std::uint8_t kOld = 0xA5;  // what the destinations held before

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const CellPicture picture{data[2] & 3u, (data[2] >> 2) & 7u, data[0], data[1]};
  const std::size_t destination_size = data[3] | (data[4] << 8);
  const std::size_t map_size = std::min<std::size_t>(2 * data[5], size - 6);
  const std::span<const std::uint8_t> map(data + 6, map_size);
  const std::span<const std::uint8_t> cells(data + 6 + map_size, size - 6 - map_size);

  const std::size_t area = ((picture.Width + 3u) & ~3u) * std::size_t{picture.Height};
  // Both on the heap at exactly their size, so that a write past either is caught.
  std::vector<std::uint8_t> whole(area, kOld), part(destination_size, kOld);
  ComposeCells(whole, map, cells, picture);
  ComposeCells(part, map, cells, picture);
  static std::vector<std::uint8_t> want;
  want.assign(area, kOld);
  mirotel::testkit::PixelwiseComposeCells(want, map, cells, picture);
  Check(whole == want);
  const std::size_t common = std::min(area, destination_size);
  Check(common == 0 || std::memcmp(whole.data(), part.data(), common) == 0);
  static const std::vector<std::uint8_t> old(0x10000, kOld);
  Check(common == destination_size || std::memcmp(part.data() + common, old.data(), destination_size - common) == 0);
  return 0;
}
