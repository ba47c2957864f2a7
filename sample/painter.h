// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the sample game: each shows its catalogue index in large digits on a panel,
// framed, over horizontal colour bands, so that every picture is distinct and easy to check
// by eye. The content is chosen to pack well: flat areas, horizontal bands, rows that repeat
// the row above, and everything aligned to the picture's cell grid.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mirotel::sample {

// An 8-bit picture: one colour-table index per pixel, top row first.
struct Canvas {
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::vector<std::uint8_t> Pixels;  // Width * Height

  Canvas() = default;
  Canvas(std::uint16_t width, std::uint16_t height, std::uint8_t fill = 0)
      : Width(width), Height(height), Pixels(std::size_t{width} * height, fill) {}
  std::uint8_t& At(unsigned x, unsigned y) { return Pixels[std::size_t{y} * Width + x]; }
  std::uint8_t At(unsigned x, unsigned y) const { return Pixels[std::size_t{y} * Width + x]; }
  void Fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint8_t colour);  // [x0,x1) x [y0,y1), clipped
};

// Colour-table indices that every sample palette gives the same role.
inline constexpr std::uint8_t kClear = 0;        // black; the see-through part of run-length pictures
inline constexpr std::uint8_t kFrame = 1;        // white frame
inline constexpr std::uint8_t kPanel = 2;        // dark panel behind the digits
inline constexpr std::uint8_t kDigit = 3;        // bright digits
inline constexpr std::uint8_t kExtra = 4;        // rows beyond the picture, filler cells
inline constexpr std::uint8_t kBandFirst = 16;   // 224 entries of a smooth ramp: the bands
inline constexpr unsigned kBandCount = 224;
inline constexpr std::uint8_t kBarFirst = 240;   // 16 entries of a hue wheel: the ramp bar

// How much a picture shows, from most to least: 2 adds a bar of per-pixel colour ramps
// (literal strings in the run-length code, many distinct cells), 1 bands + frame + digits,
// 0 a flat background + frame + digits.
inline constexpr int kMostDetail = 2;

struct Look {
  int Index = 0;            // the number drawn: the entry's place in the catalogue, 1 to 163
  unsigned Grid = 8;        // cell size the picture is aligned to (8 or 16)
  int Detail = kMostDetail;
  bool Tiled = false;       // made of cells: the ramp bar steps per half cell, not per pixel
  bool ClearRight = false;  // the right quarter stays kClear (see-through over a backdrop)
  int PanelDx = 0, PanelDy = 0;  // the panel moved by this many cells from the middle (kept inside)
  std::uint32_t Patches = 0;      // where nonzero, the seed of a few flat patches of whole cells over the bands
  bool Diagonal = false;    // the bands run diagonally, one colour per cell diagonal, and the frame's
                            // right and bottom sides lie in shadow: cells fit side by side only
                            // where they lie so
};

Canvas PaintIndexed(std::uint16_t width, std::uint16_t height, const Look& look);

// A picture in colour: 15-bit colour words (bit 15 clear), top row first.
struct Art {
  std::uint16_t Width = 0, Height = 0;
  std::vector<std::uint16_t> Words;
};
// An indexed picture shown in `colours`, each index in a colour of its own (one met twice is
// moved to a free colour next to it).
Art ArtOf(const Canvas& picture, std::array<std::uint16_t, 256> colours);

// The picture given each pixel the palette's nearest colour (the first of equal ones), as an
// artist's picture drawn in colour is given the palette made for it. Its neighbouring pixels
// step little in its own palette's colours and, where palettes order their colours otherwise,
// far more in another's.
Canvas Quantise(const Art& art, const std::array<std::uint16_t, 256>& palette);

// A direct-colour picture: 15-bit colour words (blue bits 10-14, green 5-9, red 0-4), top
// row first. Colour ramps per 32-pixel column, a frame and the digits.
std::vector<std::uint16_t> PaintDirect(std::uint16_t width, std::uint16_t height, int index);

// A 256-word palette of 15-bit colours; `seed` makes palettes differ from place to place.
// Some words carry bit 15, which the colour conversion ignores.
using Palette = std::array<std::uint16_t, 256>;
Palette MakePalette(std::uint32_t seed);

// The palettes of a layout game, whose content the catalogue leaves open, in one of these
// kinds (the seed picks the kind and the colours):
enum class PaletteKind : unsigned {
  Ramps,         // MakePalette: a few set colours, a smooth ramp, a hue wheel; bit 15 on every 4th word
  RandomWords,   // every word random, bit 15 clear
  RandomBit15,   // every word random, bit 15 random too
  ByBrightness,  // random colours sorted by brightness, darkest or brightest first
  Repeated,      // 2 to 16 colours repeated over the table, in runs or in turn
  WholeRamp,     // one ramp over all 256 words between two random colours, bit 15 on all or none
};
inline constexpr unsigned kPaletteKinds = 6;
PaletteKind PaletteKindOf(std::uint32_t seed);
Palette MakeVariedPalette(std::uint32_t seed);

// The palette a quantiser picks for one picture: the 256 colours most of its pixels show (and
// random colours where it shows fewer), in an order of the seed's, bit 15 clear.
Palette PickPalette(const Art& art, std::uint32_t seed);

// Blue, green, red bytes of a 15-bit colour word, each channel v * 255 / 31; bit 15 ignored.
std::array<std::uint8_t, 3> ExpandColour(std::uint16_t word);

// A stable 32-bit hash (FNV-1a) of a name and a number, for seeds.
std::uint32_t Seed(std::string_view name, std::uint32_t number);

// A 3x5 digit font: row r of digit d, bit 2 the leftmost pixel.
std::uint8_t DigitRow(int digit, int row);

}  // namespace mirotel::sample
