// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in plug-in module for the host's tests: the catalogue of fixture_game.h and one
// reader that goes through the host's services as a real reader does (host-string file
// names, the node as palette source, the header from the host). Compiled with the Shift-JIS
// execution character set, like the real module.
#include <cstring>

#include "abi/plugin_records.h"
#include "platform/global_memory.h"
#include "readers/host_string.h"
#include "tests/host/fixture_game.h"

namespace {

using namespace mirotel;

const THostServices* g_services = nullptr;

// Reader slot 0: an 8-bit picture stored as Width x Height bytes, top row first.
Status MIROTEL_STDCALL ReadRows(const TReadRequest* request, std::uint32_t, HGLOBAL* cell) {
  *cell = nullptr;
  const TCatalogNode& node = *request->Node;
  if (!g_services || node.Bits().PixelFormat() != 2) return -1;
  const std::uint32_t padded = (node.Width + 3u) & ~3u;
  const std::uint64_t size = 1064 + std::uint64_t{padded} * node.Height;
  HGLOBAL block = GlobalAlloc(0x42, size);
  if (!block) return -3;
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  auto fail = [&](Status status) {
    GlobalUnlock(block);
    GlobalFree(block);
    return status;
  };
  if (!bytes) {
    GlobalFree(block);
    return -3;
  }
  std::int32_t host_status = 0;
  THeaderArgs header{bytes, &node};
  Status status = g_services->MakeBitmapHeader(&header, nullptr, &host_status);
  if (status < 0) return fail(status);
  TPaletteArgs palette{bytes + 40, &node, 0};
  TPaletteOpts options{256, node.Bits().IntelOrder() ? 1u : 0u};
  status = g_services->ConvertPalette(&palette, &options, &host_status);
  if (status < 0) return fail(status);
  platform::HeapBuffer rows = platform::HeapBuffer::Obtain(std::uint64_t{node.Width} * node.Height);
  HostString name = HostString::Copy(node.ImageFile);
  if (!rows || !name.Text()) return fail(-3);
  TArgs_CGVwReadFile00 read{rows.data(), name.Text(), node.ImageOffset, static_cast<std::uint32_t>(rows.size())};
  status = g_services->CGVwReadFile(&read, nullptr, &host_status);
  if (status < 0) return fail(status);
  for (std::uint32_t y = 0; y < node.Height; ++y) {
    std::memcpy(bytes + 1064 + std::uint64_t{node.Height - 1 - y} * padded, rows.data() + std::uint64_t{y} * node.Width,
                node.Width);
  }
  GlobalUnlock(block);
  *cell = block;
  return 0;
}

Status MIROTEL_STDCALL NoReader(const TReadRequest*, std::uint32_t, HGLOBAL* cell) {
  *cell = nullptr;
  return -1;
}

constexpr TTiledParams kTiles = {fixture::kMapFile, 0, 4, 0, 0x200, 0, 0};
constexpr TStripRec kStrips[] = {{4, 0, 4, 2}, {0, 0, 4, 2}, {0, 0, 0, 0}};
constexpr TDirectParams kDirect = {0, 0, 0};

#ifdef FIXTURE_HOSTILE
// A module whose last entry's caption and file name would drive a terminal: escapes, a line
// end, a C1 control, a stray byte. The file is not in the fixture game.
constexpr char kExtraCaption[] = "ex\x1b]0;owned\x07\ntra\x9b";
constexpr char kExtraName[] = "ex\x1b[31m\nfile\x9b.bin";
#else
constexpr char kExtraCaption[] = "extra";
constexpr const char* kExtraName = fixture::kExtraFile;
#endif

constexpr TCatalogNode kThird[] = {
    {0x0040, 16, 8, 0, 0, nullptr, fixture::kBackFile, 0, fixture::kBackFile, 0x200, 128, nullptr, "背景"},
    {0x0040, 8, 4, 0, 0, nullptr, kExtraName, 0, kExtraName, 0x200, 32, nullptr, kExtraCaption},
    {},
};
constexpr TCatalogNode kSecond[] = {
    {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(kThird), "三"},
    {},
};
constexpr TCatalogNode kFirst[] = {
    {0x0040, 8, 4, 0, 0, nullptr, fixture::kPicFile, 0, fixture::kPicFile, 0x200, 40, nullptr, "plain"},
    {0x2241, 16, 8, 0, 0, nullptr, fixture::kMapFile, 0x10, fixture::kCellsFile, 0, 128, TNodeParams(&kTiles), "tiles"},
    {0x0062, 8, 2, 0, 0, nullptr, nullptr, 0, fixture::kStripsFile, 2, 32, TNodeParams(kStrips), "strips"},
    {0x0050, 8, 4, 2, 1, &kThird[0], fixture::kPicFile, 0, fixture::kPicFile, 0x200, 32, TNodeParams(&kDirect),
     "read/er?"},
    {},
};
constexpr TCatalogNode kTop[] = {
    {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(kFirst), "一"},
    {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(kSecond), "二"},
    {},
};
constexpr TCatalogNode kRoot[] = {
    {kFolderFlags, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, TNodeParams(kTop), "ソラミツ"},
    {},
};
constexpr TPluginAbout kAbout = {"ソラミツ", 0x0101, "1998/12/20", "test"};
constexpr TPluginDescriptor kDescriptor = {kDescriptorMagic, &kAbout, kRoot, "", {ReadRows, NoReader, NoReader}};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) mirotel::Status MIROTEL_STDCALL CGVwIdvInitialize(
    const mirotel::THostContext* host, const std::uint32_t* mode, const mirotel::TPluginDescriptor** descriptor) {
  if (*mode != 2) g_services = host->Services;
  *descriptor = &kDescriptor;
  return 0;
}
__attribute__((visibility("default"))) mirotel::Status MIROTEL_STDCALL CGVwIdvTerminate(const void*, const void*,
                                                                                       const void*) {
  return 0;
}
}
