// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the three readers with fuzzed game-file bytes and a fuzzed entry, handed the
// scripted host's service table, with host failures and failed allocations mixed in. Stops on a status a
// reader may not give, a handle cell left set on failure, or anything left allocated.
//
// Input: a 42-byte head describing the entry and the failures, then the game file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/global_memory.h"
#include "platform/heap.h"
#include "readers/readers.h"
#include "testkit/scripted_host.h"

namespace {

using namespace mirotel;

class Head {
 public:
  Head(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i, ++at_)
      if (at_ < size_) value = static_cast<T>(value | static_cast<T>(data_[at_]) << (8 * i));
    return value;
  }
  std::size_t Used() const { return at_ < size_ ? at_ : size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::size_t kHeadBytes = 42;
// Stored sizes reach at most this far past the end of the game file: far enough for every
// read that runs past it, while what lies beyond is zeros that only take longer to decode.
constexpr std::uint32_t kPastTheEnd = 512;
// Sides up to 128 pixels: every layout, cell grid and row placement case occurs well below.
constexpr std::uint16_t kMaxSide = 128;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Head head(data, size);
  const std::uint32_t stored_limit =
      static_cast<std::uint32_t>(size > kHeadBytes ? size - kHeadBytes : 0) + kPastTheEnd + 1;
  const unsigned reader = head.Take<std::uint8_t>() % 3;
  const std::uint16_t flags = head.Take<std::uint16_t>();
  const auto width = static_cast<std::uint16_t>(head.Take<std::uint16_t>() % (kMaxSide + 1));
  const auto height = static_cast<std::uint16_t>(head.Take<std::uint16_t>() % (kMaxSide + 1));
  const auto pitch = static_cast<std::uint16_t>(head.Take<std::uint16_t>() % (4 * kMaxSide + 1));
  const std::uint32_t palette_offset = head.Take<std::uint16_t>();
  const std::uint32_t image_offset = head.Take<std::uint16_t>();
  const std::uint32_t map_offset = head.Take<std::uint16_t>();
  const std::uint32_t palette_size = head.Take<std::uint32_t>() % stored_limit;
  const std::uint32_t image_size = head.Take<std::uint32_t>() % stored_limit;
  const std::uint32_t map_size = head.Take<std::uint32_t>() % stored_limit;
  const std::uint32_t palette_skip = head.Take<std::uint32_t>();
  const std::uint32_t image_skip = head.Take<std::uint32_t>();
  const std::uint32_t map_skip = head.Take<std::uint32_t>();
  const unsigned fail_call = head.Take<std::uint8_t>() % 8;         // 6, 7: none
  const unsigned fail_allocation = head.Take<std::uint8_t>() % 16;  // beyond the last: none
  const std::uint8_t options = head.Take<std::uint8_t>();
  const Status host_failure = -1 - static_cast<Status>(options >> 2);

  testkit::ScriptedHost host;
  if (size >= kHeadBytes) Check(head.Used() == kHeadBytes);
  host.AddFile("game", std::vector<std::uint8_t>(data + head.Used(), data + size));
  host.AllowShortReads(options & 1);
  if (fail_call >= 1 && fail_call <= 5) host.FailCall(fail_call, host_failure);

  const TDirectParams direct{palette_size, palette_skip, image_skip};
  const TTiledParams tiled{"game", map_offset, map_size, map_skip, palette_size, palette_skip, image_skip};
  TCatalogNode node{};
  node.Flags = flags;
  node.Width = width;
  node.Height = height;
  node.Pitch = pitch;
  node.PaletteFile = "game";
  node.PaletteOffset = palette_offset;
  node.ImageFile = "game";
  node.ImageOffset = image_offset;
  node.ImageSize = image_size;
  node.Params = reader == 1 ? TNodeParams(&tiled) : TNodeParams(&direct);
  node.Caption = "fuzz";

  static constexpr decltype(&readers::ReadDirect) kReaders[3] = {&readers::ReadDirect, &readers::ReadTiled,
                                                                  &readers::ReadPitched};
  const platform::LiveCounts before = platform::Live();
  platform::FailAllocationAt(fail_allocation);
  platform::FailLockAt(options & 2 ? 1 : 0);
  const TReadRequest request{&node};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{1});
  const Status status = kReaders[reader](&host.Services(), &request, &cell);
  platform::FailAllocationAt(0);
  platform::FailLockAt(0);

  Check(status == 0 || status == kStatusNoFormat || status == kStatusPackedPalette || status == kStatusOutOfMemory ||
        status == host_failure || status == testkit::ScriptedHost::kNoSuchFile ||
        status == testkit::ScriptedHost::kShortFile);
  Check(status != kStatusPackedPalette || reader == 0 || host_failure == kStatusPackedPalette);
  if (status != 0) {
    Check(cell == nullptr);
  } else {
    Check(cell != nullptr);
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(cell));
    Check(block != nullptr && GlobalSize(cell) >= 40);
    const std::vector<std::uint8_t> header = testkit::BitmapHeader(node.Bits().PixelFormat(), width, height);
    Check(std::memcmp(block, header.data(), 40) == 0);
    Check(GlobalUnlock(cell) == 0);  // handed over unlocked
    GlobalFree(cell);
  }
  Check(platform::Live().Blocks == before.Blocks && platform::Live().Buffers == before.Buffers);
  return 0;
}
