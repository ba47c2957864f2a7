// SPDX-License-Identifier: GPL-3.0-or-later
// PNG encoding with libpng and with libspng on pictures shaped like the game's: 8-bit palette
// pictures of 320x224 and 640x448 and a 24-bit 320x224 one. Each run reports the encoded size
// as a counter, so speed and size can be weighed together.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Uncompressed input for both encoders. The makers fill it by position, so the order of the fields
// matters. Palette stays empty when Channels is 3, and the encoders read it only when Channels is
// 1.
struct Image {
  int Width = 0;
  int Height = 0;
  int Channels = 1;  // 1: palette indices; 3: RGB
  std::vector<std::uint8_t> Pixels;  // rows top first, Width * Channels bytes each
  std::vector<std::uint8_t> Palette;  // 256 RGB triples
};

// Flat areas, banded gradients, outlines and a little dithering, as in hand-drawn 256-colour
// art. Deterministic.
Image MakeIndexed(int width, int height) {
  Image image{width, height, 1, std::vector<std::uint8_t>(std::size_t(width) * height), std::vector<std::uint8_t>(768)};
  for (int i = 0; i < 256; ++i) {
    image.Palette[3 * i] = std::uint8_t(i * 255 / 255);
    // 7 is odd, so green still takes each of the 256 values once, in scattered order: entry 40
    // gets 280 & 255 = 24.
    image.Palette[3 * i + 1] = std::uint8_t((i * 7) & 255);
    image.Palette[3 * i + 2] = std::uint8_t(255 - i);
  }
  // The fixed seed gives the same pixels on each run, so png_bytes can be compared between runs.
  std::mt19937 random(1998);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The tests below overwrite this value in turn, so their order is the drawing order. The
      // bands use indices 16 to 47, each 7 rows high at height 224.
      std::uint8_t v = std::uint8_t(16 + (y * 32 / height));  // background bands
      const int dx = x - width / 2, dy = y - height / 2;
      // An ellipse about the centre, measured in squared units. At width 320 the limit is 25600,
      // which gives a half-width of 80 pixels and a half-height of about 53.
      const int r2 = dx * dx * 4 + dy * dy * 9;
      const int radius = width * width / 4;
      if (r2 < radius) v = std::uint8_t(80 + (x / 24) % 6);                  // a figure of flat zones
      // The tolerance is squared too: at width 320 it is 1920, so on the middle row the outline
      // covers distances 77 to 82 from the centre.
      if (std::abs(r2 - radius) < width * 6) v = 1;                            // its outline
      // Numbers are drawn only inside this corner, and the second only when the first passes, so
      // resizing the corner also changes the grain of the floor.
      if (x > width * 3 / 4 && y < height / 3 && (random() & 3) == 0) v = std::uint8_t(200 + random() % 8);  // dither
      if (y > height * 2 / 3) v = std::uint8_t(120 + ((x + y) / 5) % 40 + random() % 3);  // shaded, grainy floor
      image.Pixels[std::size_t(y) * width + x] = v;
    }
  }
  return image;
}

// 15-bit colour gradients expanded to 24 bits, with soft shading: the strip pictures.
Image MakeRgb(int width, int height) {
  Image image{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * height * 3), {}};
  std::mt19937 random(1220);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned grain = random() % 3;
      // Red reaches at most 28 + 2 = 30 and green 28 + 1 = 29, so scaling by 255 / 31 stays within
      // a byte. Blue wraps: at 320x224 the last pixel has 542 / 16 = 33, which becomes 1.
      const unsigned r = (x * 29 / width) + grain, g = (y * 29 / height) + (random() % 2), b = ((x + y) / 16) & 31;
      std::uint8_t* p = &image.Pixels[(std::size_t(y) * width + x) * 3];
      p[0] = std::uint8_t(r * 255 / 31);
      p[1] = std::uint8_t(g * 255 / 31);
      p[2] = std::uint8_t(b * 255 / 31);
    }
  }
  return image;
}

// Built on the first call and then shared, so repeated runs of a benchmark don't make the picture
// again.
const Image& Indexed320() {
  static const Image image = MakeIndexed(320, 224);
  return image;
}
const Image& Indexed640() {
  static const Image image = MakeIndexed(640, 448);
  return image;
}
const Image& Rgb320() {
  static const Image image = MakeRgb(320, 224);
  return image;
}

// libpng hands over the file in pieces; the I/O pointer is the vector that EncodeLibpng
// registered.
void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// Nothing is buffered here, but a null callback would select libpng's default, which treats the
// I/O pointer as a FILE.
void Flush(png_structp) {}

// level < 0: the library's defaults.
std::vector<std::uint8_t> EncodeLibpng(const Image& image, int level) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, a libpng error in the calls below jumps back here, and the
  // caller gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Append, Flush);
  if (level >= 0) png_set_compression_level(png, level);
  png_set_IHDR(png, info, image.Width, image.Height, 8,
               image.Channels == 1 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.Channels == 1) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
      palette[i] = {image.Palette[3 * i], image.Palette[3 * i + 1], image.Palette[3 * i + 2]};
    }
    // libpng keeps its own copy, so the array may end with this block.
    png_set_PLTE(png, info, palette, 256);
  }
  png_write_info(png, info);
  const std::size_t stride = std::size_t(image.Width) * image.Channels;
  for (int y = 0; y < image.Height; ++y) png_write_row(png, image.Pixels.data() + stride * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> EncodeSpng(const Image& image, int level) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes the library collect the output itself; no stream or file is set.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (level >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_ihdr ihdr{};
  ihdr.width = std::uint32_t(image.Width);
  ihdr.height = std::uint32_t(image.Height);
  ihdr.bit_depth = 8;
  ihdr.color_type = image.Channels == 1 ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  if (image.Channels == 1) {
    spng_plte plte{};
    plte.n_entries = 256;
    for (int i = 0; i < 256; ++i) {
      plte.entries[i] = {image.Palette[3 * i], image.Palette[3 * i + 1], image.Palette[3 * i + 2], 0};
    }
    spng_set_plte(ctx, &plte);
  }
  std::vector<std::uint8_t> out;
  // SPNG_FMT_PNG takes the pixels in the layout the header declares, so indices pass unchanged.
  // Finalizing writes the end of the file, which must happen before the buffer is fetched.
  if (spng_encode_image(ctx, image.Pixels.data(), image.Pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int error = 0;
    // Ownership of the buffer passes to this function, hence the free after copying.
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    if (buffer) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      out.assign(bytes, bytes + size);
      std::free(buffer);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// Times the whole encoder life, from creation to release, with the output copy.
void Run(benchmark::State& state, std::vector<std::uint8_t> (*Encode)(const Image&, int), const Image& image,
         int level) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> png = Encode(image, level);
    size = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = double(size);
  // Counts raw pixel bytes, not PNG bytes, so a library's rate doesn't depend on how well it
  // compresses.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.Pixels.size()));
}
void Libpng(benchmark::State& state, const Image& image, int level) { Run(state, EncodeLibpng, image, level); }
void Spng(benchmark::State& state, const Image& image, int level) { Run(state, EncodeSpng, image, level); }

// Decoding, as the tests do to check what was written.
void DecodeLibpng(benchmark::State& state) {
  const std::vector<std::uint8_t> png = EncodeLibpng(Indexed320(), -1);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    // Set after the header is read, which fills in the file's own format, and before the size is
    // computed from it: 320 * 224 * 3 = 215040 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    benchmark::DoNotOptimize(rgb.data());
  }
}
void DecodeSpng(benchmark::State& state) {
  // Each decoder reads the PNG its own library wrote, encoded once outside the timed loop.
  const std::vector<std::uint8_t> png = EncodeSpng(Indexed320(), -1);
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    std::size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    std::vector<std::uint8_t> rgb(size);
    spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0);
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(rgb.data());
  }
}

}  // namespace

// The picture argument is evaluated inside the benchmark's function, before Run's timed loop, so
// making it isn't measured.
BENCHMARK_CAPTURE(Libpng, libpng_indexed_320x224_default, Indexed320(), -1);
BENCHMARK_CAPTURE(Spng, spng_indexed_320x224_default, Indexed320(), -1);
BENCHMARK_CAPTURE(Libpng, libpng_indexed_640x448_default, Indexed640(), -1);
BENCHMARK_CAPTURE(Spng, spng_indexed_640x448_default, Indexed640(), -1);
BENCHMARK_CAPTURE(Libpng, libpng_rgb_320x224_default, Rgb320(), -1);
BENCHMARK_CAPTURE(Spng, spng_rgb_320x224_default, Rgb320(), -1);
// The same zlib level for both (6), so the filters and the code around zlib are compared.
BENCHMARK_CAPTURE(Libpng, libpng_indexed_640x448_level6, Indexed640(), 6);
BENCHMARK_CAPTURE(Spng, spng_indexed_640x448_level6, Indexed640(), 6);
BENCHMARK_CAPTURE(Libpng, libpng_rgb_320x224_level6, Rgb320(), 6);
BENCHMARK_CAPTURE(Spng, spng_rgb_320x224_level6, Rgb320(), 6);
// Fast settings.
BENCHMARK_CAPTURE(Libpng, libpng_indexed_640x448_level1, Indexed640(), 1);
BENCHMARK_CAPTURE(Spng, spng_indexed_640x448_level1, Indexed640(), 1);
// These two report time only, without a byte rate or size counter.
BENCHMARK(DecodeLibpng);
BENCHMARK(DecodeSpng);

BENCHMARK_MAIN();
