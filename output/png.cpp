// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/png.h"

#include <algorithm>
#include <array>
#include <utility>

#if MIROTEL_HAVE_PNG
#include <zlib.h>

#include <climits>
#include <cstring>
#include <limits>
#include <span>

#include "output/deflate.h"
#endif
#if MIROTEL_PNG_WIC
#include "output/png_wic.h"
#endif

namespace mirotel::host {

namespace {

#if MIROTEL_HAVE_PNG

struct PngColour {
  std::uint8_t red, green, blue;
};

// What the encoder is given: rows of palette indices (one per byte where Packed, else packed as
// the bit depth says) or of blue, green, red triples, and the colour table.
struct PngImage {
  std::uint32_t Width = 0, Height = 0;
  int BitDepth = 8;
  bool Indexed = true;
  bool Packed = false;  // rows hold one index per byte, packed to BitDepth as they are filtered
  std::vector<PngColour> Palette;
  std::vector<std::uint8_t> Pixels;  // the re-indexed rows, where they are not the block's own
  std::vector<const std::uint8_t*> Rows;

  // Ready for the next picture; the memory is kept.
  void Reset(std::uint32_t width, std::uint32_t height) {
    Width = width;
    Height = height;
    BitDepth = 8;
    Indexed = true;
    Packed = false;
    Palette.clear();
    Pixels.clear();
    Rows.clear();
  }
};

// How the image data is deflated, chosen by measurement on the sample game's 163 pictures, rows
// filtered as below: bytes of the zlib streams of the default and the compact files, and the
// seconds one thread takes to deflate them all (bench/png_deflate_bench, medians of 7 runs on a
// machine shared with other work, load 8 to 10). zlib with one stream kept and reset between
// pictures, at memory level m, its default strategy but where said; "c" there a greedy search
// made to insert every string and to walk hash chains of that length (deflateTune). "own" is
// output/deflate.h: c its chain, then lazy (a shorter match waits for the next place's), nice (a
// match this long ends the search), far4 (four-byte matches further back given up), b (symbols
// a block), tail16 (of a match longer than 16 only its last 16 places hashed); the rest as the
// encoder's defaults:
//
//                          default      s   compact      s
//   zlib 6 m8               111541 0.059    124419 0.061
//   zlib 7 m8               109913 0.069    122572 0.064
//   zlib 8 m8                90343 0.101     95338 0.104    (the writer until now)
//   zlib 8 m9                90344 0.109     95338 0.111
//   zlib 9 m8                82620 0.243     91084 0.279
//   zlib 8 m8 filtered       90382 0.138     95322 0.155    (Z_FILTERED)
//   zlib 3 m8 c1024          91745 0.121     97502 0.124
//   zlib 3 m8 c2048          88255 0.158     97018 0.151
//   libdeflate 6            113763 0.034    126389 0.036
//   libdeflate 7            109062 0.044    122763 0.048
//   libdeflate 8            102421 0.085    112045 0.101
//   libdeflate 9             92315 0.114     97291 0.136
//   libdeflate 10           108910 0.627    115212 0.743
//   libdeflate 11           101694 2.180    104405 2.303
//   libdeflate 12            92839 5.764     97136 6.015
//   own c8                   85761 0.020    111161 0.021
//   own c16                  84530 0.020     96323 0.021
//   own c32                  83686 0.021     88495 0.021
//   own c64                  83451 0.022     88399 0.022    (chosen)
//   own c128                 82049 0.024     88365 0.028
//   own c256                 80902 0.023     88225 0.033
//   own c1024                79035 0.027     87956 0.050
//   own c64 lazy32           85029 0.015     90811 0.016
//   own c64 lazy0            85980 0.015     92636 0.015
//   own c64 nice128          94610 0.015     99275 0.022
//   own c64 far4 64          83470 0.017     88399 0.023
//   own c64 far4 32768       83452 0.016     88413 0.019
//   own c64 b4096            83451 0.016     88399 0.019
//   own c64 b65536           83451 0.022     88399 0.019
//   own c64 tail16          104035 0.012    116693 0.017
//
// Nearly all of the filtered bytes are zeros (flat areas, and rows the same as the one above).
// zlib and libdeflate take every string of those runs into their hash chains and walk them, and
// the pictures' far repeats (cells of 8 by 8 and 16 by 16 pixels) need long chains: zlib 8 was
// the fewest bytes in the time, and no libdeflate level came near. Our own encoder leaves the
// places inside runs out of its chains and finds a run's matches through the bytes after it, so
// that its chains hold only the pictures' detail; a run continued from the byte before is a match
// found without a search. That gives fewer bytes than zlib 9 in a fifth of zlib 8's time. The
// chain of 64 keeps a margin below zlib 8's bytes in both forms (the compact form needs 32 or
// more); every place of a match goes into the chains (tail16, which hashes fewer, loses 25%).
constexpr DeflateSearch kSearch = {.Chain = 64};

// Working memory of one thread, kept from one picture to the next: the deflate encoder, the
// image, the filtered rows and the deflated data. The buffers only grow, so that a picture
// after a larger one touches no new memory.
struct PngScratch {
  ZlibEncoder Encoder{kSearch};
  PngImage Image;
  // Every row of the picture: its filter byte, then its filtered bytes, in the first
  // FilteredSize bytes.
  std::vector<std::uint8_t> Filtered;
  std::size_t FilteredSize = 0;
  std::vector<std::uint8_t> Line, Above;  // the row being filtered and the one above it, unfiltered
  bool AboveZeros = true;                 // Above is all zeros
  std::vector<std::uint8_t> Deflated;
};
thread_local PngScratch t_scratch;

// Bytes of one PNG row.
std::uint64_t RowBytes(const PngImage& image) {
  const std::uint64_t bits = std::uint64_t{image.Width} * (image.Indexed ? image.BitDepth : 24);
  return (bits + 7) / 8;
}

// Row y as PNG holds it, unfiltered: indices packed to the bit depth, or red, green, blue.
void RawRow(const PngImage& image, std::uint32_t y, std::uint8_t* line, std::size_t row_bytes) {
  const std::uint8_t* row = image.Rows[y];
  if (!image.Indexed) {
    for (std::uint32_t x = 0; x < image.Width; ++x) {
      line[3 * x] = row[3 * x + 2];
      line[3 * x + 1] = row[3 * x + 1];
      line[3 * x + 2] = row[3 * x];
    }
  } else if (image.Packed) {
    const unsigned bits = static_cast<unsigned>(image.BitDepth), per_byte = 8 / bits;
    std::memset(line, 0, row_bytes);
    for (std::uint32_t x = 0; x < image.Width; ++x) {
      line[x / per_byte] |= static_cast<std::uint8_t>(row[x] << (8 - bits * (x % per_byte + 1)));
    }
  } else {
    std::memcpy(line, row, row_bytes);
  }
}

// How far a filtered row is from zeros: the sum of its bytes taken as signed magnitudes.
std::uint64_t Weight(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
  return sum;
}

// The row under the Paeth filter: each byte less the one of left (a), above (b) and above left
// (c) nearest to a + b - c, in that order where they tie. Written without branches, so that
// the compiler can work on many bytes at once.
template <std::size_t step>
void PaethRow(const std::uint8_t* __restrict line, const std::uint8_t* __restrict above, std::size_t n,
              std::uint8_t* __restrict out) {
  const std::size_t head = std::min(step, n);
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(line[i] - above[i]);  // a = c = 0
  for (std::size_t i = head; i < n; ++i) {
    const std::int16_t a = line[i - step], b = above[i], c = above[i - step];
    const std::int16_t bc = static_cast<std::int16_t>(b - c), ac = static_cast<std::int16_t>(a - c);
    const std::int16_t pa = bc < 0 ? static_cast<std::int16_t>(-bc) : bc, pb = ac < 0 ? static_cast<std::int16_t>(-ac) : ac;
    const std::int16_t sum = static_cast<std::int16_t>(bc + ac);
    const std::int16_t pc = sum < 0 ? static_cast<std::int16_t>(-sum) : sum;
    const std::int16_t near_bc = pb <= pc ? b : c;
    const std::int16_t predicted = pa <= pb && pa <= pc ? a : near_bc;
    out[i] = static_cast<std::uint8_t>(line[i] - predicted);
  }
}

// Bytes of row y as the image holds it: palette indices one a byte where Packed, blue, green,
// red triples in RGB pictures, and the PNG row itself otherwise. Rows with the same bytes are
// the same PNG row.
std::size_t SourceBytes(const PngImage& image, std::size_t row_bytes) {
  if (!image.Indexed) return std::size_t{3} * image.Width;
  return image.Packed ? std::size_t{image.Width} : row_bytes;
}

// Ready to filter the rows of a picture from its first.
void StartRows(std::size_t row_bytes, PngScratch& s) {
  s.Line.assign(row_bytes, 0);
  s.Above.assign(row_bytes, 0);  // above the first row: zeros
  s.AboveZeros = true;
}

// Rows first to end - 1 (following the rows before them) into s.Filtered, each with its filter
// (Paeth reaching 1 byte left in palette rows, 3 in RGB rows): none or Paeth, whichever leaves
// the row nearer zeros (none where they tie). A row the same as the one above is all zeros
// under Paeth, so it is written as zeros without filtering: filter none where the row is
// itself zeros (the tie), Paeth otherwise.
void FilterRows(const PngImage& image, std::size_t row_bytes, std::uint32_t first, std::uint32_t end, PngScratch& s) {
  s.FilteredSize = (row_bytes + 1) * (end - first);
  if (s.Filtered.size() < s.FilteredSize) s.Filtered.resize(s.FilteredSize);
  const std::size_t source_bytes = SourceBytes(image, row_bytes);
  for (std::uint32_t y = first; y < end; ++y) {
    std::uint8_t* out = s.Filtered.data() + (row_bytes + 1) * (y - first);
    if (y > 0 && std::memcmp(image.Rows[y], image.Rows[y - 1], source_bytes) == 0) {
      out[0] = s.AboveZeros ? 0 : 4;
      std::memset(out + 1, 0, row_bytes);
      continue;  // Above holds this row too
    }
    RawRow(image, y, s.Line.data(), row_bytes);
    if (image.Indexed) {
      PaethRow<1>(s.Line.data(), s.Above.data(), row_bytes, out + 1);
    } else {
      PaethRow<3>(s.Line.data(), s.Above.data(), row_bytes, out + 1);
    }
    const std::uint64_t plain = Weight(s.Line.data(), row_bytes);
    s.AboveZeros = plain == 0;
    if (Weight(out + 1, row_bytes) < plain) {
      out[0] = 4;
    } else {
      out[0] = 0;
      std::memcpy(out + 1, s.Line.data(), row_bytes);
    }
    std::swap(s.Line, s.Above);
  }
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk: length, type, data, and the CRC of type and data.
void Chunk(std::vector<std::uint8_t>& png, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  const std::size_t at = png.size();
  png.resize(at + 12 + size);
  std::uint8_t* p = png.data() + at;
  Put32(p, static_cast<std::uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size != 0) std::memcpy(p + 8, data, size);
  Put32(p + 8 + size, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), p + 4, static_cast<uInt>(4 + size))));
}

// The image data goes into IDAT chunks of at most this many bytes (one for any of our pictures).
constexpr std::size_t kImageChunk = std::size_t{1} << 30;

// Every row of the picture filtered into s.Filtered; false where they would not fit in memory's
// sizes.
bool FilterAll(const PngImage& image, std::size_t row_bytes, PngScratch& s) {
  if (row_bytes + 1 > std::numeric_limits<std::size_t>::max() / image.Height) return false;
  StartRows(row_bytes, s);
  FilterRows(image, row_bytes, 0, image.Height, s);
  return true;
}

// Filters and deflates the prepared rows and writes the whole file; false with `error` set.
bool WritePng(PngScratch& s, std::vector<std::uint8_t>& png, std::string& error) {
  const PngImage& image = s.Image;
  // Rows of at most 3 x 65535 + 1 bytes: a piece of them fits any size_t.
  const auto row_bytes = static_cast<std::size_t>(RowBytes(image));
  if (!FilterAll(image, row_bytes, s)) {
    error = "PNG encoding failed: the picture is too large";
    return false;
  }
  s.Deflated.clear();
  s.Encoder.Encode(std::span(s.Filtered.data(), s.FilteredSize), s.Deflated);
  const std::size_t deflated = s.Deflated.size();

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.clear();
  png.reserve(sizeof kSignature + 25 + 12 + 3 * image.Palette.size() + 12 * (deflated / kImageChunk + 1) + deflated + 12);
  png.insert(png.end(), kSignature, kSignature + sizeof kSignature);
  std::uint8_t header[13];
  Put32(header, image.Width);
  Put32(header + 4, image.Height);
  header[8] = static_cast<std::uint8_t>(image.BitDepth);
  header[9] = image.Indexed ? 3 : 2;  // palette, or red, green, blue
  header[10] = 0;                     // deflate
  header[11] = 0;                     // adaptive filtering, a filter per row
  header[12] = 0;                     // not interlaced
  Chunk(png, "IHDR", header, sizeof header);
  if (image.Indexed) {
    std::uint8_t colours[3 * 256];
    if (image.Palette.size() > 256) {  // not reached: tables hold 16 or 256 colours
      error = "PNG encoding failed: more than 256 colours for a palette";
      return false;
    }
    for (std::size_t i = 0; i < image.Palette.size(); ++i) {
      colours[3 * i] = image.Palette[i].red;
      colours[3 * i + 1] = image.Palette[i].green;
      colours[3 * i + 2] = image.Palette[i].blue;
    }
    Chunk(png, "PLTE", colours, 3 * image.Palette.size());
  }
  for (std::size_t at = 0; at < deflated; at += kImageChunk) {
    Chunk(png, "IDAT", s.Deflated.data() + at, std::min(kImageChunk, deflated - at));
  }
  Chunk(png, "IEND", nullptr, 0);
  return true;
}

PngColour Rgb(const Bgr& c) { return {c.Red, c.Green, c.Blue}; }
std::uint32_t Key(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

// The fewest bits per pixel that hold `colours` indices.
int DepthFor(std::size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// The block's own rows and colour table.
void Original(const Picture& picture, PngImage& image) {
  const BlockLayout& layout = picture.Layout;
  image.Indexed = layout.BitsPerPixel != 24;
  image.BitDepth = image.Indexed ? static_cast<int>(layout.BitsPerPixel) : 8;
  if (image.Indexed) {
    for (std::uint32_t i = 0; i < layout.ColourEntries(); ++i) image.Palette.push_back(Rgb(picture.Colour(i)));
  }
  for (std::uint32_t y = 0; y < layout.Rows; ++y) image.Rows.push_back(picture.Row(y));
}

// Index x of a 4- or 8-bit row.
std::uint8_t IndexAt(const std::uint8_t* row, std::uint64_t x, unsigned bits) {
  return bits == 8 ? row[x] : static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
}

void PointRows(PngImage& image) {
  for (std::uint32_t y = 0; y < image.Height; ++y) image.Rows.push_back(image.Pixels.data() + std::size_t{y} * image.Width);
}

// Only the colours shown: palette pictures by their indices in use, same colours merged.
void CompactIndexed(const Picture& picture, PngImage& image) {
  const BlockLayout& layout = picture.Layout;
  std::array<bool, 256> used{};
  for (std::uint32_t y = 0; y < layout.Rows; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (std::uint32_t x = 0; x < layout.Width; ++x) used[IndexAt(row, x, layout.BitsPerPixel)] = true;
  }
  std::array<std::uint8_t, 256> to{};
  std::vector<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < layout.ColourEntries(); ++i) {
    if (!used[i]) continue;
    const PngColour c = Rgb(picture.Colour(i));
    const std::uint32_t key = Key(c.red, c.green, c.blue);
    const auto at = std::find(keys.begin(), keys.end(), key);
    to[i] = static_cast<std::uint8_t>(at - keys.begin());
    if (at == keys.end()) {
      keys.push_back(key);
      image.Palette.push_back(c);
    }
  }
  image.Pixels.resize(std::size_t{layout.Width} * layout.Rows);
  for (std::uint32_t y = 0; y < layout.Rows; ++y) {
    const std::uint8_t* row = picture.Row(y);
    std::uint8_t* out = image.Pixels.data() + std::size_t{y} * layout.Width;
    for (std::uint32_t x = 0; x < layout.Width; ++x) out[x] = to[IndexAt(row, x, layout.BitsPerPixel)];
  }
}

// A 24-bit picture of at most 256 colours as a palette picture, its colours in ascending
// order of red, green, blue; false where it has more.
bool CompactDirect(const Picture& picture, PngImage& image) {
  const BlockLayout& layout = picture.Layout;
  std::vector<std::uint32_t> keys;  // sorted
  const auto key_at = [](const std::uint8_t* p) { return Key(p[2], p[1], p[0]); };
  for (std::uint32_t y = 0; y < layout.Rows; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (std::uint32_t x = 0; x < layout.Width; ++x) {
      const std::uint32_t key = key_at(row + 3 * x);
      const auto at = std::lower_bound(keys.begin(), keys.end(), key);
      if (at != keys.end() && *at == key) continue;
      if (keys.size() == 256) return false;
      keys.insert(at, key);
    }
  }
  for (const std::uint32_t key : keys) {
    image.Palette.push_back(
        {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)});
  }
  image.Pixels.resize(std::size_t{layout.Width} * layout.Rows);
  for (std::uint32_t y = 0; y < layout.Rows; ++y) {
    const std::uint8_t* row = picture.Row(y);
    std::uint8_t* out = image.Pixels.data() + std::size_t{y} * layout.Width;
    for (std::uint32_t x = 0; x < layout.Width; ++x) {
      out[x] = static_cast<std::uint8_t>(std::lower_bound(keys.begin(), keys.end(), key_at(row + 3 * x)) - keys.begin());
    }
  }
  return true;
}

void Compact(const Picture& picture, PngImage& image) {
  if (picture.Layout.BitsPerPixel == 24) {
    if (!CompactDirect(picture, image)) {
      image.Palette.clear();
      Original(picture, image);
      return;
    }
  } else {
    CompactIndexed(picture, image);
  }
  image.Indexed = true;
  image.BitDepth = DepthFor(image.Palette.size());
  image.Packed = image.BitDepth < 8;
  PointRows(image);
}

#endif

}  // namespace

bool PngAvailable() { return MIROTEL_HAVE_PNG != 0 || MIROTEL_PNG_WIC != 0; }

std::optional<PngPalette> ParsePngPalette(std::string_view name) {
  if (name == "original") return PngPalette::Original;
  if (name == "compact") return PngPalette::Compact;
  return std::nullopt;
}

bool PngCompactAvailable() { return MIROTEL_HAVE_PNG != 0; }

namespace {

#if MIROTEL_HAVE_PNG || MIROTEL_PNG_WIC
// Why the picture cannot be a PNG file; empty where it can.
std::string Refusal(const Picture& picture) {
  const BlockLayout& layout = picture.Layout;
  if (layout.Width == 0 || layout.Rows == 0) {
    return "a picture of " + std::to_string(layout.Width) + "x" + std::to_string(layout.Rows) +
           " pixels cannot be a PNG file";
  }
  if (layout.BitsPerPixel != 4 && layout.BitsPerPixel != 8 && layout.BitsPerPixel != 24) {
    return "no PNG form for " + std::to_string(layout.BitsPerPixel) + "-bit pixels";
  }
  return {};
}
#endif

#if MIROTEL_HAVE_PNG
// The thread's working memory with the picture's rows and colours in the chosen form.
PngScratch& Prepared(const Picture& picture, PngPalette palette) {
  PngScratch& scratch = t_scratch;
  PngImage& image = scratch.Image;
  image.Reset(static_cast<std::uint32_t>(picture.Layout.Width), static_cast<std::uint32_t>(picture.Layout.Rows));
  if (palette == PngPalette::Compact) {
    Compact(picture, image);
  } else {
    Original(picture, image);
  }
  return scratch;
}
#endif

}  // namespace

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error, PngPalette palette) {
#if MIROTEL_HAVE_PNG || MIROTEL_PNG_WIC
  if (std::string refusal = Refusal(picture); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
#if MIROTEL_PNG_WIC
  if (palette == PngPalette::Compact) {
    error = "this build writes PNG files with their original palettes only";
    return false;
  }
  return EncodePngWic(picture, png, error);
#else
  PngScratch& scratch = Prepared(picture, palette);
  if (!WritePng(scratch, png, error)) {
    png.clear();
    return false;
  }
  return true;
#endif
#else
  (void)picture;
  (void)palette;
  png.clear();
  error = "this build writes no PNG files (use --format bmp)";
  return false;
#endif
}

std::vector<std::uint8_t> PngImageData(const Picture& picture, PngPalette palette) {
#if MIROTEL_HAVE_PNG
  if (!Refusal(picture).empty()) return {};
  PngScratch& scratch = Prepared(picture, palette);
  const PngImage& image = scratch.Image;
  const auto row_bytes = static_cast<std::size_t>(RowBytes(image));
  if (!FilterAll(image, row_bytes, scratch)) return {};
  return std::vector<std::uint8_t>(scratch.Filtered.begin(),
                                   scratch.Filtered.begin() + static_cast<std::ptrdiff_t>(scratch.FilteredSize));
#else
  (void)picture;
  (void)palette;
  return {};
#endif
}

}  // namespace mirotel::host
