// SPDX-License-Identifier: GPL-3.0-or-later
// ReadPitchedImage: pictures stored as one LZSS-packed stream of source rows `Pitch` bytes
// apart, wider than the picture; the palette always read and handed to the host as a buffer.
#include <algorithm>
#include <cstring>

#include "readers/frame.h"
#include "readers/readers.h"

namespace mirotel::readers {
namespace {

// CGVwReadFile calls of one reader call, each with its own copy of a file name: the palette and the pixels.
constexpr std::size_t kFileReads = 2;
static_assert(kFileReads <= Frame::kNameCopies, "the frame holds a name copy for every read");

using platform::HeapBuffer;

// The host writes 256 colour-table entries from offset 40 whatever the format.
constexpr std::uint64_t kColourTableEnd = kColourTableOffset + 256 * kEntryBytes;

Status Read(Frame& frame, const TCatalogNode& node, NodeFlags flags) noexcept {
  const unsigned format = flags.PixelFormat();
  const std::optional<BlockLayout> layout = LayoutFor(format, node.Width, node.Height);
  // A 4-bit block has room for 16 colour-table entries only, and no way to place its rows.
  if (!layout || format == kPixelFormat4Bit) return kStatusNoFormat;
  // A 24-bit block holds the colour table the host writes until the rows replace it.
  const std::uint64_t block_size = format == kPixelFormat15Bit ? std::max(layout->Size, kColourTableEnd) : layout->Size;
  if (Status status = frame.AllocateBlock(block_size); status < 0) return status;
  const TDirectParams& params = *node.Params.Direct;
  const catalog::ReaderBuffers buffers = catalog::PitchedReaderBuffers(node);

  if (Status status = frame.EntryColourTable(node, params, buffers.Palette); status < 0) return status;

  if (Status status = frame.MakeHeader(node); status < 0) return status;

  HeapBuffer decoded;
  if (Status status = frame.ReadImage(decoded, node, catalog::Coding::Lzss, params.ImageSkip, buffers.Image); status < 0)
    return status;

  const std::span<std::uint8_t> block = frame.Block();
  const std::uint64_t pitch = node.Pitch;
  if (format == kPixelFormat15Bit) {
    // Nothing of the colour table stays: not behind the pixel area, not in the rows' padding.
    std::memset(block.data() + kColourTableOffset, 0, kColourTableEnd - kColourTableOffset);
    for (std::uint64_t r = 0; r < node.Height; ++r)
      PlaceRowColours(block, *layout, r, decoded.span(), pitch * r, node.Width, false);
  } else {
    for (std::uint64_t r = 0; r < node.Height; ++r) PlaceRowBytes(block, *layout, r, decoded.span(), pitch * r, node.Width);
  }
  decoded.Reset();
  return frame.Succeed();
}

}  // namespace

Status ReadPitched(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept {
  return InFrame(services, request, handle_cell, Read);
}

}  // namespace mirotel::readers
