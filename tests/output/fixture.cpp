// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a small hand-made gallery: a few BMP pictures under awkward names (spaces, Japanese,
// '%', '&', '#', '?', quotes, parentheses), a composite, an entry with stand-in positions and a
// failed entry, the page, and expected.json describing what a browser must find on the page.
//   gallery_fixture OUT
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/gallery.h"

namespace fs = std::filesystem;
using mirotel::host::GalleryItem;

namespace {

// Masks each byte out, so bits above the low 16 are dropped and the order is low byte first on any
// host: 0x1234 gives 34 12.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, which with Put16 makes four little-endian bytes: 54 gives 36 00 00 00.
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 24-bit bottom-up BMP: a colour ramp crossed by a 4-pixel checker, so scaling shows.
bool WriteBmp(const fs::path& path, int width, int height, int seed) {
  // BMP rows are padded to a multiple of four bytes: a width of 7 needs 21 bytes and takes 24,
  // while 320 needs exactly 960.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
  const std::uint64_t pixels = stride * static_cast<std::uint64_t>(height);
  std::string bmp = "BM";
  // The pixels begin at 54, after a 14-byte file header and a 40-byte info header. The calls below
  // are the header's layout, so their order and widths must stay.
  Put32(bmp, static_cast<std::uint32_t>(54 + pixels));
  Put32(bmp, 0);
  Put32(bmp, 54);
  Put32(bmp, 40);
  Put32(bmp, static_cast<std::uint32_t>(width));
  Put32(bmp, static_cast<std::uint32_t>(height));
  Put16(bmp, 1);
  Put16(bmp, 24);
  Put32(bmp, 0);
  Put32(bmp, static_cast<std::uint32_t>(pixels));
  Put32(bmp, 2835);
  Put32(bmp, 2835);
  Put32(bmp, 0);
  Put32(bmp, 0);
  // A positive height in the header means the bottom row comes first, hence the countdown; row
  // itself still counts from the top.
  for (int row = height - 1; row >= 0; --row) {
    std::string line;
    for (int x = 0; x < width; ++x) {
      // At row 0, x from 0 to 3 is light and x from 4 to 7 dark; at row 4 the two swap.
      const bool dark = ((x / 4) + (row / 4)) % 2 != 0;
      // Each ramp runs from 0 to 255 at the last pixel; a side of one pixel divides by 1 instead
      // of 0.
      const int r = x * 255 / (width > 1 ? width - 1 : 1), g = row * 255 / (height > 1 ? height - 1 : 1);
      const int b = (seed * 67) & 0xFF;
      // BMP stores a pixel as blue, green, red.
      line += static_cast<char>(dark ? b / 2 : b);
      line += static_cast<char>(dark ? g / 2 : g);
      line += static_cast<char>(dark ? r / 2 : r);
    }
    // Every line must be exactly stride long, or the rows after it shift and the sizes in the
    // header no longer hold.
    line.resize(stride, '\0');
    bmp += line;
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
  return static_cast<bool>(out);
}

// UTF-8 bytes pass through unchanged. The cast to unsigned matters where char is signed: they
// would be negative there and be escaped as control characters.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Through char8_t the path takes the bytes as UTF-8 on every platform; a plain char string would
// be read in the native code page on Windows.
fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gallery_fixture OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  // Deletes everything already under OUT, so no file of an earlier run remains.
  fs::remove_all(out, ec);

  const std::vector<std::string> load = {"ソラミツ", "ロード画面", "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦"};
  const std::vector<std::string> marks = {"ソラミツ", "記号 #1? & 100%"};
  const std::string load_dir = "ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/";
  const std::string marks_dir = "ソラミツ/記号 #1? & 100%/";
  std::vector<GalleryItem> items = {
      {1, load, "stage1", 320, 224, "direct", true, load_dir + "001 stage1.bmp", "", "", ""},
      {2, load, "stage 2 (夜) & 100%", 64, 48, "tiled", true, load_dir + "002 stage 2 (夜) & 100%.bmp",
       load_dir + "002 stage 2 (夜) & 100% composite.bmp", "", ""},
      {3, marks, "a+b=c; 'quoted' \"x\" <b>", 7, 5, "pitched", false, marks_dir + "003 a+b=c; 'quoted' x.bmp", "",
       "", ""},
      {4, marks, "失敗", 40, 30, "direct", true, "", "", "no such file <load99.chr> & nothing read", ""},
      {5, marks, "ｼｰﾝ 5 back\\slash", 16, 16, "unpacked", true, marks_dir + "005 ｼｰﾝ 5 back\\slash.bmp", "", "", ""},
  };
  // The composite of entry 2 is larger than the stored picture, as a composed scene may be.
  const struct {
    // Counts from 0, unlike the entries' Index; 3, the failed entry, is left out as it has no
    // picture.
    std::size_t Item;
    bool Composite;
    int Width, Height;
  } files[] = {{0, false, 320, 224}, {1, false, 64, 48}, {1, true, 80, 60}, {2, false, 7, 5}, {4, false, 16, 16}};
  for (const auto& f : files) {
    const GalleryItem& item = items[f.Item];
    const std::string& relative = f.Composite ? item.Composite : item.Picture;
    if (!WriteBmp(out / FromUtf8(relative), f.Width, f.Height, item.Index)) {
      std::fprintf(stderr, "gallery_fixture: cannot write %s\n", relative.c_str());
      return 1;
    }
  }

  std::string error;
  if (!mirotel::host::WriteGallery(out, items, error)) {
    std::fprintf(stderr, "gallery_fixture: %s\n", error.c_str());
    return 1;
  }

  // Built from the same items as the page. Entry 2 is expected at its own 64 by 48, not its
  // composite's 80 by 60.
  std::string json = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const GalleryItem& item = items[i];
    json += "  {\"index\": " + std::to_string(item.Index) + ", \"caption\": " + JsonString(item.Caption) +
            ", \"width\": " + std::to_string(item.Width) + ", \"height\": " + std::to_string(item.Height) +
            ", \"failed\": " + (item.Error.empty() ? "false" : "true") +
            ", \"composite\": " + (item.Composite.empty() ? "false" : "true") +
            ", \"measured\": " + (item.Measured ? "true" : "false") + "}" + (i + 1 < items.size() ? ",\n" : "\n");
  }
  json += "]\n";
  std::ofstream expected(out / "expected.json", std::ios::binary);
  expected << json;
  return expected ? 0 : 1;
}
