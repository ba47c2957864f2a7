// SPDX-License-Identifier: GPL-3.0-or-later
// png_deflate_bench: the deflate levels of libdeflate (6 to 12) and zlib (6 to 9 at memory
// levels 8 and 9, and a few tuned searches) on the image data the PNG writer deflates
// (host::PngImageData), for the pictures of a folder of BMP files (`mirotel extract --format
// bmp`), both palette forms.
// Prints, for each compressor and level, the zlib streams' bytes and the median and the least
// time of deflating all pictures (the least is the steadier figure on a busy machine) (one run for a level slower than half a second); the PNG writer's
// level is chosen from this table (output/png.cpp).
//
//   png_deflate_bench DIR [RUNS [PREFIX]]
// PREFIX: only the compressors whose names begin so.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/little_endian.h"
#include "output/deflate.h"
#include "output/png.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A BMP file as the command writes it: the 14-byte file header, then the block.
bool ReadBmp(const std::filesystem::path& path, mirotel::host::Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  picture.Block.assign(file.begin() + 14, file.end());
  const std::uint8_t* h = picture.Block.data();
  mirotel::host::BlockLayout& l = picture.Layout;
  l.Width = mirotel::Get32(h + 4);
  l.Rows = mirotel::Get32(h + 8);
  l.BitsPerPixel = mirotel::Get16(h + 14);
  l.ColourTableBytes = l.BitsPerPixel == 4 ? 64 : l.BitsPerPixel == 8 ? 1024 : 0;
  l.PixelOffset = 40 + l.ColourTableBytes;
  l.Stride = ((l.Width * l.BitsPerPixel + 31) / 32) * 4;
  l.Size = l.PixelOffset + l.Stride * l.Rows;
  return l.Size <= picture.Block.size();
}

struct Row {
  std::string Name;
  std::size_t Bytes[2] = {0, 0};  // default, compact
  double Seconds[2] = {0, 0}, Least[2] = {0, 0};
};

template <typename Deflate>
Row Measure(std::string name, const std::vector<Bytes> (&data)[2], int runs, Deflate deflate) {
  Row row{std::move(name)};
  for (int form = 0; form < 2; ++form) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      std::size_t total = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Bytes& d : data[form]) total += deflate(d);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      row.Bytes[form] = total;
      if (times.back() > 0.5) break;  // a slow level: one run tells enough
    }
    std::sort(times.begin(), times.end());
    row.Seconds[form] = times[times.size() / 2];
    row.Least[form] = times.front();
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: png_deflate_bench DIR [RUNS [PREFIX]]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string prefix = argc > 3 ? argv[3] : "";
  const auto wanted = [&](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; };
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (e.path().extension() == ".bmp") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> data[2];
  for (const auto& path : paths) {
    mirotel::host::Picture picture;
    if (!ReadBmp(path, picture)) {
      std::fprintf(stderr, "png_deflate_bench: %s is not a BMP file of ours\n", path.string().c_str());
      return 1;
    }
    data[0].push_back(mirotel::host::PngImageData(picture, mirotel::host::PngPalette::Original));
    data[1].push_back(mirotel::host::PngImageData(picture, mirotel::host::PngPalette::Compact));
  }
  std::printf("%zu pictures; zlib streams of the image data, default and compact palettes; median and least of %d runs\n",
              paths.size(), runs);
  std::vector<Row> rows;
  // zlib with one stream kept and reset between pictures, as the writer keeps it: levels 6 to 9
  // at memory levels 8 and 9, level 8 with the Z_FILTERED strategy, and level 3 (greedy
  // parsing) made to insert every string and search chains of 1024 and 2048 (deflateTune).
  struct Zlib {
    std::string Name;
    int Level, MemoryLevel, Strategy, Chain;  // Chain 0: the level's own search
  };
  std::vector<Zlib> zlibs;
  for (int level = 6; level <= 9; ++level) {
    for (int memory : {8, 9}) zlibs.push_back({"zlib " + std::to_string(level) + " m" + std::to_string(memory), level, memory, Z_DEFAULT_STRATEGY, 0});
  }
  zlibs.push_back({"zlib 8 m8 filtered", 8, 8, Z_FILTERED, 0});
  zlibs.push_back({"zlib 3 m8 c1024", 3, 8, Z_DEFAULT_STRATEGY, 1024});
  zlibs.push_back({"zlib 3 m8 c2048", 3, 8, Z_DEFAULT_STRATEGY, 2048});
  for (const Zlib& zc : zlibs) {
    if (!wanted(zc.Name)) continue;
    Bytes out;
    z_stream z{};
    deflateInit2(&z, zc.Level, Z_DEFLATED, 15, zc.MemoryLevel, zc.Strategy);
    const auto deflate_one = [&](const Bytes& d) {
      deflateReset(&z);
      if (zc.Chain != 0) deflateTune(&z, 258, 258, 258, zc.Chain);
      out.resize(deflateBound(&z, d.size()));
      z.next_in = const_cast<Bytef*>(d.data());
      z.avail_in = static_cast<uInt>(d.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      return static_cast<std::size_t>(z.total_out);
    };
    rows.push_back(Measure(zc.Name, data, runs, deflate_one));
    deflateEnd(&z);
  }
  for (int level = 6; level <= 12; ++level) {
    if (!wanted("libdeflate " + std::to_string(level))) continue;
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out;
    rows.push_back(Measure("libdeflate " + std::to_string(level), data, runs, [&](const Bytes& d) {
      out.resize(libdeflate_zlib_compress_bound(c, d.size()));
      return libdeflate_zlib_compress(c, d.data(), d.size(), out.data(), out.size());
    }));
    libdeflate_free_compressor(c);
  }
  // Our own encoder (output/deflate.h) at a few searches; every stream inflated again by zlib and
  // compared with its data before it counts.
  struct Own {
    std::string Name;
    mirotel::host::DeflateSearch Search;
  };
  std::vector<Own> owns;
  const auto own = [&](std::string name, auto change) {
    mirotel::host::DeflateSearch search;
    change(search);
    owns.push_back({std::move(name), search});
  };
  for (unsigned chain : {8u, 16u, 32u, 64u, 128u, 256u, 1024u}) {
    own("own c" + std::to_string(chain), [&](auto& s) { s.Chain = chain; });
  }
  own("own c64 lazy32", [](auto& s) { s.Chain = 64; s.Lazy = 32; });
  own("own c64 lazy0", [](auto& s) { s.Chain = 64; s.Lazy = 0; });
  own("own c64 nice128", [](auto& s) { s.Chain = 64; s.Nice = 128; });
  own("own c64 far4 64", [](auto& s) { s.Chain = 64; s.FarFour = 64; });
  own("own c64 far4 32768", [](auto& s) { s.Chain = 64; s.FarFour = 32768; });
  own("own c64 b4096", [](auto& s) { s.Chain = 64; s.BlockSymbols = 4096; });
  own("own c64 b65536", [](auto& s) { s.Chain = 64; s.BlockSymbols = 65536; });
  own("own c64 tail16", [](auto& s) { s.Chain = 64; s.InsertAll = 16; s.Tail = 16; });
  for (const Own& o : owns) {
    if (!wanted(o.Name)) continue;
    mirotel::host::ZlibEncoder encoder(o.Search);
    Bytes out, back;
    bool same = true;
    const Row row = Measure(o.Name, data, runs, [&](const Bytes& d) {
      out.clear();
      encoder.Encode(d, out);
      return out.size();
    });
    for (int form = 0; form < 2 && same; ++form) {
      for (const Bytes& d : data[form]) {
        out.clear();
        encoder.Encode(d, out);
        back.assign(d.size() + 1, 0);
        uLongf size = static_cast<uLongf>(back.size());
        same = uncompress(back.data(), &size, out.data(), static_cast<uLong>(out.size())) == Z_OK && size == d.size() &&
               std::equal(d.begin(), d.end(), back.begin());
        if (!same) break;
      }
    }
    if (!same) {
      std::fprintf(stderr, "png_deflate_bench: %s gave a stream that does not inflate to its data\n", o.Name.c_str());
      return 1;
    }
    rows.push_back(row);
  }
  std::printf("  %-20s %9s %9s %9s %9s %9s %9s\n", "", "default", "s", "least", "compact", "s", "least");
  for (const Row& r : rows) {
    std::printf("  %-20s %9zu %9.4f %9.4f %9zu %9.4f %9.4f\n", r.Name.c_str(), r.Bytes[0], r.Seconds[0], r.Least[0], r.Bytes[1],
                r.Seconds[1], r.Least[1]);
  }
  return 0;
}
