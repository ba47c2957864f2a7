// SPDX-License-Identifier: GPL-3.0-or-later
// ReadTiledImage: pictures stored as character cells, laid out by a cell map; palette, map
// and cells each read from the game's files and unpacked where packed.
#include "codec/cells.h"
#include "readers/frame.h"
#include "readers/readers.h"

namespace mirotel::readers {
namespace {

// CGVwReadFile calls of one reader call, each with its own copy of a file name: the palette, the map and the cells.
constexpr std::size_t kFileReads = 3;
static_assert(kFileReads <= Frame::kNameCopies, "the frame holds a name copy for every read");
static_assert(codec::kCellMode8x8 == kCellMode8x8 && codec::kCellMode16x16 == kCellMode16x16,
              "the composer takes the cell modes as the Flags state them");

using platform::HeapBuffer;

Status Read(Frame& frame, const TCatalogNode& node, NodeFlags flags) noexcept {
  const unsigned format = flags.PixelFormat();
  // Cells are 8-bit; the 1024-byte colour table the host writes would run past a 4-bit block
  // or into the pixels of a 24-bit one, so those formats are refused like 4 to 7.
  if (format != kPixelFormat8Bit128 && format != kPixelFormat8Bit256) return kStatusNoFormat;
  const BlockLayout layout = *LayoutFor(format, node.Width, node.Height);
  if (Status status = frame.AllocateBlock(layout.Size); status < 0) return status;
  const TTiledParams& params = *node.Params.Tiled;
  const catalog::ReaderBuffers buffers = catalog::TiledReaderBuffers(node);

  if (Status status = frame.EntryColourTable(node, params, buffers.Palette); status < 0) return status;

  HeapBuffer map;
  const bool map_packed = flags.MapPacked();
  if (Status status = frame.ReadPiece(map, params.MapFile, params.MapOffset, params.MapSize,
                                      map_packed ? catalog::Coding::Lzss : catalog::Coding::Stored,
                                      map_packed ? params.MapSkip : 0, buffers.Map, kStatusMapNotRead);
      status < 0)
    return status;

  if (Status status = frame.MakeHeader(node); status < 0) return status;

  HeapBuffer cells;
  if (Status status = frame.ReadImage(cells, node, catalog::Coding::Lzss, params.ImageSkip, buffers.Image); status < 0)
    return status;

  const std::span<std::uint8_t> pixels = frame.Block().subspan(layout.PixelOffset, layout.Stride * layout.Rows);
  codec::ComposeCells(pixels, map.span(), cells.span(),
                      codec::CellPicture{format, flags.CellMode(), node.Width, node.Height});
  cells.Reset();
  map.Reset();
  return frame.Succeed();
}

}  // namespace

Status ReadTiled(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell) noexcept {
  return InFrame(services, request, handle_cell, Read);
}

}  // namespace mirotel::readers
