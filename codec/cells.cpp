// Cell composition. Picture row y (0 = top) starts at (Height - 1 - y) * padded in the
// pixel area; every cell row is one 8-byte copy.
//
// 8x8 cells: the pixel area is cleared, but each byte is written once: the parts that no
// whole cell covers are cleared up front, a cell that cannot be drawn (its map word or its
// bytes missing) is cleared in place of being drawn.
// 16x16 cells: nothing is cleared; a cell that cannot be drawn leaves its square as it was.
#include "codec/cells.h"

#include <algorithm>
#include <cstring>

namespace mirotel::codec {
namespace {

constexpr std::size_t kCell = 8;
constexpr std::size_t kCellBytes = kCell * kCell;
constexpr unsigned kPixelFormat8Bit = 2;

// The pixel area, written through checked or unchecked 8-byte stores: unchecked when the
// destination holds the whole area.
template <bool Checked>
class Area {
 public:
  explicit Area(std::span<std::uint8_t> destination) noexcept : destination_(destination) {}

  void Put8(std::size_t offset, const std::uint8_t* row) const noexcept {
    if constexpr (Checked) {
      if (offset >= destination_.size()) return;
      std::memcpy(destination_.data() + offset, row, std::min<std::size_t>(kCell, destination_.size() - offset));
    } else {
      std::memcpy(destination_.data() + offset, row, kCell);
    }
  }
  void Zero(std::size_t offset, std::size_t count) const noexcept {
    if constexpr (Checked) {
      if (offset >= destination_.size()) return;
      count = std::min(count, destination_.size() - offset);
    }
    if (count != 0) std::memset(destination_.data() + offset, 0, count);
  }

 private:
  std::span<std::uint8_t> destination_;
};

struct Layout {
  std::size_t Padded;
  std::size_t Height;
  std::size_t Across;
  std::size_t Down;

  // Offset of picture row y, column x.
  std::size_t At(std::size_t y, std::size_t x) const noexcept { return (Height - 1 - y) * Padded + x; }
};

// The map word of a position, or false when the map has none.
inline bool MapWord(std::span<const std::uint8_t> map, std::size_t index, unsigned& word) noexcept {
  if (index >= map.size() / 2) return false;
  word = (static_cast<unsigned>(map[2 * index]) << 8) | map[2 * index + 1];
  return true;
}

template <bool Checked>
void Compose8x8(const Area<Checked>& area, std::span<const std::uint8_t> map, std::span<const std::uint8_t> cells,
                const Layout& l) noexcept {
  // Rows below the last whole row of cells come first in the bottom-up area.
  area.Zero(0, (l.Height - kCell * l.Down) * l.Padded);
  const std::size_t drawn_width = kCell * l.Across;
  if (drawn_width < l.Padded) {
    for (std::size_t y = 0; y < kCell * l.Down; ++y) area.Zero(l.At(y, drawn_width), l.Padded - drawn_width);
  }
  const std::size_t cell_count = cells.size() / kCellBytes;
  std::size_t index = 0;
  for (std::size_t i = 0; i < l.Down; ++i) {
    for (std::size_t j = 0; j < l.Across; ++j, ++index) {
      unsigned word;
      const bool drawn = MapWord(map, index, word) && (word >> 1) < cell_count;
      std::size_t to = l.At(kCell * i, kCell * j);
      if (drawn) {
        const std::uint8_t* from = cells.data() + kCellBytes * (word >> 1);
        for (std::size_t k = 0; k < kCell; ++k, to -= l.Padded, from += kCell) area.Put8(to, from);
      } else {
        for (std::size_t k = 0; k < kCell; ++k, to -= l.Padded) area.Zero(to, kCell);
      }
    }
  }
}

template <bool Checked>
void Compose16x16(const Area<Checked>& area, std::span<const std::uint8_t> map, std::span<const std::uint8_t> cells,
                  const Layout& l) noexcept {
  const std::size_t cell_count = cells.size() / (4 * kCellBytes);
  std::size_t index = 0;
  for (std::size_t i = 0; i < l.Down; ++i) {
    for (std::size_t j = 0; j < l.Across; ++j, ++index) {
      unsigned word;
      if (!MapWord(map, index, word)) continue;
      const std::size_t cell = (word & 0x3FFu) >> 1;
      if (cell >= cell_count) continue;
      // Its four 8x8 quarters: top-left, top-right, bottom-left, bottom-right.
      const std::uint8_t* from = cells.data() + 4 * kCellBytes * cell;
      for (std::size_t qy = 0; qy < 2; ++qy) {
        for (std::size_t qx = 0; qx < 2; ++qx) {
          std::size_t to = l.At(2 * kCell * i + kCell * qy, 2 * kCell * j + kCell * qx);
          for (std::size_t k = 0; k < kCell; ++k, to -= l.Padded, from += kCell) area.Put8(to, from);
        }
      }
    }
  }
}

template <bool Checked>
void Compose(std::span<std::uint8_t> destination, std::span<const std::uint8_t> map,
             std::span<const std::uint8_t> cells, unsigned mode, const Layout& l) noexcept {
  const Area<Checked> area(destination);
  if (mode == kCellMode8x8) {
    Compose8x8(area, map, cells, l);
  } else {
    Compose16x16(area, map, cells, l);
  }
}

}  // namespace

void ComposeCells(std::span<std::uint8_t> destination, std::span<const std::uint8_t> map,
                  std::span<const std::uint8_t> cells, const CellPicture& picture) noexcept {
  if (picture.PixelFormat != kPixelFormat8Bit) return;
  if (picture.CellMode != kCellMode8x8 && picture.CellMode != kCellMode16x16) return;
  const std::size_t side = picture.CellMode == kCellMode8x8 ? kCell : 2 * kCell;
  const Layout layout{(static_cast<std::size_t>(picture.Width) + 3) & ~std::size_t{3}, picture.Height,
                      picture.Width / side, picture.Height / side};
  // At most 65535 rows of 65536 bytes: offsets into the area fit a 32-bit size_t.
  const std::uint64_t area = static_cast<std::uint64_t>(layout.Padded) * layout.Height;
  if (destination.size() >= area) {
    Compose<false>(destination, map, cells, picture.CellMode, layout);
  } else {
    Compose<true>(destination, map, cells, picture.CellMode, layout);
  }
}

}  // namespace mirotel::codec
