// SPDX-License-Identifier: GPL-3.0-or-later
// The three readers on pictures of the game's sizes, handed the scripted host's service table
// (its file reads are memory copies, so the time is the readers' and the decoders').
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/global_memory.h"
#include "readers/readers.h"
#include "testkit/lzss_stream.h"
#include "testkit/scripted_host.h"

namespace {

using namespace mirotel;

std::vector<std::uint8_t> Picture(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % width / 4 * 5 + i / width);
  return pixels;
}

using Reader = decltype(&readers::ReadDirect);

void Read(benchmark::State& state, Reader reader, const testkit::ScriptedHost& host, const TCatalogNode& node) {
  const TReadRequest request{&node};
  for (auto _ : state) {
    HGLOBAL cell = nullptr;
    if (reader(&host.Services(), &request, &cell) != 0) state.SkipWithError("reader failed");
    GlobalFree(cell);
  }
}

// 320 x 224, LZSS-packed behind 0xA0C decoded bytes, palette converted from the file.
void DirectLzss(benchmark::State& state) {
  testkit::LzssWriter writer;
  writer.Bytes(std::vector<std::uint8_t>(0xA0C, 0x33));
  writer.Bytes(Picture(320, 224));
  testkit::ScriptedHost host;
  host.AddFile("load00.chr", writer.stream());
  host.AddFile("pal", std::vector<std::uint8_t>(512, 0x21));
  static const TDirectParams params{0, 0, 0xA0C};
  const TCatalogNode node{.Flags = 0x8050, .Width = 320, .Height = 224, .PaletteFile = "pal", .ImageFile = "load00.chr",
                          .ImageSize = static_cast<std::uint32_t>(writer.size()), .Params = &params};
  Read(state, &readers::ReadDirect, host, node);
}
BENCHMARK(DirectLzss);

// 320 x 224 in 8x8 cells, map and palette unpacked.
void Tiled8x8(benchmark::State& state) {
  std::vector<std::uint8_t> map;
  for (unsigned i = 0; i < 40 * 28; ++i) map.insert(map.end(), {static_cast<std::uint8_t>(i >> 7), static_cast<std::uint8_t>(i << 1)});
  const std::vector<std::uint8_t> cells = testkit::PackRuns(Picture(320, 224));
  testkit::ScriptedHost host;
  host.AddFile("map", map);
  host.AddFile("cells", cells);
  host.AddFile("pal", std::vector<std::uint8_t>(512, 0x21));
  static const TTiledParams params{"map", 0, 2240, 0, 512, 0, 0};
  const TCatalogNode node{.Flags = 0x0251, .Width = 320, .Height = 224, .PaletteFile = "pal", .ImageFile = "cells",
                          .ImageSize = static_cast<std::uint32_t>(cells.size()), .Params = &params};
  Read(state, &readers::ReadTiled, host, node);
}
BENCHMARK(Tiled8x8);

// 294 x 392 rows 512 bytes apart, palette and pixels from one stream.
void Pitched(benchmark::State& state) {
  testkit::LzssWriter writer;
  writer.Bytes(std::vector<std::uint8_t>(0x14, 0));
  writer.Bytes(std::vector<std::uint8_t>(512, 0x42), false);
  writer.Bytes(std::vector<std::uint8_t>(12, 0));
  writer.Bytes(Picture(512, 392));
  testkit::ScriptedHost host;
  host.AddFile("dtexbin", writer.stream());
  static const TDirectParams params{0x254, 0x14, 0x220};
  const TCatalogNode node{.Flags = 0x9152, .Width = 294, .Height = 392, .Pitch = 512, .PaletteFile = "dtexbin",
                          .ImageFile = "dtexbin", .ImageSize = static_cast<std::uint32_t>(writer.size()),
                          .Params = &params};
  Read(state, &readers::ReadPitched, host, node);
}
BENCHMARK(Pitched);

}  // namespace
