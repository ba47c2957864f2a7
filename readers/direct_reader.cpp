// SPDX-License-Identifier: GPL-3.0-or-later
// ReadDirectImage: pictures stored as one packed stream of whole rows, LZSS-packed or
// run-length coded; the palette converted by the host from the file, or read and unpacked here.
#include <cstring>

#include "readers/frame.h"
#include "readers/readers.h"

namespace mirotel::readers {
namespace {

// CGVwReadFile calls of one reader call, each with its own copy of a file name: a packed palette and the pixels.
constexpr std::size_t kFileReads = 2;
static_assert(kFileReads <= Frame::kNameCopies, "the frame holds a name copy for every read");

using platform::HeapBuffer;

// A buffer always brings 256 colours. The table of a 4-bit picture holds 16, so they are
// converted into a scratch table whose first 16 entries are copied; a 15-bit picture has no
// table, so its palette is read and unpacked but not converted.
Status ConvertPackedPalette(Frame& frame, const TCatalogNode& node, unsigned format, const HeapBuffer& palette) {
  const bool intel = node.Bits().IntelOrder();
  switch (format) {
    case kPixelFormat8Bit128:
    case kPixelFormat8Bit256: return frame.ConvertPalette(frame.ColourTable(), palette.data(), true, kPaletteWords, intel);
    case kPixelFormat4Bit: {
      HeapBuffer table = Frame::Obtain(kPaletteWords * kEntryBytes);
      if (!table) return kStatusOutOfMemory;
      if (Status status = frame.ConvertPalette(table.data(), palette.data(), true, kPaletteWords, intel); status < 0)
        return status;
      std::memcpy(frame.ColourTable(), table.data(), 16 * kEntryBytes);
      return kStatusOk;
    }
    default: return kStatusOk;
  }
}

Status Read(Frame& frame, const TCatalogNode& node, NodeFlags flags) noexcept {
  const unsigned format = flags.PixelFormat();
  const std::optional<BlockLayout> layout = LayoutFor(format, node.Width, node.Height);
  if (!layout) return kStatusNoFormat;
  if (Status status = frame.AllocateBlock(layout->Size); status < 0) return status;
  const catalog::ReaderBuffers buffers = catalog::DirectReaderBuffers(node);

  if (Status status = frame.MakeHeader(node); status < 0) return status;

  if (!flags.PalettePacked()) {
    if (format != kPixelFormat15Bit) {
      if (Status status = frame.ConvertPalette(frame.ColourTable(), &node, false,
                                               static_cast<std::uint32_t>(catalog::ConvertedColours(format)),
                                               flags.IntelOrder());
          status < 0)
        return status;
    }
  } else {
    const TDirectParams& params = *node.Params.Direct;
    HeapBuffer palette;
    if (Status status = frame.ReadPiece(palette, node.PaletteFile, node.PaletteOffset, params.PaletteSize,
                                        catalog::Coding::Lzss, params.PaletteSkip, buffers.Palette,
                                        kStatusPackedPalette);
        status < 0)
      return status;
    if (Status status = ConvertPackedPalette(frame, node, format, palette); status < 0) return status;
  }

  // Run-length rows take their width from the node and no skip.
  HeapBuffer decoded;
  const bool run_length = flags.RunLength();
  if (Status status = frame.ReadImage(decoded, node, run_length ? catalog::Coding::RunLength : catalog::Coding::Lzss,
                                      run_length ? node.Width : node.Params.Direct->ImageSkip, buffers.Image);
      status < 0)
    return status;

  const std::uint64_t width = node.Width;
  const std::span<std::uint8_t> block = frame.Block();
  for (std::uint64_t r = 0; r < node.Height; ++r) {
    switch (format) {
      case kPixelFormat4Bit: PlaceRowBytes(block, *layout, r, decoded.span(), width * r / 2, width / 2); break;
      case kPixelFormat15Bit: PlaceRowColours(block, *layout, r, decoded.span(), 2 * width * r, width, flags.IntelOrder()); break;
      default: PlaceRowBytes(block, *layout, r, decoded.span(), width * r, width); break;
    }
  }
  decoded.Reset();
  return frame.Succeed();
}

}  // namespace

Status ReadDirect(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept {
  return InFrame(services, request, handle_cell, Read);
}

}  // namespace mirotel::readers
