#include "host/png.h"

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

// Runs the encoder over prepared rows; returns false with sink.Error set.
bool RunPng(PngSink& sink, const Picture& picture, png_bytep* rows, const png_color* palette, int entries) {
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
  const BlockLayout& layout = picture.Layout;
  const bool indexed = layout.BitsPerPixel != 24;
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.Width), static_cast<png_uint_32>(layout.Rows),
               indexed ? static_cast<int>(layout.BitsPerPixel) : 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (indexed) png_set_PLTE(png, info, palette, entries);
  png_write_info(png, info);
  if (!indexed) png_set_bgr(png);  // the block holds blue, green, red
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

#endif

}  // namespace

bool PngAvailable() { return MIROTEL_HAVE_PNG != 0 || MIROTEL_PNG_WIC != 0; }

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error) {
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
  return EncodePngWic(picture, png, error);
#else
  std::vector<png_bytep> rows(layout.Rows);
  for (std::uint64_t y = 0; y < layout.Rows; ++y) rows[y] = const_cast<png_bytep>(picture.Row(y));
  png_color palette[256] = {};
  const int entries = layout.BitsPerPixel == 4 ? 16 : 256;
  if (layout.BitsPerPixel != 24) {
    for (int i = 0; i < entries; ++i) {
      const Bgr c = picture.Colour(static_cast<std::uint32_t>(i));
      palette[i] = {c.Red, c.Green, c.Blue};
    }
  }
  png.clear();
  PngSink sink{&png, {}};
  if (!RunPng(sink, picture, rows.data(), palette, entries)) {
    error = std::string("PNG encoding failed: ") + sink.Error;
    png.clear();
    return false;
  }
  return true;
#endif
#else
  (void)picture;
  png.clear();
  error = "this build writes no PNG files (use --format bmp)";
  return false;
#endif
}

}  // namespace mirotel::host
