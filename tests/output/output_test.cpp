// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures written out: BMP files read back by a reader of our own, PNG files decoded again by
// the PNG library, pictures drawn onto backdrops, and whole-or-nothing file writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#if MIROTEL_HAVE_PNG
#include <png.h>
#endif

#include "output/bmp.h"
#include "output/composite.h"
#include "output/file_names.h"
#include "output/output.h"
#include "output/png.h"
#include "output/out_folder.h"
#include "tests/host/temp_dir.h"

namespace mirotel::host {
namespace {

using testing_host::ReadBytes;
using testing_host::TempDir;

// A picture of the given pixel format; pixel(x, y) gives the index (or, for 24 bits, a value
// spread over blue, green and red), palette entry i is (i, 255 - i, i / 2).
Picture MakePicture(unsigned format, std::uint32_t width, std::uint32_t height,
                    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& pixel) {
  // LayoutFor's result is used unchecked, so the format must be one it knows: the tests use 0 for
  // 4 bits, 1 and 2 for 8 bits, and 3 for 24 bits. Width and height are cut to 16 bits, so neither
  // may pass 65535.
  Picture picture;
  picture.Layout = *readers::LayoutFor(format, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  // The block has to start as zeros: 4-bit pixels are put in with OR, and the padding at the end
  // of rows is not written later.
  picture.Block.assign(picture.Layout.Size, 0);
  WriteInfoHeader(std::span<std::uint8_t, kInfoHeaderSize>(picture.Block.data(), kInfoHeaderSize), picture.Layout);
  for (std::uint32_t i = 0; i < picture.Layout.ColourEntries(); ++i) {
    // The colour table follows the 40-byte header with four bytes an entry: blue, green, red and
    // one that stays zero.
    std::uint8_t* e = picture.Block.data() + 40 + 4 * i;
    e[0] = static_cast<std::uint8_t>(i);
    e[1] = static_cast<std::uint8_t>(255 - i);
    e[2] = static_cast<std::uint8_t>(i / 2);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    // Here y counts from the top. Row finds the place in the block, so the loop need not know that
    // the rows are stored bottom-up.
    std::uint8_t* row = picture.Row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t v = pixel(x, y);
      if (picture.Layout.BitsPerPixel == 8) {
        row[x] = static_cast<std::uint8_t>(v);
      } else if (picture.Layout.BitsPerPixel == 4) {
        // Two pixels share a byte, the left one in the high half: 5 at x = 0 and 3 at x = 1 give
        // 0x53.
        row[x / 2] |= static_cast<std::uint8_t>((x & 1) ? (v & 15) : (v & 15) << 4);
      } else {
        // The low byte goes first, so a value written 0xRRGGBB lands as blue, green, red.
        row[3 * x] = static_cast<std::uint8_t>(v);
        row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
      }
    }
  }
  return picture;
}

// Little-endian, put together from single bytes, so neither alignment nor the host's byte order
// matters. The top byte is widened to unsigned first, because shifting a promoted int by 24 could
// run into its sign bit.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// What an ordinary BMP reader sees: the pixels top row first, as indices or 0xRRGGBB, and the
// palette as 0xRRGGBB.
struct ReadBack {
  // An empty Error means that the file was read to the end. With a message set, the other fields
  // hold just what was read before the check that failed.
  std::uint32_t Width = 0, Height = 0, BitCount = 0;
  std::vector<std::uint32_t> Palette;
  std::vector<std::uint32_t> Pixels;
  std::string Error;
};

// Stops at the first check that fails: the comma expression stores the message and then returns
// the result. It shares no code with the encoder, so a mistake there is not repeated here.
ReadBack ReadBmp(const std::vector<std::uint8_t>& file) {
  ReadBack out;
  // 54 is the 14-byte file header plus the 40-byte info header. The size is tested first, because
  // the reads that follow index into both.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return out.Error = "no BMP signature", out;
  if (U32(&file[2]) != file.size()) return out.Error = "bfSize is not the file size", out;
  const std::uint32_t bits_at = U32(&file[10]);
  const std::uint8_t* info = &file[14];
  if (U32(info) != 40) return out.Error = "not a BITMAPINFOHEADER", out;
  out.Width = U32(info + 4);
  // The height is signed in the file, and a negative one means rows stored top-down. That form and
  // a height of zero are both refused.
  const auto height = static_cast<std::int32_t>(U32(info + 8));
  if (height <= 0) return out.Error = "not bottom-up", out;
  out.Height = static_cast<std::uint32_t>(height);
  if (U16(info + 12) != 1 || U32(info + 16) != 0) return out.Error = "planes or compression", out;
  out.BitCount = U16(info + 14);
  // A colour count of zero stands for the full table, 256 entries at 8 bits and 16 at 4 bits. A
  // 24-bit file is taken to have no table.
  const std::uint32_t colours = out.BitCount == 24 ? 0 : (U32(info + 32) ? U32(info + 32) : 1u << out.BitCount);
  // For a full 8-bit table the pixels must begin at 14 + 40 + 1024 = 1078.
  if (bits_at != 14 + 40 + 4 * colours) return out.Error = "bfOffBits does not follow the colour table", out;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* e = &file[54 + 4 * i];
    out.Palette.push_back((std::uint32_t{e[2]} << 16) | (e[1] << 8) | e[0]);
  }
  // Rows are rounded up to whole groups of four bytes: 7 pixels of 8 bits give (56 + 31) / 32 * 4
  // = 8. The 64-bit type keeps large sizes from wrapping before they are compared with the file
  // size.
  const std::uint64_t stride = (std::uint64_t{out.Width} * out.BitCount + 31) / 32 * 4;
  if (bits_at + stride * out.Height > file.size()) return out.Error = "pixel rows past the end", out;
  // Zero is allowed for the image size of an uncompressed file; any other value must match the
  // rows.
  if (U32(info + 20) != 0 && U32(info + 20) != stride * out.Height) return out.Error = "biSizeImage", out;
  for (std::uint32_t y = 0; y < out.Height; ++y) {
    // The bottom row is stored first, so the top row, y = 0, is read from the last place.
    const std::uint8_t* row = &file[bits_at + stride * (out.Height - 1 - y)];
    for (std::uint32_t x = 0; x < out.Width; ++x) {
      if (out.BitCount == 8) out.Pixels.push_back(row[x]);
      if (out.BitCount == 4) out.Pixels.push_back((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
      if (out.BitCount == 24)
        out.Pixels.push_back((std::uint32_t{row[3 * x + 2]} << 16) | (row[3 * x + 1] << 8) | row[3 * x]);
    }
  }
  return out;
}

// The value changes from pixel to pixel along both axes, so a shifted row or a swapped axis shows
// up as a mismatch.
std::uint32_t Expected8(std::uint32_t x, std::uint32_t y) { return (x * 37 + y * 11) & 255; }
// On the 5 by 3 pictures used below this runs from 0 to 4 + 6 = 10, so it uses 11 of the 16
// entries.
std::uint32_t Expected4(std::uint32_t x, std::uint32_t y) { return (x + 3 * y) & 15; }
// The three bytes grow at different rates, so exchanged channels are noticed: pixel (1, 0) is red
// 1, green 2, blue 3.
std::uint32_t Expected24(std::uint32_t x, std::uint32_t y) { return (x * 0x010203u + y * 0x302010u) & 0xFFFFFF; }

TEST(BmpOutput, IsTheBlockBehindAFileHeaderAndReadsBackAsThePicture) {
  struct Case {
    const char* Name;
    unsigned Format;
    std::uint32_t Width, Height;
    std::uint32_t (*Pixel)(std::uint32_t, std::uint32_t);
  };
  // The sizes cover rows with and without padding: 7 bytes are padded to 8 and a single one to 4,
  // while 4 pixels of 24 bits fill 12 bytes exactly.
  const Case cases[] = {
      {"8-bit, padded rows", 2, 7, 5, Expected8},
      {"8-bit, 128 colours", 1, 4, 3, Expected8},
      {"4-bit", 0, 8, 3, Expected4},
      {"24-bit", 3, 4, 3, Expected24},
      {"8-bit, one pixel", 2, 1, 1, Expected8},
  };
  for (const Case& c : cases) {
    const Picture picture = MakePicture(c.Format, c.Width, c.Height, c.Pixel);
    const std::vector<std::uint8_t> file = EncodeBmp(picture);
    // The file must be the 14-byte header and then the block byte for byte. Reading it back
    // afterwards shows that the header describes that block correctly.
    ASSERT_EQ(file.size(), 14 + picture.Block.size()) << c.Name;
    EXPECT_TRUE(std::equal(picture.Block.begin(), picture.Block.end(), file.begin() + 14)) << c.Name;
    const ReadBack back = ReadBmp(file);
    ASSERT_TRUE(back.Error.empty()) << c.Name << ": " << back.Error;
    EXPECT_EQ(back.Width, c.Width);
    EXPECT_EQ(back.Height, c.Height);
    for (std::uint32_t y = 0; y < c.Height; ++y)
      for (std::uint32_t x = 0; x < c.Width; ++x)
        ASSERT_EQ(back.Pixels[y * c.Width + x], c.Pixel(x, y)) << c.Name << " at " << x << "," << y;
    // ReadBmp puts red in the high byte, so entry i of MakePicture's table comes back as i / 2,
    // 255 - i, i. For 24 bits the table is empty and the loop does nothing.
    for (std::uint32_t i = 0; i < back.Palette.size(); ++i)
      ASSERT_EQ(back.Palette[i], ((i / 2) << 16) | ((255 - i) << 8) | i) << c.Name << " entry " << i;
  }
}

#if MIROTEL_HAVE_PNG

// Ok stays false unless decoding got past the end of the file's last chunk. Palette is empty when
// the file has none.
struct PngRead {
  std::uint32_t Width = 0, Height = 0;
  int BitDepth = 0, ColourType = 0;
  std::vector<png_color> Palette;
  std::vector<std::vector<std::uint8_t>> Rows;  // as stored, no transformations
  bool Ok = false;
};

// The state libpng hands back to ReadFrom. Data is borrowed and must outlive the decoding; At is
// the next byte to give out.
struct Reader {
  const std::vector<std::uint8_t>* Data;
  std::size_t At;
};

// libpng expects exactly the bytes it asks for. Where they are missing, png_error jumps back to
// the setjmp in DecodePng and does not return, so the copy below is not reached.
void ReadFrom(png_structp png, png_bytep out, png_size_t size) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->At + size > r->Data->size()) png_error(png, "truncated");
  std::memcpy(out, r->Data->data() + r->At, size);
  r->At += size;
}

PngRead DecodePng(const std::vector<std::uint8_t>& data) {
  PngRead out;
  Reader reader{&data, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, where setjmp then gives a non-zero value. The
  // point is set before the first read, so a failure in any of the steps below frees the
  // structures and returns with Ok false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out.Ok = false;
    return out;
  }
  png_set_read_fn(png, &reader, ReadFrom);
  png_read_info(png, info);
  out.Width = png_get_image_width(png, info);
  out.Height = png_get_image_height(png, info);
  out.BitDepth = png_get_bit_depth(png, info);
  out.ColourType = png_get_color_type(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  // The palette pointer refers to memory owned by the info structure, so the entries are copied
  // out before that is destroyed.
  if (png_get_PLTE(png, info, &palette, &entries)) out.Palette.assign(palette, palette + entries);
  // No transformations are set, so this is the packed size of a row: 5 pixels of 4 bits take 3
  // bytes.
  out.Rows.assign(out.Height, std::vector<std::uint8_t>(png_get_rowbytes(png, info)));
  for (auto& row : out.Rows) png_read_row(png, row.data(), nullptr);
  // Reads on to the closing chunk, so damage after the last row counts as a failure too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out.Ok = true;
  return out;
}

TEST(PngOutput, KeepsIndicesAndTheWholeColourTable) {
  for (unsigned format : {1u, 2u}) {
    const Picture picture = MakePicture(format, 7, 5, Expected8);
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(EncodePng(picture, png, error)) << error;
    const PngRead back = DecodePng(png);
    ASSERT_TRUE(back.Ok);
    EXPECT_EQ(back.ColourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(back.BitDepth, 8);
    // A 7 by 5 picture can use no more than 35 indices, yet all 256 entries must be there: without
    // a palette mode given, the table is kept whole and pixel values stay the same indices.
    ASSERT_EQ(back.Palette.size(), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) {
      const Bgr c = picture.Colour(i);
      ASSERT_EQ(back.Palette[i].red, c.Red) << i;
      ASSERT_EQ(back.Palette[i].green, c.Green) << i;
      ASSERT_EQ(back.Palette[i].blue, c.Blue) << i;
    }
    for (std::uint32_t y = 0; y < 5; ++y)
      for (std::uint32_t x = 0; x < 7; ++x) ASSERT_EQ(back.Rows[y][x], Expected8(x, y)) << x << "," << y;
  }
}

TEST(PngOutput, WritesFourBitPicturesAsSixteenColourPalettes) {
  const Picture picture = MakePicture(0, 5, 3, Expected4);
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodePng(picture, png, error)) << error;
  const PngRead back = DecodePng(png);
  ASSERT_TRUE(back.Ok);
  EXPECT_EQ(back.BitDepth, 4);
  EXPECT_EQ(back.Palette.size(), 16u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      // PNG also holds the left pixel in the high half. With 5 pixels a row, the low half of the
      // third byte belongs to no pixel and is not looked at.
      const std::uint8_t byte = back.Rows[y][x / 2];
      ASSERT_EQ((x & 1) ? byte & 15 : byte >> 4, Expected4(x, y)) << x << "," << y;
    }
}

TEST(PngOutput, WritesDirectColourPicturesAsRgb) {
  const Picture picture = MakePicture(3, 5, 3, Expected24);
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodePng(picture, png, error)) << error;
  const PngRead back = DecodePng(png);
  ASSERT_TRUE(back.Ok);
  EXPECT_EQ(back.ColourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(back.BitDepth, 8);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      // PNG stores red first while the block stores blue first, so this fails if the encoder
      // leaves the channels in the block's order.
      const std::uint8_t* p = &back.Rows[y][3 * x];
      ASSERT_EQ((std::uint32_t{p[0]} << 16) | (p[1] << 8) | p[2], Expected24(x, y)) << x << "," << y;
    }
}

TEST(PngOutput, RefusesEmptyPictures) {
  // A width of zero with four rows; the error text is expected to give that size as 0x4.
  const Picture picture = MakePicture(2, 0, 4, Expected8);
  std::vector<std::uint8_t> png;
  std::string error;
  EXPECT_FALSE(EncodePng(picture, png, error));
  EXPECT_NE(error.find("0x4"), std::string::npos) << error;
  EXPECT_TRUE(png.empty());
  // A BMP file of it is still made: header and colour table.
  EXPECT_TRUE(ReadBmp(EncodeBmp(picture)).Error.empty());
}


// Every pixel as 0xRRGGBB, whatever the form the PNG file holds it in.
std::vector<std::uint32_t> Shown(const PngRead& png) {
  // Going through colours makes files comparable whose indices or bit depths differ. The order is
  // row by row from the top, the same as in Colours.
  std::vector<std::uint32_t> pixels;
  for (const std::vector<std::uint8_t>& row : png.Rows) {
    for (std::uint32_t x = 0; x < png.Width; ++x) {
      if (png.ColourType == PNG_COLOR_TYPE_RGB) {
        pixels.push_back((std::uint32_t{row[3 * x]} << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2]);
        continue;
      }
      const int bits = png.BitDepth, per_byte = 8 / bits;
      // The leftmost pixel sits in the highest bits. At 2 bits, x = 1 shifts by 8 - 2 * 2 = 4 and
      // keeps the lowest two bits, which are bits 5 and 4 of the byte.
      const unsigned index = (row[x / per_byte] >> (8 - bits * (x % per_byte + 1))) & ((1u << bits) - 1);
      if (index >= png.Palette.size()) return {};  // not a valid file
      const png_color c = png.Palette[index];
      pixels.push_back((std::uint32_t{c.red} << 16) | (c.green << 8) | c.blue);
    }
  }
  return pixels;
}

// The chunk types of a PNG file in order, runs of IDAT as one.
std::vector<std::string> Chunks(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> kinds;
  // Starts after the 8-byte signature and goes on while a length and a type still fit.
  for (std::size_t i = 8; i + 8 <= png.size();) {
    // PNG numbers are big-endian, unlike those in BMP files.
    const std::uint32_t length = (std::uint32_t{png[i]} << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
    const std::string kind(png.begin() + static_cast<std::ptrdiff_t>(i + 4), png.begin() + static_cast<std::ptrdiff_t>(i + 8));
    // Neighbouring IDAT chunks count once, since an encoder may split the data as it likes. Any
    // other chunk that appears twice is listed twice and fails the comparison.
    if (kinds.empty() || kinds.back() != kind || kind != "IDAT") kinds.push_back(kind);
    // 12 is the length, type and CRC around the data, four bytes each.
    i += 12 + length;
  }
  return kinds;
}

// What a picture shows, as 0xRRGGBB, read from the block itself.
std::vector<std::uint32_t> Colours(const Picture& p) {
  // Taken without any encoder, so it can serve as the expected value for what Shown gets from a
  // decoded file.
  std::vector<std::uint32_t> out;
  for (std::uint32_t y = 0; y < p.Layout.Rows; ++y) {
    const std::uint8_t* row = p.Row(y);
    for (std::uint32_t x = 0; x < p.Layout.Width; ++x) {
      if (p.Layout.BitsPerPixel == 24) {
        out.push_back((std::uint32_t{row[3 * x + 2]} << 16) | (row[3 * x + 1] << 8) | row[3 * x]);
        continue;
      }
      const unsigned index = p.Layout.BitsPerPixel == 8 ? row[x] : (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
      const Bgr c = p.Colour(index);
      out.push_back((std::uint32_t{c.Red} << 16) | (c.Green << 8) | c.Blue);
    }
  }
  return out;
}

// The rows that filtered image data (each row's filter byte, then its bytes) stands for, for the
// filters none and Paeth; `step` is the bytes a pixel takes (1 for palette rows, 3 for RGB).
std::vector<std::vector<std::uint8_t>> Unfiltered(const std::vector<std::uint8_t>& data, std::size_t row_bytes,
                                                  std::size_t step) {
  std::vector<std::vector<std::uint8_t>> rows;
  // PNG treats the row above the first one as zeros.
  std::vector<std::uint8_t> above(row_bytes, 0);
  for (std::size_t at = 0; at + row_bytes + 1 <= data.size(); at += row_bytes + 1) {
    std::vector<std::uint8_t> row(row_bytes);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      // a is the byte one pixel to the left, b the one above, c the one above a; left of the row's
      // start, a and c count as zero.
      const int a = i >= step ? row[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Paeth picks whichever of a, b and c is nearest to a + b - c, with ties going to a, then b.
      // For a = 10, b = 20, c = 15 the sum is 15, the distances are 5, 5 and 0, and c is taken. A
      // filter byte other than 0 is read as Paeth.
      const int predicted = data[at] == 0 ? 0 : pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      // The sum wraps at 256, as the filter's subtraction did.
      row[i] = static_cast<std::uint8_t>(data[at + 1 + i] + predicted);
    }
    rows.push_back(row);
    // The next row is predicted from the restored bytes, not from the filtered ones.
    above = row;
  }
  return rows;
}

TEST(PngOutput, CompactShowsTheSameColoursFromOnlyThoseItUses) {
  // Entries 10 and 20 of the second picture's table are one colour: compact keeps it once.
  const auto twins = [](Picture p) {
    // Copies the four bytes of entry 10 over entry 20. The picture comes in by value, so the
    // caller's is untouched.
    std::memcpy(p.Block.data() + 40 + 4 * 20, p.Block.data() + 40 + 4 * 10, 4);
    return p;
  };
  // The expected depth is the smallest of 1, 2, 4 and 8 bits that holds the colour count: 2
  // colours need 1 bit, 3 need 2, 11 need 4 and 40 need 8. A 24-bit picture gets a palette when
  // its colours fit, as the one with three does; 300 do not fit into 256 entries, so that one
  // stays RGB.
  const struct {
    const char* Name;
    Picture Source;
    std::size_t Colours;  // in the compact file's PLTE; 0: RGB
    int BitDepth;
  } cases[] = {
      {"three indices, the last 255", MakePicture(2, 7, 5, [](auto x, auto y) { return (x + y) % 3 == 0 ? 255u : x % 2 ? 3u : 200u; }),
       3, 2},
      {"two indices of one colour and a third", twins(MakePicture(1, 5, 4, [](auto x, auto) { return x < 2 ? 10u : x < 4 ? 20u : 7u; })),
       2, 1},
      {"one colour", MakePicture(2, 1, 1, [](auto, auto) { return 77u; }), 1, 1},
      {"forty colours", MakePicture(2, 9, 9, [](auto x, auto y) { return (x + 9 * y) % 40 + 100; }), 40, 8},
      {"every colour", MakePicture(2, 16, 16, [](auto x, auto y) { return x + 16 * y; }), 256, 8},
      {"4-bit, odd width", MakePicture(0, 5, 3, Expected4), 11, 4},
      {"24-bit, three colours", MakePicture(3, 6, 2, [](auto x, auto) { return x % 3 * 0x406080u; }), 3, 2},
      {"24-bit, 300 colours", MakePicture(3, 20, 15, [](auto x, auto y) { return (x + 20 * y) * 0x010101u; }), 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> original, compact;
    std::string error;
    ASSERT_TRUE(EncodePng(c.Source, original, error, PngPalette::Original)) << error;
    ASSERT_TRUE(EncodePng(c.Source, compact, error, PngPalette::Compact)) << error;
    const PngRead before = DecodePng(original), after = DecodePng(compact);
    ASSERT_TRUE(before.Ok && after.Ok);
    // Colours are compared and not indices, because compact may number its entries differently.
    EXPECT_EQ(Shown(after), Shown(before));
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(after.Height, before.Height);
    EXPECT_EQ(after.BitDepth, c.BitDepth);
    EXPECT_EQ(after.ColourType, c.Colours ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(after.Palette.size(), c.Colours);
    // Nothing that nothing needs: no gAMA, tIME, text or other chunk.
    const std::vector<std::string> palette_file = {"IHDR", "PLTE", "IDAT", "IEND"}, rgb_file = {"IHDR", "IDAT", "IEND"};
    EXPECT_EQ(Chunks(compact), c.Colours ? palette_file : rgb_file);
    // In the original mode the block's depth alone decides the form: 24 bits give RGB, the rest a
    // palette.
    EXPECT_EQ(Chunks(original), c.Source.Layout.BitsPerPixel == 24 ? rgb_file : palette_file);
  }
}

// Each thread keeps its writer's memory from one picture to the next: pictures of every form and
// of falling and rising sizes, one after the other on one thread and on several at once, each
// read back whole by libpng (which checks every chunk's CRC and the stream's checksum). The
// slopes and the noise make rows that the Paeth filter suits and rows that it does not.
TEST(PngOutput, PictureAfterPictureOnOneThreadAndOnSeveral) {
  const auto slope = [](std::uint32_t x, std::uint32_t y) { return (x / 3 + y / 2) & 255u; };
  const auto noise = [](std::uint32_t x, std::uint32_t y) { return (x * 2654435761u ^ y * 40503u) >> 7 & 255u; };
  const auto slope24 = [](std::uint32_t x, std::uint32_t y) { return (x * 0x000102u + y * 0x010100u) & 0xFFFFFFu; };
  // Pixel is a plain function pointer. The lambdas capture nothing, and the plus sign before their
  // names turns them into pointers.
  const struct {
    unsigned Format;
    std::uint32_t Width, Height;
    std::uint32_t (*Pixel)(std::uint32_t, std::uint32_t);
    PngPalette Palette;
  } sequence[] = {
      {2, 640, 448, +slope, PngPalette::Original}, {3, 33, 17, +slope24, PngPalette::Original},
      {0, 7, 3, Expected4, PngPalette::Compact},   {2, 320, 224, +noise, PngPalette::Original},
      {3, 320, 224, +slope24, PngPalette::Original}, {2, 5, 300, +slope, PngPalette::Compact},
      {1, 1, 1, Expected8, PngPalette::Original},  {3, 6, 2, [](auto x, auto) { return x % 3 * 0x406080u; }, PngPalette::Compact},
      {0, 333, 9, Expected4, PngPalette::Original}, {2, 640, 448, +noise, PngPalette::Compact},
  };
  // What each shows, as 0xRRGGBB, read from the block itself.
  std::vector<Picture> pictures;
  // Pictures and expected colours are finished before a thread starts and are just read after
  // that, so the threads can share them without a lock.
  std::vector<std::vector<std::uint32_t>> expected;
  for (const auto& c : sequence) {
    pictures.push_back(MakePicture(c.Format, c.Width, c.Height, c.Pixel));
    expected.push_back(Colours(pictures.back()));
  }
  // Goes once round the sequence from the given start. Failures are gathered as text in the
  // caller's own list, and one bad picture does not stop the rest.
  const auto run = [&](std::size_t first, std::vector<std::string>& failures) {
    for (std::size_t k = 0; k < std::size(sequence); ++k) {
      const std::size_t i = (first + k) % std::size(sequence);
      std::vector<std::uint8_t> png;
      std::string error;
      if (!EncodePng(pictures[i], png, error, sequence[i].Palette)) {
        failures.push_back("picture " + std::to_string(i) + ": " + error);
        continue;
      }
      const PngRead back = DecodePng(png);
      // The message says how many pictures came before, which tells a fault of the picture itself
      // from one caused by memory kept from earlier ones.
      if (!back.Ok || back.Width != sequence[i].Width || back.Height != sequence[i].Height || Shown(back) != expected[i])
        failures.push_back("picture " + std::to_string(i) + " after " + std::to_string(k) + " others");
    }
  };
  std::vector<std::string> one;
  run(0, one);
  EXPECT_EQ(one, std::vector<std::string>{});
  // The four lists exist before the threads start, and each thread writes to its own one, so the
  // references stay valid and no two threads touch the same list.
  std::vector<std::vector<std::string>> several(4);
  std::vector<std::thread> threads;
  // The starts are 0, 3, 6 and 9 in a sequence of ten, so the threads work on different pictures
  // side by side. The index t is captured by value, because the loop changes it while threads run.
  for (std::size_t t = 0; t < several.size(); ++t) threads.emplace_back([&, t] { run(3 * t, several[t]); });
  // The lists may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();
  for (const auto& failures : several) EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(PngOutput, PaletteModesByName) {
  // Names match exactly, in lower case. Another spelling or an empty name gives no value, not a
  // default.
  EXPECT_EQ(ParsePngPalette("original"), PngPalette::Original);
  EXPECT_EQ(ParsePngPalette("compact"), PngPalette::Compact);
  EXPECT_EQ(ParsePngPalette("Compact"), std::nullopt);
  EXPECT_EQ(ParsePngPalette(""), std::nullopt);
}

// Runs of rows the same as the one above (rows of zeros among them), pictures of many pieces of
// rows with such runs across the pieces' edges, and rows too wide for more than one a piece:
// read back by libpng with the colours of the block, in both palette forms; the image data that
// the deflate benchmark is given holds the same rows.
TEST(PngOutput, RepeatedRowsAndRowsInPieces) {
  // Whole-number division of y makes the equal rows. In the first case rows 0 to 6 are zeros, rows
  // 7 to 13 all hold x * 3 + 1, and rows 21 to 27 are zeros again. The wide cases have rows of
  // 40000 and 36000 bytes.
  const struct {
    const char* Name;
    unsigned Format;
    std::uint32_t Width, Height;
    std::uint32_t (*Pixel)(std::uint32_t, std::uint32_t);
  } cases[] = {
      {"runs of seven equal rows, every third of zeros", 2, 37, 90,
       [](std::uint32_t x, std::uint32_t y) { return (y / 7) % 3 == 0 ? 0u : (x * 3 + y / 7) & 255u; }},
      {"zeros, then a row, then its twins", 2, 16, 12, [](std::uint32_t x, std::uint32_t y) { return y < 5 ? 0u : x + 1; }},
      {"one row, then zeros", 1, 16, 12, [](std::uint32_t x, std::uint32_t y) { return y == 0 ? x + 1 : 0u; }},
      {"4-bit, odd width, equal rows", 0, 9, 40, [](std::uint32_t x, std::uint32_t y) { return (y / 4) % 2 ? x % 16 : 0u; }},
      {"24-bit, equal rows", 3, 21, 30, [](std::uint32_t x, std::uint32_t y) { return (y / 5) * 0x030201u + x; }},
      {"24-bit, equal rows, many colours", 3, 300, 9, [](std::uint32_t x, std::uint32_t y) { return (y / 3) * 0x10000u + x * 0x101u; }},
      {"tall: equal rows across the pieces' edges", 2, 64, 1500,
       [](std::uint32_t x, std::uint32_t y) { return (y / 9) % 4 == 0 ? 0u : (x + y / 9) & 255u; }},
      {"8-bit rows wider than a piece", 2, 40000, 4, [](std::uint32_t x, std::uint32_t y) { return y == 2 ? 0u : (x / 100) & 255u; }},
      {"24-bit rows wider than a piece", 3, 12000, 4, [](std::uint32_t x, std::uint32_t y) { return y % 3 ? x * 0x010203u : 0u; }},
  };
  for (const auto& c : cases) {
    const Picture picture = MakePicture(c.Format, c.Width, c.Height, c.Pixel);
    const std::vector<std::uint32_t> expected = Colours(picture);
    for (const PngPalette palette : {PngPalette::Original, PngPalette::Compact}) {
      SCOPED_TRACE(std::string(c.Name) + (palette == PngPalette::Compact ? ", compact" : ", original"));
      std::vector<std::uint8_t> png;
      std::string error;
      ASSERT_TRUE(EncodePng(picture, png, error, palette)) << error;
      const PngRead back = DecodePng(png);
      ASSERT_TRUE(back.Ok);
      ASSERT_EQ(back.Width, c.Width);
      ASSERT_EQ(back.Height, c.Height);
      EXPECT_EQ(Shown(back), expected);
      const bool rgb = back.ColourType == PNG_COLOR_TYPE_RGB;
      // The row length comes from the decoded file, because compact may pack several indices into
      // a byte. The step is 1 for such rows as well, since the filter looks back by at least a
      // whole byte.
      EXPECT_EQ(Unfiltered(PngImageData(picture, palette), back.Rows[0].size(), rgb ? 3 : 1), back.Rows);
    }
  }
}

#endif  // MIROTEL_HAVE_PNG

TEST(CompositeOutput, DrawsThePictureFromTheTopLeftWithIndexZeroTransparent) {
  // Backdrop 6x4 (entry i = (i, 255 - i, i / 2)); picture 3x2 whose pixel (1, 0) is index 0.
  const Picture backdrop = MakePicture(2, 6, 4, [](std::uint32_t x, std::uint32_t y) { return 10 + x + 6 * y; });
  // The drawn pixels use indices 200 to 205 and the backdrop 10 to 33, so a pixel taken from the
  // wrong picture cannot look right.
  Picture picture = MakePicture(2, 3, 2, [](std::uint32_t x, std::uint32_t y) { return x == 1 && y == 0 ? 0 : 200 + x + 3 * y; });
  // The picture has a palette of its own: entry i = (0, 0, i).
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint8_t* e = picture.Block.data() + 40 + 4 * i;
    // Green is zero throughout this table, while the backdrop's is 222 or more at the indices it
    // uses. Colours looked up in the wrong table therefore differ.
    e[0] = static_cast<std::uint8_t>(i), e[1] = 0, e[2] = 0;
  }
  auto colour = [](const Picture& p, std::uint32_t index) {
    const Bgr c = p.Colour(index);
    return (std::uint32_t{c.Red} << 16) | (c.Green << 8) | c.Blue;
  };
  struct Case {
    std::uint32_t X, Y;
  };
  // At (2, 1) the picture lies wholly inside, and (0, 0) is the corner. At (5, 3) just its top
  // left pixel lands and the rest is cut off; at (9, 9) nothing lands and the backdrop must come
  // out unchanged.
  for (const Case at : {Case{2, 1}, Case{0, 0}, Case{5, 3}, Case{9, 9}}) {
    const Picture composite = Composite(backdrop, picture, at.X, at.Y);
    const ReadBack back = ReadBmp(EncodeBmp(composite));
    ASSERT_TRUE(back.Error.empty()) << back.Error;
    // Colours from two different tables meet here, so the result holds direct colour and no
    // indices.
    ASSERT_EQ(back.BitCount, 24u);
    ASSERT_EQ(back.Width, 6u);
    ASSERT_EQ(back.Height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 6; ++x) {
        std::uint32_t expected = colour(backdrop, 10 + x + 6 * y);
        const bool inside = x >= at.X && x < at.X + 3 && y >= at.Y && y < at.Y + 2;
        // The pixel of index 0 leaves the backdrop visible: with the picture at (2, 1) that is
        // pixel (3, 1) of the result.
        if (inside && !(x - at.X == 1 && y - at.Y == 0)) expected = colour(picture, 200 + (x - at.X) + 3 * (y - at.Y));
        ASSERT_EQ(back.Pixels[y * 6 + x], expected) << "at " << at.X << "," << at.Y << ": pixel " << x << "," << y;
      }
    }
  }
}

TEST(CompositeOutput, HasFourByteAlignedRowsForAnyWidth) {
  const Picture backdrop = MakePicture(2, 5, 2, Expected8);
  // The one pixel is index 0 and draws nothing, so the result shows the backdrop alone.
  const Picture picture = MakePicture(2, 1, 1, [](std::uint32_t, std::uint32_t) { return 0; });
  const Picture composite = Composite(backdrop, picture, 0, 0);
  // Five pixels take 15 bytes, which are padded to 16.
  EXPECT_EQ(composite.Layout.Stride, 16u);
  // A 24-bit block has no colour table: 40 bytes of header and two rows of 16 make 72.
  EXPECT_EQ(composite.Block.size(), 40u + 16 * 2);
  const ReadBack back = ReadBmp(EncodeBmp(composite));
  ASSERT_TRUE(back.Error.empty()) << back.Error;
  // The last pixel of the second row, index 4 * 37 + 11 = 159. A row length without the padding
  // would read it from the wrong place.
  const Bgr c = backdrop.Colour(Expected8(4, 1));
  EXPECT_EQ(back.Pixels[1 * 5 + 4], (std::uint32_t{c.Red} << 16) | (c.Green << 8) | c.Blue);
}

TEST(FileOutput, WritesWholeFilesAndLeavesNothingElse) {
  TempDir dir;
  OutputError error;
  // With false, Open takes an existing folder and does not make a missing one, as the check on the
  // folder named no shows below.
  std::optional<OutputFolder> folder = OutputFolder::Open(dir.path(), false, error);
  ASSERT_TRUE(folder) << error.Message;
  // The second write is much shorter than this one, so old bytes left at the end would show in the
  // comparison.
  ASSERT_TRUE(folder->WriteWhole("picture.bmp", std::vector<std::uint8_t>(1000, 7), error)) << error.Message;
  ASSERT_TRUE(folder->WriteWhole("picture.bmp", std::vector<std::uint8_t>(10, 8), error)) << error.Message;
  EXPECT_EQ(ReadBytes(dir / "picture.bmp"), std::vector<std::uint8_t>(10, 8));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // One name in the folder means that neither write left a helper file beside the picture.
  EXPECT_EQ(names, std::vector<std::string>{"picture.bmp"});

  // Into a folder that does not exist: nothing is written, and the message names the path.
  EXPECT_FALSE(OutputFolder::Open(dir / "no", false, error));
  EXPECT_NE(error.Message.find("no"), std::string::npos) << error.Message;
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  // Where a folder stands under the name, nothing is written and the message names the file.
  std::filesystem::create_directories(dir / "taken.bmp");
  EXPECT_FALSE(folder->WriteWhole("taken.bmp", std::vector<std::uint8_t>(4), error));
  EXPECT_NE(error.Message.find("taken.bmp"), std::string::npos) << error.Message;
  // The message must speak of the file that was asked for, not of a .part name the caller has not
  // seen.
  EXPECT_EQ(error.Message.find(".part"), std::string::npos) << error.Message;
}

TEST(FileOutput, SafeFileNamesSuitBothSystems) {
  struct Case {
    std::string_view Caption, Name;
  };
  // A character not allowed in a name, a control or a dot or space at the end becomes one
  // underscore, so no name comes out empty or as a folder reference. Device names get an
  // underscore in front whatever their case or extension, but only if the whole part before the
  // dot matches: CONSOLE and 001 CON stay. The tab case gives its length, 9, because of the NUL
  // inside.
  const Case cases[] = {
      {"009 stage1", "009 stage1"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string_view("tab\tnul\0x", 9), "tab_nul_x"},
      {"ﾒﾆｭｰ画面・その1", "ﾒﾆｭｰ画面・その1"},     // UTF-8 kept as it is
      {"みき&みさと", "みき&みさと"},
      {"trailing. ", "trailing__"},
      {".", "_"},
      {"..", "__"},
      {"", "_"},
      {"CON", "_CON"},
      {"nul.png", "_nul.png"},
      {"Com1.bmp", "_Com1.bmp"},
      {"LPT9", "_LPT9"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"001 CON", "001 CON"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.Caption), c.Name) << c.Caption;
}

TEST(FileOutput, FormatsByNameAndExtension) {
  // A format name must be in lower case, while an extension on a path is matched in any case, as
  // b.PNG below shows.
  EXPECT_EQ(ParseImageFormat("png"), ImageFormat::Png);
  EXPECT_EQ(ParseImageFormat("bmp"), ImageFormat::Bmp);
  EXPECT_EQ(ParseImageFormat("PNG"), std::nullopt);
  EXPECT_EQ(FormatOfPath("a/b.PNG"), ImageFormat::Png);
  EXPECT_EQ(FormatOfPath("b.bmp"), ImageFormat::Bmp);
  EXPECT_EQ(FormatOfPath("b.jpg"), std::nullopt);
  // A bare bmp is a file name without an extension, so it names no format.
  EXPECT_EQ(FormatOfPath("bmp"), std::nullopt);
  EXPECT_EQ(FormatOfPath("b.pngs"), std::nullopt);
  EXPECT_EQ(FormatOfPath("b."), std::nullopt);
  // The extension comes without its dot, so callers that build a file name add it, as the loop
  // below does.
  EXPECT_EQ(Extension(ImageFormat::Png), "png");
  EXPECT_EQ(Extension(ImageFormat::Bmp), "bmp");
  // Each format is found by its own extension, as a name and on a path.
  for (const ImageFormat format : kImageFormats) {
    EXPECT_EQ(ParseImageFormat(Extension(format)), format);
    EXPECT_EQ(FormatOfPath("x." + std::string(Extension(format))), format);
  }
}

}  // namespace
}  // namespace mirotel::host
