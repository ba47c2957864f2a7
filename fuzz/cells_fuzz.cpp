// ComposeCells on any picture, map and cell data, into a destination of any size: nothing
// written outside it, and a short destination gets the same bytes as the start of a whole
// one.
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

using mirotel::codec::CellPicture;
using mirotel::codec::ComposeCells;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const CellPicture picture{data[2] & 3u, (data[2] >> 2) & 7u, data[0], data[1]};
  const std::size_t destination_size = data[3] | (data[4] << 8);
  const std::size_t map_size = std::min<std::size_t>(2 * data[5], size - 6);
  const std::span<const std::uint8_t> map(data + 6, map_size);
  const std::span<const std::uint8_t> cells(data + 6 + map_size, size - 6 - map_size);

  const std::size_t area = ((picture.Width + 3u) & ~3u) * std::size_t{picture.Height};
  std::vector<std::uint8_t> whole(area, 0xA5), part(destination_size, 0xA5);
  ComposeCells(whole, map, cells, picture);
  ComposeCells(part, map, cells, picture);
  const std::size_t common = std::min(area, destination_size);
  if (common != 0 && std::memcmp(whole.data(), part.data(), common) != 0) std::abort();
  for (std::size_t i = common; i < destination_size; ++i) {
    if (part[i] != 0xA5) std::abort();
  }
  return 0;
}
