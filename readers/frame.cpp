#include "readers/frame.h"

#include <algorithm>
#include <string_view>

#include "codec/lzss.h"

namespace mirotel::readers {

platform::HeapBuffer Frame::Obtain(std::uint64_t size) noexcept {
  if (size == 0 || size > kLargestSize) return {};
  return platform::HeapBuffer::Obtain(size);
}

Status Frame::ReadFile(std::uint8_t* buffer, const char* file, std::uint32_t offset, std::uint32_t size,
                       Status on_failure) noexcept {
  if (name_count_ == names_.size()) return kStatusOutOfMemory;
  HostString& name = names_[name_count_];
  name = HostString::Copy(file ? std::string_view(file) : std::string_view());
  if (!name.Text()) return kStatusOutOfMemory;
  ++name_count_;
  TArgs_CGVwReadFile00 args{buffer, name.Text(), offset, size};
  const Status status = services_->CGVwReadFile(&args, nullptr, &host_status_);
  if (status >= 0) return kStatusOk;
  return on_failure == kHostsOwnStatus ? status : on_failure;
}

Status Frame::ReadStored(platform::HeapBuffer& out, const char* file, std::uint32_t offset, std::uint32_t size,
                         std::uint64_t at_least, Status on_failure) noexcept {
  out = size ? Obtain(std::max<std::uint64_t>(size, at_least)) : platform::HeapBuffer();
  if (!out) return kStatusOutOfMemory;
  return ReadFile(out.data(), file, offset, size, on_failure);
}

Status Frame::Unpack(platform::HeapBuffer& out, std::span<const std::uint8_t> packed, std::uint64_t capacity,
                     std::uint32_t skip) noexcept {
  out = Obtain(capacity);
  if (!out) return kStatusOutOfMemory;
  codec::LzssExpand(out.span(), packed, static_cast<std::int32_t>(skip));
  return kStatusOk;
}

Status Frame::LoadPalette(platform::HeapBuffer& palette, const char* file, std::uint32_t offset,
                          std::uint32_t size, bool packed, std::uint32_t skip, std::uint64_t buffer,
                          Status on_read_failure) noexcept {
  platform::HeapBuffer stored;
  if (Status status = ReadStored(stored, file, offset, size, packed ? 0 : buffer, on_read_failure);
      status < 0)
    return status;
  if (!packed) {
    palette = std::move(stored);
    return kStatusOk;
  }
  return Unpack(palette, stored.span().first(size), buffer, skip);
}

Status Frame::ColourTableFromPalette(const char* file, std::uint32_t offset, std::uint32_t size, bool packed,
                                     std::uint32_t skip, std::uint64_t buffer, bool intel_order) noexcept {
  platform::HeapBuffer palette;
  if (Status status = LoadPalette(palette, file, offset, size, packed, skip, buffer, kHostsOwnStatus); status < 0)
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

Status Frame::Succeed() noexcept {
  *cell_ = block_.HandOver();
  return kStatusOk;
}

}  // namespace mirotel::readers
