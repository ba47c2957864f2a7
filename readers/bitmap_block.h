// SPDX-License-Identifier: GPL-3.0-or-later
// The bitmap block every reader returns: a packed device-independent bitmap in a movable
// global memory block (40-byte header, colour table from offset 40, pixel rows bottom-up),
// its size and layout per pixel format, and the owner that hands it over or discards it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "abi/abi.h"
#include "platform/global_memory.h"

namespace mirotel::readers {

inline constexpr std::uint64_t kHeaderSize = 40;
inline constexpr std::uint64_t kColourTableOffset = 40;
inline constexpr std::uint64_t kEntryBytes = 4;  // blue, green, red, 0
// The largest block or working buffer a reader obtains: sizes must fit a signed 32-bit value.
inline constexpr std::uint64_t kLargestSize = 0x7FFFFFFFu;

// Width rounded up to a multiple of 4 pixels.
constexpr std::uint64_t PaddedWidth(std::uint16_t width) { return (std::uint64_t{width} + 3) & ~std::uint64_t{3}; }

// Where everything lies in a block, all in bytes from the block's start.
struct BlockLayout {
  unsigned BitsPerPixel = 0;          // 4, 8 or 24
  std::uint64_t ColourTableBytes = 0; // 64, 1024 or 0
  std::uint64_t PixelOffset = 0;      // 104, 1064 or 40
  std::uint64_t Stride = 0;           // bytes from one row to the next (4-byte aligned)
  std::uint64_t Rows = 0;             // the picture's height
  std::uint64_t Size = 0;             // PixelOffset + Stride * Rows
  std::uint64_t Width = 0;            // the picture's width in pixels

  // Colour-table entries the block holds: 16, 256 or 0.
  constexpr std::uint64_t ColourEntries() const { return ColourTableBytes / kEntryBytes; }
  // The pixel rows' bytes, padding included: what the header states as the image size.
  constexpr std::uint64_t PixelBytes() const { return Stride * Rows; }

  // Start of picture row y (0 = top, y < Rows): rows are stored bottom-up.
  constexpr std::uint64_t RowOffset(std::uint64_t y) const { return PixelOffset + (Rows - 1 - y) * Stride; }
};

// Row strides of the Windows bitmap format, each row a whole number of 32-bit words:
// 4-bit ((Width * 4 + 31) / 32) * 4, 8-bit the padded width, 24-bit (Width * 3 + 3) & ~3.
// For widths that are multiples of 8 (4-bit) and 4 (24-bit) they are Width / 2 and 3 * Width.
std::uint64_t RowStride(unsigned pixel_format, std::uint16_t width);

// The layout for PixelFormat 0 to 3; none for 4 to 7. Computed in 64 bits, so a size beyond
// kLargestSize is reported as it is (the block is then refused, not truncated).
std::optional<BlockLayout> LayoutFor(unsigned pixel_format, std::uint16_t width, std::uint16_t height);

// Copies up to `count` bytes of `source` from `from` on to the start of picture row y.
// Whatever lies beyond the source's end, the row's stride or the block is not copied.
void PlaceRowBytes(std::span<std::uint8_t> block, const BlockLayout& layout, std::uint64_t y,
                   std::span<const std::uint8_t> source, std::uint64_t from, std::uint64_t count) noexcept;

// Expands `width` 15-bit colour words of `source` from `from` on (two bytes each, the first
// the low byte when little_endian) into picture row y of a 24-bit block. Only each pixel's own
// three bytes change; words missing from the source leave their pixels as they are.
void PlaceRowColours(std::span<std::uint8_t> block, const BlockLayout& layout, std::uint64_t y,
                     std::span<const std::uint8_t> source, std::uint64_t from, std::uint64_t width,
                     bool little_endian) noexcept;

// Owner of one locked bitmap block: freed when dropped, unless handed over.
class BlockOwner {
 public:
  BlockOwner() = default;
  BlockOwner(const BlockOwner&) = delete;
  BlockOwner& operator=(const BlockOwner&) = delete;
  ~BlockOwner() { Discard(); }

  // GlobalAlloc(0x42, size) and GlobalLock. -3 when the size is beyond kLargestSize (nothing is
  // allocated), when GlobalAlloc gives no handle, or when GlobalLock gives no address (the handle
  // is then freed). 0 on success.
  Status Allocate(std::uint64_t size) noexcept;

  std::span<std::uint8_t> Bytes() const noexcept { return {bytes_, size_}; }

  // Unlocks the block and gives up its handle: from now on it belongs to whoever takes it.
  HGLOBAL HandOver() noexcept;

  // Unlocks and frees the block, if there is one.
  void Discard() noexcept;

 private:
  HGLOBAL handle_ = nullptr;
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mirotel::readers
