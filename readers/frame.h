// SPDX-License-Identifier: GPL-3.0-or-later
// What every reader call shares: the handle cell, the bitmap block and its hand-over or
// discard, the per-call copies of file names, the host services with their status passing,
// and working buffers that are obtained once and released on every path by their owners.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "abi/catalog_records.h"
#include "abi/plugin_records.h"
#include "catalog/reads.h"
#include "platform/heap.h"
#include "readers/bitmap_block.h"
#include "readers/host_string.h"

namespace mirotel::readers {

// For the host-call helpers: pass the failing service's own status on.
inline constexpr Status kHostsOwnStatus = 0;

// The palette handed to ConvertPalette as a buffer always holds at least 256 colour words,
// zeros behind whatever the stored or decoded palette gives (catalog/reads.h sizes the buffers).
using catalog::kPaletteWords;

// One reader call. Declared first in the reader, so everything it owns is released when the
// reader returns: the block is discarded unless Succeed handed it over, the name copies freed.
class Frame {
 public:
  // File names the frame copies for the host, one per ReadFile: as many as the pieces an entry
  // reads at most. Each reader states how many reads it makes and checks it against this.
  static constexpr std::size_t kNameCopies = catalog::kMostPieces;

  // Writes 0 into the handle cell. `services` is the host's table, nil when there is none yet.
  Frame(HGLOBAL* handle_cell, const THostServices* services) noexcept : cell_(handle_cell), services_(services) {
    *cell_ = nullptr;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Whether the host's service table is there.
  bool HostReady() const noexcept { return services_ != nullptr; }

  // Allocates and locks the zero-filled block; -3 as BlockOwner::Allocate says.
  Status AllocateBlock(std::uint64_t size) noexcept { return block_.Allocate(size); }
  std::span<std::uint8_t> Block() const noexcept { return block_.Bytes(); }
  std::uint8_t* ColourTable() const noexcept { return block_.Bytes().data() + kColourTableOffset; }

  // A zero-filled working buffer. Empty, that is not obtained, when the size is 0 or beyond
  // kLargestSize (nothing is then allocated) or memory is short.
  static platform::HeapBuffer Obtain(std::uint64_t size) noexcept;

  // CGVwReadFile { buffer, copy of `file`, offset, size }, no option record. The name copy lives
  // until the reader returns; -3 when it cannot be made. A negative host status is passed on,
  // or replaced by `on_failure` unless that is kHostsOwnStatus.
  Status ReadFile(std::uint8_t* buffer, const char* file, std::uint32_t offset, std::uint32_t size,
                  Status on_failure = kHostsOwnStatus) noexcept;

  // The step every piece takes: obtains a buffer (not obtained when `size` is 0), reads the
  // `size` stored bytes of `file` at `offset` into it, and decodes them by `code` into a buffer
  // of `capacity` bytes, the stored bytes released before this returns.
  //   Stored:    the stored bytes are the piece, in a buffer of max(size, capacity) bytes.
  //   Lzss:      unpacked dropping `parameter` decoded bytes (the skip); values beyond
  //              0x7FFFFFFF mean no skip, the decoder's count being signed.
  //   RunLength: rows of `parameter` bytes (the picture's width).
  // Whatever a stream yields beyond the buffer is dropped. A failed read gives `on_failure`
  // (the host's own status with kHostsOwnStatus); a buffer not obtained, -3.
  Status ReadPiece(platform::HeapBuffer& out, const char* file, std::uint32_t offset, std::uint32_t size,
                   catalog::Coding code, std::uint32_t parameter, std::uint64_t capacity,
                   Status on_failure = kHostsOwnStatus) noexcept;
  // ReadPiece of the entry's own pixels or cells: ImageSize bytes of ImageFile at ImageOffset.
  Status ReadImage(platform::HeapBuffer& out, const TCatalogNode& node, catalog::Coding code, std::uint32_t parameter,
                   std::uint64_t capacity) noexcept {
    return ReadPiece(out, node.ImageFile, node.ImageOffset, node.ImageSize, code, parameter, capacity);
  }

  // The colour table of the tiled and pitched readers: the palette read (ReadPiece, LZSS where
  // `packed`) into a buffer of `buffer` bytes (ReaderBuffers::Palette), with the host's own
  // status on a failed read, then 256 colours converted from that buffer into the block. The palette
  // is released before this returns, whatever the host answers. `skip` counts only where
  // `packed`; callers read the field only then.
  Status ColourTableFromPalette(const char* file, std::uint32_t offset, std::uint32_t size, bool packed,
                                std::uint32_t skip, std::uint64_t buffer, bool intel_order) noexcept;

  // ColourTableFromPalette of the entry's palette as its Flags and its record (TTiledParams or
  // TDirectParams) state it.
  template <typename Params>
  Status EntryColourTable(const TCatalogNode& node, const Params& params, std::uint64_t buffer) noexcept {
    const NodeFlags flags = node.Bits();
    const bool packed = flags.PalettePacked();
    return ColourTableFromPalette(node.PaletteFile, node.PaletteOffset, params.PaletteSize, packed,
                                  packed ? params.PaletteSkip : 0, buffer, flags.IntelOrder());
  }

  // ConvertPalette { dest, source, source_is_buffer } with { count, intel_order }.
  Status ConvertPalette(std::uint8_t* dest, const void* source, bool source_is_buffer, std::uint32_t count,
                        bool intel_order) noexcept;

  // MakeBitmapHeader { block start, node }, no option record.
  Status MakeHeader(const TCatalogNode& node) noexcept;

  // Unlocks the block, puts its handle into the cell and returns 0.
  Status Succeed() noexcept;

 private:
  HGLOBAL* cell_;
  const THostServices* services_;
  BlockOwner block_;
  std::array<HostString, kNameCopies> names_{};  // one per read
  std::size_t name_count_ = 0;
  std::int32_t host_status_ = 0;       // the host's HostStatus cell, never read
};

// One reader call: a frame of its own, declared first, around `read`
// (Status(Frame&, const TCatalogNode&, NodeFlags)), which runs only where the host's table is there.
template <typename Read>
Status InFrame(const THostServices* services, const TReadRequest* request, HGLOBAL* handle_cell, Read read) noexcept {
  Frame frame(handle_cell, services);
  if (!frame.HostReady()) return kStatusNoHost;
  const TCatalogNode& node = *request->Node;
  return read(frame, node, node.Bits());
}

}  // namespace mirotel::readers
