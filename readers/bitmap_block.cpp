// SPDX-License-Identifier: GPL-3.0-or-later
#include "readers/bitmap_block.h"

#include <algorithm>
#include <cstring>

#include "abi/catalog_records.h"
#include "readers/colour.h"

namespace mirotel::readers {

// Works out where the header, colour table and rows of a bitmap block lie, fills rows from decoded
// data, and owns the global memory behind it. LayoutFor takes its stride from RowStride, and both
// row writers use that layout to turn a top-down row number into a bottom-up offset. They clip to
// source, stride and block, so short data leaves bytes as they were. BlockOwner sets or clears
// handle, address and size together.
std::uint64_t RowStride(unsigned pixel_format, std::uint16_t width) {
  const std::uint64_t w = width;
  switch (pixel_format) {
    case kPixelFormat4Bit: return (w * 4 + 31) / 32 * 4;
    case kPixelFormat8Bit128:
    case kPixelFormat8Bit256: return PaddedWidth(width);
    case kPixelFormat15Bit: return (w * 3 + 3) & ~std::uint64_t{3};
    default: return 0;
  }
}

// A 4-bit picture of 10 by 3 gets stride (40 + 31) / 32 * 4 = 8, pixels from 40 + 64 = 104, and
// size 104 + 3 * 8 = 128.
std::optional<BlockLayout> LayoutFor(unsigned pixel_format, std::uint16_t width, std::uint16_t height) {
  BlockLayout layout;
  switch (pixel_format) {
    case kPixelFormat4Bit: layout.BitsPerPixel = 4; layout.ColourTableBytes = 16 * kEntryBytes; break;
    case kPixelFormat8Bit128:
    case kPixelFormat8Bit256: layout.BitsPerPixel = 8; layout.ColourTableBytes = 256 * kEntryBytes; break;
    case kPixelFormat15Bit: layout.BitsPerPixel = 24; layout.ColourTableBytes = 0; break;
    default: return std::nullopt;
  }
  layout.PixelOffset = kColourTableOffset + layout.ColourTableBytes;
  layout.Stride = RowStride(pixel_format, width);
  layout.Rows = height;
  layout.Width = width;
  layout.Size = layout.PixelOffset + layout.Stride * layout.Rows;
  return layout;
}

namespace {

// Bytes from `offset` on that both the row and the block hold, at most `count`.
std::uint64_t RowRoom(std::span<std::uint8_t> block, const BlockLayout& layout, std::uint64_t offset,
                      std::uint64_t count) {
  // Tested before the subtraction below, which is unsigned and would wrap to a huge room.
  if (offset >= block.size()) return 0;
  return std::min({count, layout.Stride, std::uint64_t{block.size()} - offset});
}

}  // namespace

void PlaceRowBytes(std::span<std::uint8_t> block, const BlockLayout& layout, std::uint64_t y,
                   std::span<const std::uint8_t> source, std::uint64_t from, std::uint64_t count) noexcept {
  // Both tests guard unsigned subtractions: Rows - 1 - y in RowOffset, and source.size() - from
  // below.
  if (y >= layout.Rows || from >= source.size()) return;
  const std::uint64_t offset = layout.RowOffset(y);
  const std::uint64_t n = std::min(RowRoom(block, layout, offset, count), std::uint64_t{source.size()} - from);
  if (n) std::memcpy(block.data() + offset, source.data() + from, n);
}

void PlaceRowColours(std::span<std::uint8_t> block, const BlockLayout& layout, std::uint64_t y,
                     std::span<const std::uint8_t> source, std::uint64_t from, std::uint64_t width,
                     bool little_endian) noexcept {
  if (y >= layout.Rows) return;
  const std::uint64_t offset = layout.RowOffset(y);
  // Dividing by 3 keeps whole pixels only: with 7 bytes of room, 2 pixels are written and the last
  // byte stays untouched.
  const std::uint64_t pixels = std::min(width, RowRoom(block, layout, offset, 3 * width) / 3);
  std::uint8_t* row = block.data() + offset;
  for (std::uint64_t x = 0; x < pixels; ++x) {
    const std::uint64_t at = from + 2 * x;
    // A lone last byte is not a colour word, so the row ends there.
    if (at >= source.size() || source.size() - at < 2) break;
    StorePixel(row + 3 * x, ExpandColour(ReadColourWord(source.data() + at, little_endian)));
  }
}

Status BlockOwner::Allocate(std::uint64_t size) noexcept {
  // Releases an earlier block first, so a failed call leaves the owner empty rather than holding
  // the old one.
  Discard();
  if (size > kLargestSize) return kStatusOutOfMemory;
  HGLOBAL handle = GlobalAlloc(platform::kBlockFlags, static_cast<SIZE_T>(size));
  if (!handle) return kStatusOutOfMemory;
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(handle));
  if (!bytes) {
    // The members are not set yet, so Discard could not free this handle later.
    GlobalFree(handle);
    return kStatusOutOfMemory;
  }
  handle_ = handle;
  bytes_ = bytes;
  size_ = static_cast<std::size_t>(size);
  return kStatusOk;
}

HGLOBAL BlockOwner::HandOver() noexcept {
  HGLOBAL handle = handle_;
  if (handle) GlobalUnlock(handle);
  handle_ = nullptr;
  bytes_ = nullptr;
  size_ = 0;
  return handle;
}

// HandOver clears the members before the free, so a second call finds no handle and does nothing.
void BlockOwner::Discard() noexcept {
  if (HGLOBAL handle = HandOver()) GlobalFree(handle);
}

}  // namespace mirotel::readers
