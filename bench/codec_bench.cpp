// SPDX-License-Identifier: GPL-3.0-or-later
// The decoders on picture-like data, beside two yardsticks: the step-by-step LZSS decoder
// (one byte per step through the window ring) and memcpy of the same output. Every
// benchmark reports bytes_per_second of decoded (or composed) output, skipped bytes
// included, so that ratios can be read off directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/cells.h"
#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/run_length.h"
#include "testkit/lzss_model.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::StepwiseLzssExpand;

constexpr std::size_t kWidth = 320;
constexpr std::size_t kHeight = 224;

// A 320x224 8-bit picture: a sky of flat bands, a dithered ground, a detailed middle with a
// gradient and scattered noise, and a few sprites drawn over everything.
Bytes Picture(unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(kWidth * kHeight);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      std::uint8_t v;
      if (y < 70) {
        v = static_cast<std::uint8_t>(16 + y / 10);
      } else if (y < 150) {
        v = static_cast<std::uint8_t>(64 + (x + 2 * y) / 24 + (rng() % 8 == 0 ? rng() % 4 : 0));
      } else {
        v = ((x / 2) ^ (y / 2)) & 1 ? 200 : 201;
      }
      p[y * kWidth + x] = v;
    }
  }
  for (int sprite = 0; sprite < 6; ++sprite) {
    const std::size_t x0 = rng() % (kWidth - 32), y0 = rng() % (kHeight - 32);
    for (std::size_t y = 0; y < 32; ++y) {
      for (std::size_t x = 0; x < 32; ++x) {
        if ((x - 16) * (x - 16) + (y - 16) * (y - 16) < 200) p[(y0 + y) * kWidth + x0 + x] = static_cast<std::uint8_t>(rng() % 16 + 100);
      }
    }
  }
  return p;
}

// Mostly literals: noise with few repeats.
Bytes LiteralHeavy() {
  std::mt19937 rng(11);
  Bytes p(kWidth * kHeight);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(rng() % 4 == 0 && i > 4 ? p[i - 4] : rng());
  return p;
}

// Mostly references, of every distance: a few short tiles repeated with variations.
Bytes ReferenceHeavy() {
  std::mt19937 rng(12);
  Bytes tiles(2048);
  for (auto& b : tiles) b = static_cast<std::uint8_t>(rng() % 32);
  Bytes p(kWidth * kHeight);
  for (std::size_t i = 0; i < p.size();) {
    const std::size_t from = rng() % (tiles.size() - 64), length = 20 + rng() % 40;
    for (std::size_t k = 0; k < length && i < p.size(); ++k) p[i++] = tiles[from + k];
  }
  return p;
}

struct Stream {
  Bytes Packed;
  std::size_t Skip = 0;
  std::size_t Stored = 0;  // bytes stored from the skip on
  std::size_t Total = 0;   // bytes decoded, skipped ones included
};

Stream Pack(const Bytes& data, std::size_t skip) {
  Stream s;
  s.Packed = LzssPack(data);
  s.Skip = skip;
  s.Total = data.size();
  s.Stored = data.size() - skip;
  return s;
}

// Nine pictures one after the other; with a skip only the last one is stored.
Bytes NinePictures() {
  Bytes all;
  for (unsigned seed = 1; seed <= 9; ++seed) {
    const Bytes p = Picture(seed);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

const Stream& PictureStream() {
  static const Stream s = Pack(Picture(1), 0);
  return s;
}
const Stream& LiteralStream() {
  static const Stream s = Pack(LiteralHeavy(), 0);
  return s;
}
const Stream& ReferenceStream() {
  static const Stream s = Pack(ReferenceHeavy(), 0);
  return s;
}
const Stream& NineStored() {
  static const Stream s = Pack(NinePictures(), 0);
  return s;
}
const Stream& NineSkipped() {
  static const Stream s = Pack(NinePictures(), 8 * kWidth * kHeight);
  return s;
}

using Maker = const Stream& (*)();

template <typename Expand>
void Decode(benchmark::State& state, Maker make, Expand expand) {
  const Stream& s = make();
  Bytes out(s.Stored);
  for (auto _ : state) {
    benchmark::DoNotOptimize(expand(out, s.Packed, static_cast<std::int32_t>(s.Skip)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Total));
  state.counters["packed_ratio"] = static_cast<double>(s.Total) / static_cast<double>(s.Packed.size());
}

void Lzss(benchmark::State& state, Maker make) { Decode(state, make, LzssExpand); }
void Stepwise(benchmark::State& state, Maker make) { Decode(state, make, StepwiseLzssExpand); }

void Memcpy(benchmark::State& state, std::size_t size) {
  const Bytes from(size, 0x5A);
  Bytes to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK_CAPTURE(Lzss, Picture, PictureStream);
BENCHMARK_CAPTURE(Stepwise, Picture, PictureStream);
BENCHMARK_CAPTURE(Lzss, LiteralHeavy, LiteralStream);
BENCHMARK_CAPTURE(Stepwise, LiteralHeavy, LiteralStream);
BENCHMARK_CAPTURE(Lzss, ReferenceHeavy, ReferenceStream);
BENCHMARK_CAPTURE(Stepwise, ReferenceHeavy, ReferenceStream);
// The same nine pictures, all stored or the first eight (573440 bytes) skipped.
BENCHMARK_CAPTURE(Lzss, NinePictures_Stored, NineStored);
BENCHMARK_CAPTURE(Lzss, NinePictures_Skip573440, NineSkipped);
BENCHMARK_CAPTURE(Stepwise, NinePictures_Stored, NineStored);
BENCHMARK_CAPTURE(Stepwise, NinePictures_Skip573440, NineSkipped);
BENCHMARK_CAPTURE(Memcpy, Picture, kWidth* kHeight);
BENCHMARK_CAPTURE(Memcpy, NinePictures, 9 * kWidth* kHeight);

// Run-length code for a picture: runs of a repeated pair, literal strings of up to 128
// pairs, an end of row after each row.
Bytes RunLengthPack(const Bytes& p, std::size_t width, std::size_t height) {
  Bytes out;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = &p[y * width];
    std::size_t x = 0;
    auto same_pairs = [&](std::size_t at) {
      std::size_t n = 1;
      while (at + 2 * n + 1 < width && n < 255 && row[at + 2 * n] == row[at] && row[at + 2 * n + 1] == row[at + 1]) ++n;
      return n;
    };
    while (x + 1 < width) {
      const std::size_t run = same_pairs(x);
      if (run >= 2) {
        out.insert(out.end(), {0x00, static_cast<std::uint8_t>(run), row[x], row[x + 1]});
        x += 2 * run;
        continue;
      }
      std::size_t pairs = 0;
      while (x + 2 * pairs + 1 < width && pairs < 128 && same_pairs(x + 2 * pairs) < 2) ++pairs;
      out.push_back(0xFF);
      out.push_back(static_cast<std::uint8_t>(0x100 - pairs));
      out.insert(out.end(), row + x, row + x + 2 * pairs);
      x += 2 * pairs;
    }
    out.insert(out.end(), {0x80, 0x00, 0x00, 0x00});
  }
  return out;
}

void RunLength(benchmark::State& state) {
  static const Bytes stream = RunLengthPack(Picture(1), kWidth, kHeight);
  Bytes out(kWidth * kHeight + 2048);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunLengthExpand(out, stream, kWidth));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight));
  state.counters["packed_ratio"] = static_cast<double>(kWidth * kHeight) / static_cast<double>(stream.size());
}
BENCHMARK(RunLength)->Name("RunLength/Picture");

void Cells(benchmark::State& state, unsigned mode, std::uint16_t width, std::uint16_t height) {
  const std::size_t side = mode == kCellMode8x8 ? 8 : 16;
  const std::size_t positions = (width / side) * (height / side);
  std::mt19937 rng(5);
  Bytes cells(positions * side * side);
  for (auto& b : cells) b = static_cast<std::uint8_t>(rng());
  // Every position its own cell, in a shuffled order.
  Bytes map(2 * positions);
  std::vector<std::size_t> order(positions);
  for (std::size_t i = 0; i < positions; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t i = 0; i < positions; ++i) {
    const std::size_t word = order[i] << 1;
    map[2 * i] = static_cast<std::uint8_t>(word >> 8);
    map[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  const std::size_t area = ((width + 3u) & ~3u) * std::size_t{height};
  Bytes out(area);
  for (auto _ : state) {
    ComposeCells(out, map, cells, {2, mode, width, height});
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * area));
}
BENCHMARK_CAPTURE(Cells, 8x8_320x224, kCellMode8x8, 320, 224);
BENCHMARK_CAPTURE(Cells, 16x16_160x208, kCellMode16x16, 160, 208);
BENCHMARK_CAPTURE(Memcpy, Area_320x224, 320 * 224);
BENCHMARK_CAPTURE(Memcpy, Area_160x208, 160 * 208);

}  // namespace
}  // namespace mirotel::codec

BENCHMARK_MAIN();
