#include "host/output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#if MIROTEL_HAVE_PNG
#include <png.h>

#include <csetjmp>
#endif

#if MIROTEL_PNG_WIC
#include "host/png_wic.h"
#endif
#include "host/text.h"

namespace mirotel::host {

namespace {

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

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
  const bool indexed = layout.BitCount != 24;
  png_set_IHDR(png, info, layout.Width, layout.Height, indexed ? layout.BitCount : 8,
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

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
  if (name == "png") return ImageFormat::Png;
  if (name == "bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<ImageFormat> FormatOfPath(const std::filesystem::path& path) {
  const std::u8string ext = path.extension().u8string();
  const std::string lower = Lower(std::string(ext.begin(), ext.end()));
  if (lower == ".png") return ImageFormat::Png;
  if (lower == ".bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::string_view Extension(ImageFormat format) { return format == ImageFormat::Png ? "png" : "bmp"; }

std::string SafeFileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool forbidden = u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' ||
                           c == '\\' || c == '|' || c == '?' || c == '*';
    out += forbidden ? '_' : c;
  }
  for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  if (out.empty()) return "_";
  std::string stem = out.substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    device = true;
  return device ? "_" + out : out;
}

std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  std::vector<std::uint8_t> file(kFileHeaderSize + picture.Block.size());
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(file.size()));                        // bfSize
  Put16(p + 6, 0);                                                              // bfReserved1
  Put16(p + 8, 0);                                                              // bfReserved2
  Put32(p + 10, kFileHeaderSize + picture.Layout.PixelOffset);                  // bfOffBits
  std::copy(picture.Block.begin(), picture.Block.end(), file.begin() + kFileHeaderSize);
  return file;
}

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>& png, std::string& error) {
#if MIROTEL_HAVE_PNG || MIROTEL_PNG_WIC
  const BlockLayout& layout = picture.Layout;
  if (layout.Width == 0 || layout.Height == 0) {
    error = "a picture of " + std::to_string(layout.Width) + "x" + std::to_string(layout.Height) +
            " pixels cannot be a PNG file";
    return false;
  }
  if (layout.BitCount != 4 && layout.BitCount != 8 && layout.BitCount != 24) {
    error = "no PNG form for " + std::to_string(layout.BitCount) + "-bit pixels";
    return false;
  }
#if MIROTEL_PNG_WIC
  return EncodePngWic(picture, png, error);
#else
  std::vector<png_bytep> rows(layout.Height);
  for (std::uint32_t y = 0; y < layout.Height; ++y) rows[y] = const_cast<png_bytep>(picture.Row(y));
  png_color palette[256] = {};
  const int entries = layout.BitCount == 4 ? 16 : 256;
  if (layout.BitCount != 24) {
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

Picture Composite(const Picture& backdrop, const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t width = backdrop.Layout.Width, height = backdrop.Layout.Height;
  Picture out;
  BlockLayout& layout = out.Layout;
  layout.PixelFormat = 3;
  layout.Width = width;
  layout.Height = height;
  layout.BitCount = 24;
  layout.TableEntries = 0;
  layout.PixelOffset = kInfoHeaderSize;
  layout.RowStride = static_cast<std::uint32_t>((std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3});
  layout.AlignedImageSize = std::uint64_t{layout.RowStride} * height;
  layout.BlockSize = kInfoHeaderSize + layout.AlignedImageSize;
  out.Block.assign(layout.BlockSize, 0);
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(out.Block.data(), kInfoHeaderSize), layout);

  // The colour of pixel (px, row) of a picture, or nothing where it is transparent.
  auto colour_at = [](const Picture& p, std::uint32_t px, const std::uint8_t* row, bool transparent_zero,
                      Bgr& colour) {
    switch (p.Layout.BitCount) {
      case 24:
        colour = {row[3 * px], row[3 * px + 1], row[3 * px + 2]};
        return true;
      case 8: {
        const std::uint8_t index = row[px];
        if (transparent_zero && index == 0) return false;
        colour = p.Colour(index);
        return true;
      }
      case 4: {
        const std::uint8_t index = (px & 1) ? (row[px / 2] & 0x0F) : (row[px / 2] >> 4);
        if (transparent_zero && index == 0) return false;
        colour = p.Colour(index);
        return true;
      }
      default:
        return false;
    }
  };
  auto put = [&](std::uint32_t px, std::uint32_t py, Bgr c) {
    std::uint8_t* q = out.Block.data() + layout.PixelOffset + std::uint64_t{height - 1 - py} * layout.RowStride + 3 * px;
    q[0] = c.Blue;
    q[1] = c.Green;
    q[2] = c.Red;
  };
  for (std::uint32_t py = 0; py < height; ++py) {
    const std::uint8_t* row = backdrop.Row(py);
    for (std::uint32_t px = 0; px < width; ++px) {
      Bgr c{};
      if (colour_at(backdrop, px, row, false, c)) put(px, py, c);
    }
  }
  for (std::uint32_t py = 0; py < picture.Layout.Height; ++py) {
    if (std::uint64_t{y} + py >= height) break;
    const std::uint8_t* row = picture.Row(py);
    for (std::uint32_t px = 0; px < picture.Layout.Width; ++px) {
      if (std::uint64_t{x} + px >= width) break;
      Bgr c{};
      if (colour_at(picture, px, row, true, c)) put(x + px, y + py, c);
    }
  }
  return out;
}

bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  std::filesystem::path temporary = path;
  temporary += ".part-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      error = "cannot create " + PathText(temporary) + ": " + std::strerror(errno);
      return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
      error = "cannot write " + PathText(temporary);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
#ifdef _WIN32
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = "cannot rename " + PathText(temporary) + " to " + PathText(path) + ": error " +
            std::to_string(GetLastError());
    DeleteFileW(temporary.c_str());
    return false;
  }
#else
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot rename " + PathText(temporary) + " to " + PathText(path) + ": " + ec.message();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
#endif
  return true;
}

bool WritePicture(const std::filesystem::path& path, const Picture& picture, ImageFormat format, std::string& error) {
  if (format == ImageFormat::Bmp) return WriteFileWhole(path, EncodeBmp(picture), error);
  std::vector<std::uint8_t> png;
  if (!EncodePng(picture, png, error)) return false;
  return WriteFileWhole(path, png, error);
}

}  // namespace mirotel::host
