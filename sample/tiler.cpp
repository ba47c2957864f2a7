// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/tiler.h"

namespace mirotel::sample {

// Turns pictures into a pool of distinct cells and maps of cell numbers. Tile walks a picture in
// steps of a cell, CutCell puts each block into stored byte order, and Intern looks those bytes up
// in index_ and appends them only if they are new. A new cell's number is the pool's count before
// the append, so filler counts towards later numbers.
std::uint32_t CellPool::Intern(std::span<const std::uint8_t> cell) {
  std::string key(cell.begin(), cell.end());
  auto [it, added] = index_.emplace(std::move(key), static_cast<std::uint32_t>(Count()));
  if (added) bytes_.insert(bytes_.end(), cell.begin(), cell.end());
  return it->second;
}

// Filler goes into bytes_ but not into index_, so Intern does not return a filler cell even for
// equal bytes.
void CellPool::AddFillerCells(std::size_t count, std::uint32_t seed) {
  const std::size_t first = Count();
  for (std::size_t k = first; k < first + count; ++k) {
    const unsigned colour = kExtra + static_cast<unsigned>((k + seed) % 12u);
    for (std::size_t i = 0; i < CellBytes(); ++i) {
      const unsigned x = i % 8u, y = (i / 8u) % 8u;
      bytes_.push_back(static_cast<std::uint8_t>((x + y + k) % 4u == 0 ? colour : kClear));
    }
  }
}

std::vector<std::uint8_t> CutCell(const Canvas& picture, unsigned x, unsigned y, unsigned cell_size) {
  std::vector<std::uint8_t> cell;
  cell.reserve(std::size_t{cell_size} * cell_size);
  for (unsigned qy = 0; qy < cell_size; qy += 8) {
    for (unsigned qx = 0; qx < cell_size; qx += 8) {
      for (unsigned k = 0; k < 8; ++k) {
        for (unsigned i = 0; i < 8; ++i) cell.push_back(picture.At(x + qx + i, y + qy + k));
      }
    }
  }
  return cell;
}

std::vector<std::uint32_t> Tile(const Canvas& picture, CellPool& pool) {
  const unsigned size = pool.CellSize();
  std::vector<std::uint32_t> map;
  for (unsigned y = 0; y + size <= picture.Height; y += size) {
    for (unsigned x = 0; x + size <= picture.Width; x += size) map.push_back(pool.Intern(CutCell(picture, x, y, size)));
  }
  return map;
}

std::vector<std::uint8_t> MapWords(std::span<const std::uint32_t> cells) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(cells.size() * 2);
  for (std::uint32_t n : cells) {
    // Cell 300 becomes 600 and is stored as 02 58; the word has room for cell numbers up to 32767.
    const std::uint32_t word = (n << 1) & 0xFFFFu;
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word));
  }
  return bytes;
}

}  // namespace mirotel::sample
