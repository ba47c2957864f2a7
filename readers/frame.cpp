// SPDX-License-Identifier: GPL-3.0-or-later
#include "readers/frame.h"

#include <algorithm>
#include <string_view>

#include "codec/lzss.h"
#include "codec/run_length.h"

namespace mirotel::readers {

// Carries one reader call's dealings with the host: file pieces are read into working buffers and
// decoded, while the host converts palettes and writes the bitmap header. ReadPiece builds on
// ReadFile, and ColourTableFromPalette chains ReadPiece with ConvertPalette. The block has to be
// allocated before the header or colour table is written, as both go straight into it. The
// caller's cell stays null until Succeed.
platform::HeapBuffer Frame::Obtain(std::uint64_t size) noexcept {
  if (size == 0 || size > kLargestSize) return {};
  return platform::HeapBuffer::Obtain(size);
}

Status Frame::ReadFile(std::uint8_t* buffer, const char* file, std::uint32_t offset, std::uint32_t size,
                       Status on_failure) noexcept {
  // Name slots are not reused within a call, so a read beyond the last slot fails before the host
  // is asked.
  if (name_count_ == names_.size()) return kStatusOutOfMemory;
  HostString& name = names_[name_count_];
  name = HostString::Copy(file ? std::string_view(file) : std::string_view());
  if (!name.Text()) return kStatusOutOfMemory;
  // Counted only once the copy exists; a failed copy leaves its slot free.
  ++name_count_;
  TArgs_CGVwReadFile00 args{buffer, name.Text(), offset, size};
  const Status status = services_->CGVwReadFile(&args, nullptr, &host_status_);
  if (status >= 0) return kStatusOk;
  // kHostsOwnStatus is 0, which no failure can be, so it can serve as the marker for passing the
  // status on.
  return on_failure == kHostsOwnStatus ? status : on_failure;
}

Status Frame::ReadPiece(platform::HeapBuffer& out, const char* file, std::uint32_t offset, std::uint32_t size,
                        catalog::Coding code, std::uint32_t parameter, std::uint64_t capacity,
                        Status on_failure) noexcept {
  const bool stored_is_piece = code == catalog::Coding::Stored;
  // A stored piece of 300 bytes with capacity 512 gets 512 bytes, the last 212 still zero. Size 0
  // gives no buffer and so -3, whatever the capacity.
  platform::HeapBuffer stored = size ? Obtain(stored_is_piece ? std::max<std::uint64_t>(size, capacity) : size)
                                     : platform::HeapBuffer();
  if (!stored) return kStatusOutOfMemory;
  if (Status status = ReadFile(stored.data(), file, offset, size, on_failure); status < 0) return status;
  if (stored_is_piece) {
    out = std::move(stored);
    return kStatusOk;
  }
  out = Obtain(capacity);
  if (!out) return kStatusOutOfMemory;
  const std::span<const std::uint8_t> packed = stored.span().first(size);
  switch (code) {
    case catalog::Coding::Lzss: codec::LzssExpand(out.span(), packed, static_cast<std::int32_t>(parameter)); break;
    case catalog::Coding::RunLength:
      codec::RunLengthExpand(out.span(), packed, static_cast<std::uint16_t>(parameter));
      break;
    case catalog::Coding::Stored: break;
  }
  // A stream that ends early still gives 0; bytes the decoder did not write stay zero from Obtain.
  return kStatusOk;
}

// Converts 256 colours whatever the palette's stored size, so the block needs a 1024-byte colour
// table, as the 8-bit layouts have; a 4-bit table holds only 64 bytes.
Status Frame::ColourTableFromPalette(const char* file, std::uint32_t offset, std::uint32_t size, bool packed,
                                     std::uint32_t skip, std::uint64_t buffer, bool intel_order) noexcept {
  platform::HeapBuffer palette;
  if (Status status = ReadPiece(palette, file, offset, size, packed ? catalog::Coding::Lzss : catalog::Coding::Stored,
                                skip, buffer);
      status < 0)
    return status;
  return ConvertPalette(ColourTable(), palette.data(), true, kPaletteWords, intel_order);
}

Status Frame::ConvertPalette(std::uint8_t* dest, const void* source, bool source_is_buffer, std::uint32_t count,
                             bool intel_order) noexcept {
  TPaletteArgs args{dest, source, source_is_buffer ? 1u : 0u};
  TPaletteOpts options{count, intel_order ? 1u : 0u};
  const Status status = services_->ConvertPalette(&args, &options, &host_status_);
  return status < 0 ? status : kStatusOk;
}

Status Frame::MakeHeader(const TCatalogNode& node) noexcept {
  THeaderArgs args{block_.Bytes().data(), &node};
  const Status status = services_->MakeBitmapHeader(&args, nullptr, &host_status_);
  return status < 0 ? status : kStatusOk;
}

// Comes last: the block is unlocked and the frame's view of it empty afterwards, so its destructor
// has nothing to free.
Status Frame::Succeed() noexcept {
  *cell_ = block_.HandOver();
  return kStatusOk;
}

}  // namespace mirotel::readers
