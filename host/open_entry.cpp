// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/open_entry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "abi/little_endian.h"
#include "catalog/reads.h"
#include "codec/cells.h"
#include "host/services.h"
#include "platform/global_memory.h"
#include "readers/bitmap_block.h"

namespace mirotel::host {

namespace {

// The result's Image stays empty, so a caller has only Code and Message to go by after a failure.
OpenResult Failure(Status code, std::string message) {
  OpenResult result;
  result.Code = code;
  result.Message = std::move(message);
  return result;
}

// A failure whose message a service call (ours) has just recorded.
OpenResult ServiceFailure(Status code) { return Failure(code, ServiceMessage()); }

// A zero-filled block for the node, with the header written by MakeBitmapHeader.
Status NewBlock(const TCatalogNode& node, Picture& picture) {
  const std::optional<BlockLayout> layout = LayoutFor(node);
  if (!layout) {
    // The text goes into the service message rather than a result, because callers turn a negative
    // status into an OpenResult through ServiceFailure, which picks it up from there.
    SetServiceMessage("pixel format " + std::to_string(node.Bits().PixelFormat()) + " has no bitmap layout");
    return kHostNoLayout;
  }
  picture.Layout = *layout;
  // Zeroing the whole block matters beyond the header: palette entries and pixels that the stored
  // data does not supply keep the value 0.
  picture.Block.assign(layout->Size, 0);
  THeaderArgs header{picture.Block.data(), &node};
  std::int32_t cell = 0;
  return MakeBitmapHeader(&header, nullptr, &cell);
}

// Callers size the buffer to the piece's Read count beforehand. The name in what serves only the
// message for an entry without a file.
Status ReadInto(const char* file, std::uint64_t offset, std::vector<std::uint8_t>& buffer, const char* what) {
  if (!file) {
    SetServiceMessage(std::string("the entry names no file for its ") + what);
    return kHostBadArguments;
  }
  return ReadGameFile(file, offset, buffer);
}

// The last member of args tells ConvertPalette what its source is: 1 for a buffer of colour words
// already read, as here, 0 for a catalog node, as in DecodeUnpacked. The converted colours go
// straight behind the info header.
Status ConvertBuffer(Picture& picture, const std::uint8_t* words, std::uint32_t count, bool intel_order) {
  TPaletteArgs args{picture.Block.data() + kInfoHeaderSize, words, 1};
  TPaletteOpts options{count, intel_order ? 1u : 0u};
  std::int32_t cell = 0;
  return ConvertPalette(&args, &options, &cell);
}

// ReaderSlot 0: a palette of colour words, then Height rows of Width bytes, top row first.
// Where more rows are stored than the picture has, the top ones are taken; pixels that the
// stored bytes do not reach stay 0.
OpenResult DecodeUnpacked(const TCatalogNode& node, const catalog::EntryReads& reads) {
  const NodeFlags bits = node.Bits();
  // The row copy below takes one stored byte per pixel, which holds only for the two 8-bit
  // formats.
  if (bits.PixelFormat() != kPixelFormat8Bit128 && bits.PixelFormat() != kPixelFormat8Bit256) {
    return Failure(kHostUnsupported, "an unpacked picture of pixel format " + std::to_string(bits.PixelFormat()) +
                                         " is not supported");
  }
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);
  // Without a palette piece the colour table stays all zero and the picture still opens.
  if (const catalog::Piece* palette = reads.Find(catalog::PieceKind::Palette)) {
    TPaletteArgs args{result.Image.Block.data() + kInfoHeaderSize, &node, 0};
    // A colour word takes two bytes, so a palette piece of 512 bytes gives a count of 256. The
    // node itself is the source here, so no ReadInto comes first.
    TPaletteOpts options{static_cast<std::uint32_t>(palette->Read / 2), bits.IntelOrder() ? 1u : 0u};
    std::int32_t cell = 0;
    status = ConvertPalette(&args, &options, &cell);
    if (status < 0) return ServiceFailure(status);
  }
  const std::uint64_t width = node.Width;
  std::vector<std::uint8_t> pixels(reads.Find(catalog::PieceKind::Pixels)->Read);
  status = ReadInto(node.ImageFile, node.ImageOffset, pixels, "pixels");
  if (status < 0) return ServiceFailure(status);
  Picture& image = result.Image;
  // Row y begins at byte y * Width of the stored data: with a width of 640, row 2 begins at byte
  // 1280. Both factors are 64-bit, so the product is not cut to 32 bits.
  for (std::uint64_t y = 0; y < node.Height; ++y)
    readers::PlaceRowBytes(image.Block, image.Layout, y, pixels, y * width, width);
  return result;
}

// ReaderSlot 1: cells and map stored unpacked, composed by the cell map; the palette is
// PaletteSize bytes of colour words.
OpenResult DecodeTiled(const TCatalogNode& node, const catalog::EntryReads& reads) {
  const TTiledParams* params = node.Params.Tiled;
  if (!params) return Failure(kHostUnsupported, "a tiled picture without its parameter record");
  const NodeFlags bits = node.Bits();
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);

  if (const catalog::Piece* piece = reads.Find(catalog::PieceKind::Palette)) {
    // Colour words beyond PaletteSize (up to 256) stay 0; words beyond 256 are not read.
    std::vector<std::uint8_t> palette(piece->Read);
    status = ReadInto(node.PaletteFile, node.PaletteOffset, palette, "palette");
    if (status < 0) return ServiceFailure(status);
    // ConvertBuffer is told to take kPaletteWords words whatever the file held, so the buffer must
    // be padded to the full size first; a shorter one would be read past its end.
    palette.resize(catalog::kPaletteBytes, 0);
    status = ConvertBuffer(result.Image, palette.data(), catalog::kPaletteWords, bits.IntelOrder());
    if (status < 0) return ServiceFailure(status);
  }

  std::vector<std::uint8_t> map(reads.Find(catalog::PieceKind::Map)->Read);
  status = ReadInto(params->MapFile, params->MapOffset, map, "cell map");
  if (status < 0) return ServiceFailure(status);
  std::vector<std::uint8_t> cells(reads.Find(catalog::PieceKind::Cells)->Read);
  status = ReadInto(node.ImageFile, node.ImageOffset, cells, "cells");
  if (status < 0) return ServiceFailure(status);

  const BlockLayout& layout = result.Image.Layout;
  // The span leaves out the header and colour table, so the composer is handed the pixel bytes
  // alone and the palette converted above stays as it is.
  const std::span<std::uint8_t> area =
      std::span<std::uint8_t>(result.Image.Block).subspan(layout.PixelOffset, layout.PixelBytes());
  codec::ComposeCells(area, map, cells, codec::CellPicture{bits.PixelFormat(), bits.CellMode(), node.Width, node.Height});
  return result;
}

// ReaderSlot 2 with a strip list: 15-bit colour words, strip after strip in list order,
// each strip row by row from its top, into a 24-bit picture.
OpenResult DecodeStrips(const TCatalogNode& node, const catalog::EntryReads& reads) {
  const TStripRec* strip = node.Params.Strips;
  const NodeFlags bits = node.Bits();
  if (!strip || bits.PixelFormat() != kPixelFormat15Bit) {
    return Failure(kHostUnsupported, "a strip picture needs a strip list and pixel format 3");
  }
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);
  std::vector<std::uint8_t> words(reads.Find(catalog::PieceKind::Pixels)->Read);
  status = ReadInto(node.ImageFile, node.ImageOffset, words, "pixels");
  if (status < 0) return ServiceFailure(status);

  const BlockLayout& layout = result.Image.Layout;
  const bool intel = bits.IntelOrder();
  std::size_t next = 0;  // byte position of the next colour word
  // The list ends at the record whose four fields are all 0. A strip with X 16 and no width or
  // height does not end it; it draws nothing and the next one follows.
  for (; strip->X | strip->Y | strip->Width | strip->Height; ++strip) {
    for (std::uint32_t r = 0; r < strip->Height; ++r) {
      // The position moves on for clipped pixels too, since continue still runs the increment. In
      // a picture 640 wide, a strip at X 638 of width 4 draws two pixels a row but uses up all
      // four words, which keeps later rows in step.
      for (std::uint32_t c = 0; c < strip->Width; ++c, next += 2) {
        // Running out of words is not an error: the picture is returned as a success, with the
        // pixels not reached left at 0. A single odd byte at the end is ignored.
        if (next + 2 > words.size()) return result;  // the stored words end here
        const std::uint32_t x = strip->X + c, y = strip->Y + r;
        if (x >= layout.Width || y >= layout.Rows) continue;
        StorePixel(result.Image.Row(y) + 3 * x, ExpandColour(ColourWord(words.data() + next, intel)));
      }
    }
  }
  return result;
}

// Takes over the block a reader handed out: checks it, copies it and frees it.
OpenResult TakeBlock(const TCatalogNode& node, HGLOBAL handle) {
  // Declared before the first check so that the block is freed on each way out, including an
  // exception while a message or the copy is being allocated.
  struct Release {
    HGLOBAL handle;
    ~Release() { GlobalFree(handle); }
  } release{handle};
  const std::optional<BlockLayout> layout = LayoutFor(node);
  if (!layout) return Failure(kHostBadBlock, "the reader gave a bitmap for a pixel format without a layout");
  const std::uint64_t size = GlobalSize(handle);
  // Only a block that is too small is refused. GlobalSize may report more than was asked for, and
  // the copy below takes just layout->Size bytes.
  if (size < layout->Size) {
    return Failure(kHostBadBlock, "the reader's block holds " + std::to_string(size) + " bytes, " +
                                      std::to_string(layout->Size) + " expected");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(handle));
  if (!bytes) return Failure(kHostBadBlock, "the reader's block cannot be locked");
  OpenResult result;
  result.Image.Layout = *layout;
  result.Image.Block.assign(bytes, bytes + layout->Size);
  GlobalUnlock(handle);
  const std::uint8_t* header = result.Image.Block.data();
  // The fields are read from the copy, so the lock is already given back: size at 0, width at 4,
  // height at 8 and bits per pixel at 14, the last only 16 bits wide.
  const std::uint32_t bit_count = Get16(header + 14);
  if (Get32(header) != kInfoHeaderSize || Get32(header + 4) != layout->Width || Get32(header + 8) != layout->Rows ||
      bit_count != layout->BitsPerPixel) {
    return Failure(kHostBadBlock, "the reader's block does not start with the entry's bitmap header");
  }
  return result;
}

OpenResult Open(const TPluginDescriptor& descriptor, const TCatalogNode& node) {
  if (node.IsFolder() || node.IsTerminator()) return Failure(kHostUnsupported, "not a picture entry");
  const NodeFlags bits = node.Bits();
  // This path needs no descriptor, and DecodeOnHost clears the service message itself.
  if (!bits.PluginDecoded()) return DecodeOnHost(node);
  const unsigned slot = bits.ReaderSlot();
  if (slot >= std::size(descriptor.Readers) || !descriptor.Readers[slot]) {
    return Failure(kHostUnsupported, "the module has no reader in slot " + std::to_string(slot));
  }
  // Clearing first ensures that a message found after a failure was left by this reader call and
  // not by an earlier one.
  ClearServiceMessage();
  const TReadRequest request{&node};
  HGLOBAL handle = nullptr;
  const Status status = descriptor.Readers[slot](&request, 0, &handle);
  // Positive values count as failures too. A status of 1 without a message gives "the reader
  // returned the unexpected status 1" and the code kHostBadBlock, while a negative status is
  // passed on unchanged.
  if (status != kStatusOk) {
    if (handle) GlobalFree(handle);  // a reader should leave the cell at 0; free what it left all the same
    std::string message = ServiceMessage();
    if (message.empty()) {
      message = status < 0 ? "the reader failed" : "the reader returned the unexpected status " + std::to_string(status);
    }
    return Failure(status < 0 ? status : kHostBadBlock, std::move(message));
  }
  if (!handle) return Failure(kHostBadBlock, "the reader succeeded but handed over no block");
  // From here TakeBlock owns the handle, so it must not be freed again in this function.
  return TakeBlock(node, handle);
}

}  // namespace

// Being noexcept, it has to turn exceptions into results here; one that escaped would end the
// process. Buffers sized from catalog data make bad_alloc the likely case, so it gets its own
// code.
OpenResult DecodeOnHost(const TCatalogNode& node) noexcept {
  try {
    ClearServiceMessage();
    const catalog::EntryReads reads = catalog::ReadsOf(node);
    switch (reads.Kind) {
      case catalog::EntryKind::HostUnpacked: return DecodeUnpacked(node, reads);
      case catalog::EntryKind::HostTiled: return DecodeTiled(node, reads);
      case catalog::EntryKind::HostStrips: return DecodeStrips(node, reads);
      case catalog::EntryKind::Direct:
      case catalog::EntryKind::Tiled:
      case catalog::EntryKind::Pitched:
        // These kinds are named apart so that the message can point to the plug-in's reader; None
        // falls through to the general message below.
        return Failure(kHostUnsupported, "the plug-in's reader opens this entry, not the host");
      case catalog::EntryKind::None: break;
    }
    return Failure(kHostUnsupported,
                   "the host decodes no entry of reader slot " + std::to_string(node.Bits().ReaderSlot()));
  } catch (const std::bad_alloc&) {
    return Failure(kStatusOutOfMemory, "out of memory");
  } catch (...) {
    return Failure(kHostUnsupported, "unexpected failure");
  }
}

// Covers what Open and TakeBlock throw on the plug-in path; DecodeOnHost has already caught its
// own.
OpenResult OpenEntry(const TPluginDescriptor& descriptor, const TCatalogNode& node) noexcept {
  try {
    return Open(descriptor, node);
  } catch (const std::bad_alloc&) {
    return Failure(kStatusOutOfMemory, "out of memory");
  } catch (...) {
    return Failure(kHostUnsupported, "unexpected failure");
  }
}

// Uses the same ReadsOf table that sizes the decoders' buffers, so the ranges agree with what they
// read. Unlike the two functions above, it lets exceptions out.
std::vector<StoredRange> StoredRanges(const TCatalogNode& node) {
  std::vector<StoredRange> ranges;
  const catalog::EntryReads reads = catalog::ReadsOf(node);
  for (const catalog::Piece& piece : reads.All()) {
    // Pieces without a file or with nothing to read are left out. File is kept as a bare pointer,
    // so a range must not outlive the string it points to.
    if (piece.File && piece.Read > 0)
      ranges.push_back({piece.File, piece.Offset, piece.Read, catalog::PieceName(piece.What).data()});
  }
  return ranges;
}

}  // namespace mirotel::host
