#include "host/open_entry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/cells.h"
#include "host/services.h"
#include "platform/global_memory.h"

namespace mirotel::host {

namespace {

constexpr std::uint32_t kTableBytes = 256 * 2;  // 256 colour words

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
    SetServiceMessage("pixel format " + std::to_string(node.Bits().PixelFormat()) + " has no bitmap layout");
    return kHostNoLayout;
  }
  picture.Layout = *layout;
  picture.Block.assign(layout->BlockSize, 0);
  THeaderArgs header{picture.Block.data(), &node};
  std::int32_t cell = 0;
  return MakeBitmapHeader(&header, nullptr, &cell);
}

Status ReadInto(const char* file, std::uint64_t offset, std::vector<std::uint8_t>& buffer, const char* what) {
  if (!file) {
    SetServiceMessage(std::string("the entry names no file for its ") + what);
    return kHostBadArguments;
  }
  return ReadGameFile(file, offset, buffer);
}

Status ConvertBuffer(Picture& picture, const std::uint8_t* words, std::uint32_t count, bool intel_order) {
  TPaletteArgs args{picture.Block.data() + kInfoHeaderSize, words, 1};
  TPaletteOpts options{count, intel_order ? 1u : 0u};
  std::int32_t cell = 0;
  return ConvertPalette(&args, &options, &cell);
}

// ReaderSlot 0: a palette of colour words, then Height rows of Width bytes, top row first.
// Where more rows are stored than the picture has, the top ones are taken; pixels that the
// stored bytes do not reach stay 0.
OpenResult DecodeUnpacked(const TCatalogNode& node) {
  const NodeFlags bits = node.Bits();
  if (bits.PixelFormat() != 1 && bits.PixelFormat() != 2) {
    return Failure(kHostUnsupported, "an unpacked picture of pixel format " + std::to_string(bits.PixelFormat()) +
                                         " is not supported");
  }
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);
  if (node.PaletteFile) {
    TPaletteArgs args{result.Image.Block.data() + kInfoHeaderSize, &node, 0};
    TPaletteOpts options{bits.PixelFormat() == 1 ? 128u : 256u, bits.IntelOrder() ? 1u : 0u};
    std::int32_t cell = 0;
    status = ConvertPalette(&args, &options, &cell);
    if (status < 0) return ServiceFailure(status);
  }
  const std::uint64_t width = node.Width;
  std::vector<std::uint8_t> pixels(std::min<std::uint64_t>(node.ImageSize, width * node.Height));
  status = ReadInto(node.ImageFile, node.ImageOffset, pixels, "pixels");
  if (status < 0) return ServiceFailure(status);
  const BlockLayout& layout = result.Image.Layout;
  for (std::uint64_t y = 0; width != 0 && y * width < pixels.size(); ++y) {
    const std::uint64_t take = std::min<std::uint64_t>(width, pixels.size() - y * width);
    std::uint8_t* row = result.Image.Block.data() + layout.PixelOffset + (layout.Height - 1 - y) * layout.RowStride;
    std::memcpy(row, pixels.data() + y * width, take);
  }
  return result;
}

// ReaderSlot 1: cells and map stored unpacked, composed by the cell map; the palette is
// PaletteSize bytes of colour words.
OpenResult DecodeTiled(const TCatalogNode& node) {
  const TTiledParams* params = node.Params.Tiled;
  if (!params) return Failure(kHostUnsupported, "a tiled picture without its parameter record");
  const NodeFlags bits = node.Bits();
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);

  if (node.PaletteFile && params->PaletteSize > 0) {
    // Colour words beyond PaletteSize (up to 256) stay 0; words beyond 256 are not read.
    std::vector<std::uint8_t> palette(std::min(params->PaletteSize, kTableBytes));
    status = ReadInto(node.PaletteFile, node.PaletteOffset, palette, "palette");
    if (status < 0) return ServiceFailure(status);
    palette.resize(kTableBytes, 0);
    status = ConvertBuffer(result.Image, palette.data(), 256, bits.IntelOrder());
    if (status < 0) return ServiceFailure(status);
  }

  std::vector<std::uint8_t> map(params->MapSize);
  status = ReadInto(params->MapFile, params->MapOffset, map, "cell map");
  if (status < 0) return ServiceFailure(status);
  std::vector<std::uint8_t> cells(node.ImageSize);
  status = ReadInto(node.ImageFile, node.ImageOffset, cells, "cells");
  if (status < 0) return ServiceFailure(status);

  const BlockLayout& layout = result.Image.Layout;
  const std::span<std::uint8_t> area(result.Image.Block.data() + layout.PixelOffset,
                                     result.Image.Block.size() - layout.PixelOffset);
  codec::ComposeCells(area, map, cells, codec::CellPicture{bits.PixelFormat(), bits.CellMode(), node.Width, node.Height});
  return result;
}

// ReaderSlot 2 with a strip list: 15-bit colour words, strip after strip in list order,
// each strip row by row from its top, into a 24-bit picture.
OpenResult DecodeStrips(const TCatalogNode& node) {
  const TStripRec* strip = node.Params.Strips;
  const NodeFlags bits = node.Bits();
  if (!strip || bits.PixelFormat() != 3) {
    return Failure(kHostUnsupported, "a strip picture needs a strip list and pixel format 3");
  }
  OpenResult result;
  Status status = NewBlock(node, result.Image);
  if (status < 0) return ServiceFailure(status);
  std::vector<std::uint8_t> words(node.ImageSize);
  status = ReadInto(node.ImageFile, node.ImageOffset, words, "pixels");
  if (status < 0) return ServiceFailure(status);

  const BlockLayout& layout = result.Image.Layout;
  const bool intel = bits.IntelOrder();
  std::size_t next = 0;  // byte position of the next colour word
  for (; strip->X | strip->Y | strip->Width | strip->Height; ++strip) {
    for (std::uint32_t r = 0; r < strip->Height; ++r) {
      for (std::uint32_t c = 0; c < strip->Width; ++c, next += 2) {
        if (next + 2 > words.size()) return result;  // the stored words end here
        const std::uint32_t x = strip->X + c, y = strip->Y + r;
        if (x >= layout.Width || y >= layout.Height) continue;
        const Bgr colour = ExpandColour(ColourWord(words.data() + next, intel));
        std::uint8_t* p = result.Image.Block.data() + layout.PixelOffset +
                          std::uint64_t{layout.Height - 1 - y} * layout.RowStride + 3 * x;
        p[0] = colour.Blue;
        p[1] = colour.Green;
        p[2] = colour.Red;
      }
    }
  }
  return result;
}

std::uint32_t ReadInt32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (std::uint32_t{p[3]} << 24);
}

// Takes over the block a reader handed out: checks it, copies it and frees it.
OpenResult TakeBlock(const TCatalogNode& node, HGLOBAL handle) {
  struct Release {
    HGLOBAL handle;
    ~Release() { GlobalFree(handle); }
  } release{handle};
  const std::optional<BlockLayout> layout = LayoutFor(node);
  if (!layout) return Failure(kHostBadBlock, "the reader gave a bitmap for a pixel format without a layout");
  const std::uint64_t size = GlobalSize(handle);
  if (size < layout->BlockSize) {
    return Failure(kHostBadBlock, "the reader's block holds " + std::to_string(size) + " bytes, " +
                                      std::to_string(layout->BlockSize) + " expected");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(handle));
  if (!bytes) return Failure(kHostBadBlock, "the reader's block cannot be locked");
  OpenResult result;
  result.Image.Layout = *layout;
  result.Image.Block.assign(bytes, bytes + layout->BlockSize);
  GlobalUnlock(handle);
  const std::uint8_t* header = result.Image.Block.data();
  const std::uint16_t bit_count = static_cast<std::uint16_t>(header[14] | (header[15] << 8));
  if (ReadInt32(header) != kInfoHeaderSize || ReadInt32(header + 4) != layout->Width ||
      ReadInt32(header + 8) != layout->Height || bit_count != layout->BitCount) {
    return Failure(kHostBadBlock, "the reader's block does not start with the entry's bitmap header");
  }
  return result;
}

OpenResult Open(const TPluginDescriptor& descriptor, const TCatalogNode& node) {
  if (node.IsFolder() || node.IsTerminator()) return Failure(kHostUnsupported, "not a picture entry");
  const NodeFlags bits = node.Bits();
  if (!bits.PluginDecoded()) return DecodeOnHost(node);
  const unsigned slot = bits.ReaderSlot();
  if (slot >= std::size(descriptor.Readers) || !descriptor.Readers[slot]) {
    return Failure(kHostUnsupported, "the module has no reader in slot " + std::to_string(slot));
  }
  ClearServiceMessage();
  const TReadRequest request{&node};
  HGLOBAL handle = nullptr;
  const Status status = descriptor.Readers[slot](&request, 0, &handle);
  if (status != kStatusOk) {
    if (handle) GlobalFree(handle);  // a reader should leave the cell at 0; free what it left all the same
    std::string message = ServiceMessage();
    if (message.empty()) {
      message = status < 0 ? "the reader failed" : "the reader returned the unexpected status " + std::to_string(status);
    }
    return Failure(status < 0 ? status : kHostBadBlock, std::move(message));
  }
  if (!handle) return Failure(kHostBadBlock, "the reader succeeded but handed over no block");
  return TakeBlock(node, handle);
}

}  // namespace

OpenResult DecodeOnHost(const TCatalogNode& node) noexcept {
  try {
    ClearServiceMessage();
    switch (node.Bits().ReaderSlot()) {
      case 0: return DecodeUnpacked(node);
      case 1: return DecodeTiled(node);
      case 2: return DecodeStrips(node);
      default:
        return Failure(kHostUnsupported,
                       "the host decodes no entry of reader slot " + std::to_string(node.Bits().ReaderSlot()));
    }
  } catch (const std::bad_alloc&) {
    return Failure(kStatusOutOfMemory, "out of memory");
  } catch (...) {
    return Failure(kHostUnsupported, "unexpected failure");
  }
}

OpenResult OpenEntry(const TPluginDescriptor& descriptor, const TCatalogNode& node) noexcept {
  try {
    return Open(descriptor, node);
  } catch (const std::bad_alloc&) {
    return Failure(kStatusOutOfMemory, "out of memory");
  } catch (...) {
    return Failure(kHostUnsupported, "unexpected failure");
  }
}

std::vector<StoredRange> StoredRanges(const TCatalogNode& node) {
  std::vector<StoredRange> ranges;
  if (node.IsFolder() || node.IsTerminator()) return ranges;
  const NodeFlags bits = node.Bits();
  const unsigned format = bits.PixelFormat();
  const std::uint64_t table_words = format == 0 ? 16 : format == 1 ? 128 : 256;
  auto add = [&](const char* file, std::uint64_t offset, std::uint64_t size, const char* what) {
    if (file && size > 0) ranges.push_back({file, offset, size, what});
  };
  const unsigned slot = bits.ReaderSlot();
  if (bits.PluginDecoded()) {
    const TDirectParams* direct = slot == 1 ? nullptr : node.Params.Direct;
    const TTiledParams* tiled = slot == 1 ? node.Params.Tiled : nullptr;
    if (slot == 0 && format <= 2) {
      if (bits.PalettePacked()) {
        if (direct) add(node.PaletteFile, node.PaletteOffset, direct->PaletteSize, "palette");
      } else {
        add(node.PaletteFile, node.PaletteOffset, 2 * table_words, "palette");
      }
    } else if (slot == 1 && tiled) {
      add(node.PaletteFile, node.PaletteOffset, tiled->PaletteSize, "palette");
      add(tiled->MapFile, tiled->MapOffset, tiled->MapSize, "map");
    } else if (slot == 2 && direct && format <= 2) {
      add(node.PaletteFile, node.PaletteOffset, direct->PaletteSize, "palette");
    }
    add(node.ImageFile, node.ImageOffset, node.ImageSize, slot == 1 ? "cells" : "pixels");
    return ranges;
  }
  switch (slot) {
    case 0:
      add(node.PaletteFile, node.PaletteOffset, 2 * table_words, "palette");
      add(node.ImageFile, node.ImageOffset, std::min<std::uint64_t>(node.ImageSize, std::uint64_t{node.Width} * node.Height),
          "pixels");
      break;
    case 1:
      if (node.Params.Tiled) {
        add(node.PaletteFile, node.PaletteOffset, std::min(node.Params.Tiled->PaletteSize, kTableBytes), "palette");
        add(node.Params.Tiled->MapFile, node.Params.Tiled->MapOffset, node.Params.Tiled->MapSize, "map");
      }
      add(node.ImageFile, node.ImageOffset, node.ImageSize, "cells");
      break;
    case 2:
      add(node.ImageFile, node.ImageOffset, node.ImageSize, "pixels");
      break;
    default:
      break;
  }
  return ranges;
}

}  // namespace mirotel::host
