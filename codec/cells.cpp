// SPDX-License-Identifier: GPL-3.0-or-later
// Cell composition. Picture row y (0 = top) starts at (Height - 1 - y) * padded in the
// pixel area; every cell row is an 8-byte copy.
//
// 8x8 cells: the pixel area is cleared, but each byte is written once: the parts that no
// whole cell covers are cleared up front, a cell that cannot be drawn (its map word or its
// bytes missing) is drawn from a blank cell.
// 16x16 cells: nothing is cleared; a cell that cannot be drawn leaves its square as it was.
//
// Two rows of a cell are 16 bytes in a row of the cell data, so the copies go two rows at a
// time: rows k and k + 1 of two cells side by side (8x8) or of the two quarters side by
// side (16x16) are read as two 16-byte blocks and stored as two 16-byte picture-row pieces.
#include "codec/cells.h"

#include <algorithm>
#include <bit>
#include <cstring>

// MIROTEL_CODEC_PORTABLE leaves SSE2 out (the 32-bit Windows build has none; the tests
// build the portable copies natively too).
#if defined(__SSE2__) && !defined(MIROTEL_CODEC_PORTABLE)
#define MIROTEL_CELLS_SSE2 1
#include <emmintrin.h>
#endif

namespace mirotel::codec {
namespace {

constexpr std::size_t kCell = 8;
constexpr std::size_t kCellBytes = kCell * kCell;
constexpr unsigned kPixelFormat8Bit = 2;
constexpr std::uint8_t kBlank[kCellBytes] = {};

// The pixel area, written through checked or unchecked stores: unchecked when the
// destination holds the whole area. Passed by value, so that its pointer stays in a register
// while bytes are stored.
template <bool Checked>
class Area {
 public:
  explicit Area(std::span<std::uint8_t> destination) noexcept
      : data_(destination.data()), size_(destination.size()) {}

  void Put8(std::size_t offset, const std::uint8_t* row) const noexcept {
    if constexpr (Checked) {
      if (offset >= size_) return;
      std::memcpy(data_ + offset, row, std::min<std::size_t>(kCell, size_ - offset));
    } else {
      std::memcpy(data_ + offset, row, kCell);
    }
  }

  // Rows k and k + 1 of two cells side by side: left and right point at row k of each (16
  // bytes: rows k and k + 1). Row k goes to `upper`, row k + 1 to `lower`.
  void PutRowPair(std::size_t upper, std::size_t lower, const std::uint8_t* left,
                  const std::uint8_t* right) const noexcept {
#if defined(MIROTEL_CELLS_SSE2)
    if constexpr (!Checked) {
      const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data_ + upper), _mm_unpacklo_epi64(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data_ + lower), _mm_unpackhi_epi64(l, r));
      return;
    }
#endif
    Put8(upper, left);
    Put8(upper + kCell, right);
    Put8(lower, left + kCell);
    Put8(lower + kCell, right + kCell);
  }

  void Zero(std::size_t offset, std::size_t count) const noexcept {
    if constexpr (Checked) {
      if (offset >= size_) return;
      count = std::min(count, size_ - offset);
    }
    if (count != 0) std::memset(data_ + offset, 0, count);
  }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

struct Layout {
  std::size_t Padded;
  std::size_t Height;
  std::size_t Across;
  std::size_t Down;

  // Offset of picture row y, column x.
  std::size_t At(std::size_t y, std::size_t x) const noexcept { return (Height - 1 - y) * Padded + x; }
};

class Map {
 public:
  explicit Map(std::span<const std::uint8_t> map) noexcept : bytes_(map.data()), words_(map.size() / 2) {}

  // The word of a position, or false when the map has none.
  bool Word(std::size_t index, unsigned& word) const noexcept {
    if (index >= words_) return false;
    std::uint16_t stored;  // big-endian
    std::memcpy(&stored, bytes_ + 2 * index, 2);
    if constexpr (std::endian::native == std::endian::little) stored = static_cast<std::uint16_t>((stored << 8) | (stored >> 8));
    word = stored;
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t words_;
};

template <bool Checked>
void Compose8x8(const Area<Checked> area, const Map map, std::span<const std::uint8_t> cells,
                const Layout& l) noexcept {
  // Rows below the last whole row of cells come first in the bottom-up area.
  area.Zero(0, (l.Height - kCell * l.Down) * l.Padded);
  const std::size_t drawn_width = kCell * l.Across;
  if (drawn_width < l.Padded) {
    for (std::size_t y = 0; y < kCell * l.Down; ++y) area.Zero(l.At(y, drawn_width), l.Padded - drawn_width);
  }
  const std::size_t cell_count = cells.size() / kCellBytes;
  auto source = [&](std::size_t index) {
    unsigned word;
    return map.Word(index, word) && (word >> 1) < cell_count ? cells.data() + kCellBytes * (word >> 1) : kBlank;
  };
  const std::size_t p = l.Padded;
  for (std::size_t i = 0; i < l.Down; ++i) {
    const std::size_t top = l.At(kCell * i, 0);
    const std::size_t first = i * l.Across;
    std::size_t j = 0;
    for (; j + 2 <= l.Across; j += 2) {
      const std::uint8_t* left = source(first + j);
      const std::uint8_t* right = source(first + j + 1);
      const std::size_t to = top + kCell * j;
      for (std::size_t k = 0; k < kCell; k += 2) area.PutRowPair(to - k * p, to - (k + 1) * p, left + kCell * k, right + kCell * k);
    }
    if (j < l.Across) {
      const std::uint8_t* from = source(first + j);
      const std::size_t to = top + kCell * j;
      for (std::size_t k = 0; k < kCell; ++k) area.Put8(to - k * p, from + kCell * k);
    }
  }
}

template <bool Checked>
void Compose16x16(const Area<Checked> area, const Map map, std::span<const std::uint8_t> cells,
                  const Layout& l) noexcept {
  constexpr std::size_t kSide = 2 * kCell;
  const std::size_t cell_count = cells.size() / (4 * kCellBytes);
  const std::size_t p = l.Padded;
  for (std::size_t i = 0; i < l.Down; ++i) {
    const std::size_t top = l.At(kSide * i, 0);
    for (std::size_t j = 0; j < l.Across; ++j) {
      unsigned word;
      if (!map.Word(i * l.Across + j, word)) continue;
      const std::size_t cell = (word & 0x3FFu) >> 1;
      if (cell >= cell_count) continue;  // left as it was
      // The quarters in the cell data: top-left, top-right, bottom-left, bottom-right.
      const std::uint8_t* from = cells.data() + 4 * kCellBytes * cell;
      for (std::size_t q = 0; q < 2; ++q, from += 2 * kCellBytes) {
        const std::size_t to = top + kSide * j - kCell * q * p;
        for (std::size_t k = 0; k < kCell; k += 2) {
          area.PutRowPair(to - k * p, to - (k + 1) * p, from + kCell * k, from + kCellBytes + kCell * k);
        }
      }
    }
  }
}

template <bool Checked>
void Compose(std::span<std::uint8_t> destination, const Map map, std::span<const std::uint8_t> cells,
             unsigned mode, const Layout& l) noexcept {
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
    Compose<false>(destination, Map(map), cells, picture.CellMode, layout);
  } else {
    Compose<true>(destination, Map(map), cells, picture.CellMode, layout);
  }
}

}  // namespace mirotel::codec
