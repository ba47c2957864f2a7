#include "host/png.h"

#include <algorithm>
#include <array>

#if MIROTEL_HAVE_PNG
#include <png.h>

#include <csetjmp>
#include <cstdio>
#endif
#if MIROTEL_PNG_WIC
#include "host/png_wic.h"
#endif

namespace mirotel::host {

namespace {

#if MIROTEL_HAVE_PNG

// What the encoder is given: rows of palette indices (one per byte where Packed, else packed as
// the bit depth says) or of blue, green, red triples, and the colour table.
struct PngImage {
  std::uint32_t Width = 0, Height = 0;
  int BitDepth = 8;
  bool Indexed = true;
  bool Packed = false;  // rows hold one index per byte, for libpng to pack to BitDepth
  std::vector<png_color> Palette;
  std::vector<std::uint8_t> Pixels;  // the re-indexed rows, where they are not the block's own
  std::vector<png_bytep> Rows;
};

// libpng reports errors by longjmp; everything with a destructor lives outside the frame that
// calls setjmp, and the write callback lets no exception out.
struct PngSink {
  std::vector<std::uint8_t>* Out;
  char Error[200];
};

void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    sink->Out->insert(sink->Out->end(), data, data + size);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}
void PngFlush(png_structp) {}
void PngFail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->Error, sizeof sink->Error, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}
void PngWarn(png_structp, png_const_charp) {}

// The image data as one chunk for any of our pictures (640x448 at 24 bits deflates to far
// less), several for larger ones.
constexpr png_size_t kImageChunk = 256 * 1024;

// Runs the encoder over prepared rows; returns false with sink.Error set.
bool RunPng(PngSink& sink, PngImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngFail, PngWarn);
  if (!png) {
    std::snprintf(sink.Error, sizeof sink.Error, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.Error, sizeof sink.Error, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  // Measured on the sample game's 163 pictures (image data bytes, one-thread extraction time):
  // libpng's defaults (level 6, no filter for palette pictures) 121 KB in 0.19 s; rows
  // filtered by none or Paeth, whichever libpng's row heuristic prefers, 106 KB in 0.16 s at
  // level 6, 83 KB in 0.24 s at level 8, 78 KB in 0.35 s at level 9. Level 8 (zlib's longer
  // match chains) is where the size falls most for the time.
  png_set_compression_level(png, 8);
  png_set_compression_mem_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_PAETH);
  png_set_compression_buffer_size(png, kImageChunk);
  png_set_IHDR(png, info, image.Width, image.Height, image.BitDepth,
               image.Indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.Indexed) png_set_PLTE(png, info, image.Palette.data(), static_cast<int>(image.Palette.size()));
  png_write_info(png, info);
  if (!image.Indexed) png_set_bgr(png);  // the block holds blue, green, red
  if (image.Packed) png_set_packing(png);
  png_write_image(png, image.Rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

png_color Rgb(const Bgr& c) { return {c.Red, c.Green, c.Blue}; }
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
  for (std::uint32_t y = 0; y < layout.Rows; ++y) image.Rows.push_back(const_cast<png_bytep>(picture.Row(y)));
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
    const png_color c = Rgb(picture.Colour(i));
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
    image.Palette.push_back({static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8), static_cast<png_byte>(key)});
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

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error, PngPalette palette) {
#if MIROTEL_HAVE_PNG || MIROTEL_PNG_WIC
  const BlockLayout& layout = picture.Layout;
  if (layout.Width == 0 || layout.Rows == 0) {
    error = "a picture of " + std::to_string(layout.Width) + "x" + std::to_string(layout.Rows) +
            " pixels cannot be a PNG file";
    return false;
  }
  if (layout.BitsPerPixel != 4 && layout.BitsPerPixel != 8 && layout.BitsPerPixel != 24) {
    error = "no PNG form for " + std::to_string(layout.BitsPerPixel) + "-bit pixels";
    return false;
  }
#if MIROTEL_PNG_WIC
  if (palette == PngPalette::Compact) {
    error = "this build writes PNG files with their original palettes only";
    return false;
  }
  return EncodePngWic(picture, png, error);
#else
  PngImage image;
  image.Width = static_cast<std::uint32_t>(layout.Width);
  image.Height = static_cast<std::uint32_t>(layout.Rows);
  if (palette == PngPalette::Compact) {
    Compact(picture, image);
  } else {
    Original(picture, image);
  }
  png.clear();
  PngSink sink{&png, {}};
  if (!RunPng(sink, image)) {
    error = std::string("PNG encoding failed: ") + sink.Error;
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

}  // namespace mirotel::host
