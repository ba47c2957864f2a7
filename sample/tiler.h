// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting pictures into character cells: 8x8 cells of 64 bytes (rows top first), or 16x16
// cells of 256 bytes made of four 8x8 cells (top-left, top-right, bottom-left,
// bottom-right). Identical cells are stored once; a map names the cell of every position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sample/painter.h"

namespace mirotel::sample {

// Cells stored back to back. Several pictures may share one pool.
class CellPool {
 public:
  explicit CellPool(unsigned cell_size) : cell_size_(cell_size) {}
  unsigned CellSize() const { return cell_size_; }
  std::size_t CellBytes() const { return std::size_t{cell_size_} * cell_size_; }
  std::size_t Count() const { return bytes_.size() / CellBytes(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // The number of a cell equal to `cell`, adding it if the pool has none.
  std::uint32_t Intern(std::span<const std::uint8_t> cell);
  // Appends `count` cells that no picture uses (a striped pattern), not merged with others.
  void AddFillerCells(std::size_t count, std::uint32_t seed);

 private:
  unsigned cell_size_;
  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::uint32_t> index_;
};

// The cell of `picture` whose top-left corner is (x, y), in stored byte order.
std::vector<std::uint8_t> CutCell(const Canvas& picture, unsigned x, unsigned y, unsigned cell_size);

// Cuts `picture` (Width and Height multiples of the cell size) into the pool's cells and
// returns the cell number of each position, row by row from the top.
std::vector<std::uint32_t> Tile(const Canvas& picture, CellPool& pool);

// The map as stored: one big-endian word per position, the cell number shifted left by one.
std::vector<std::uint8_t> MapWords(std::span<const std::uint32_t> cells);

}  // namespace mirotel::sample
