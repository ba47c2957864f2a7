// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/painter.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <string>

namespace mirotel::sample {
namespace {

// Draws numbered pictures, either as palette indices or as 15-bit colour words, and builds the
// palettes that colour them. PaintIndexed paints back to front on a Canvas, from bands to frame,
// so a later step covers an earlier one. ArtOf turns such a canvas and a palette into colour
// words; PickPalette and Quantise lead from those words back to a palette and indices. PaintDirect
// writes colour words at once and reuses the panel layout and digit drawing. Random choices come
// from generators seeded by the caller's values, so adding or reordering a draw changes the ones
// after it.
constexpr std::uint8_t kFont[10][5] = {
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
};

constexpr unsigned AlignDown(unsigned value, unsigned unit) { return value / unit * unit; }
// With unit 8, 45 goes up to 48 here and down to 40 in AlignDown; unit must not be 0.
constexpr unsigned AlignUp(unsigned value, unsigned unit) { return (value + unit - 1) / unit * unit; }

constexpr std::uint16_t Rgb5(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint16_t>((r & 31u) | ((g & 31u) << 5) | ((b & 31u) << 10));
}

// xorshift32: the same numbers on every platform.
struct Random {
  std::uint32_t State;
  // A state of 0 would stay 0 through every shift and xor, so seed 0 is swapped for a fixed
  // nonzero one.
  explicit Random(std::uint32_t seed) : State(seed ? seed : 0x9E3779B9u) {}
  std::uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
  // Gives 0 to n - 1; n must not be 0, which callers ensure by their bounds.
  unsigned Below(unsigned n) { return Next() % n; }
};

// Where the digits and their panel go. All positions in pixels.
struct PanelPlace {
  unsigned X0, Y0, X1, Y1;  // panel rectangle
  unsigned TextX, TextY;    // top-left of the first digit
  unsigned Scale;           // pixels per font pixel
};

// Takes the largest scale that keeps the panel within 90% of the free width and 60% of the free
// height, then centres panel and text. For 320x240, frame 4, grid 8, unit 4 and two digits, the
// limits are 31 and 19, so the scale is 16, the panel 144x112 at (88, 64) and the text at (104,
// 80).
PanelPlace PlacePanel(unsigned area_width, unsigned height, unsigned frame, unsigned grid, unsigned unit,
                      unsigned digits) {
  const unsigned text_w = 4 * digits - 1;  // in font pixels, one pixel between digits
  const unsigned panel_w = text_w + 2;     // one font pixel of margin
  const unsigned panel_h = 7;
  const unsigned avail_w = area_width > 2 * frame ? area_width - 2 * frame : 1;
  const unsigned avail_h = height > 2 * frame ? height - 2 * frame : 1;
  unsigned scale = std::min(avail_w * 9 / 10 / panel_w, avail_h * 6 / 10 / panel_h);
  // At least one unit, even where that makes the panel larger than a tiny picture; the callers
  // clip what sticks out.
  scale = std::max(unit, AlignDown(scale, unit));
  const unsigned width = AlignUp(panel_w * scale, grid);
  const unsigned tall = AlignUp(panel_h * scale, grid);
  PanelPlace p{};
  p.Scale = scale;
  // The comparison keeps the unsigned subtraction from wrapping when the panel is wider than the
  // area.
  p.X0 = area_width > width ? AlignDown((area_width - width) / 2, grid) : 0;
  p.Y0 = height > tall ? AlignDown((height - tall) / 2, grid) : 0;
  p.X1 = p.X0 + width;
  p.Y1 = p.Y0 + tall;
  p.TextX = p.X0 + AlignDown((width - text_w * scale) / 2, unit);
  p.TextY = p.Y0 + AlignDown((tall - 5 * scale) / 2, unit);
  return p;
}

// Calls plot with one half-open square for each set font pixel and leaves clipping to it. A digit
// takes four font columns, the fourth being the gap. The text must consist of decimal digits,
// since each character less '0' picks the glyph.
template <typename Plot>
void DrawNumber(const std::string& text, unsigned x, unsigned y, unsigned scale, Plot plot) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = text[i] - '0';
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if ((DigitRow(digit, row) >> (2 - col)) & 1u) {
          const unsigned px = x + static_cast<unsigned>(4 * i + col) * scale;
          const unsigned py = y + static_cast<unsigned>(row) * scale;
          plot(px, py, px + scale, py + scale);
        }
      }
    }
  }
}

}  // namespace

void Canvas::Fill(unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint8_t colour) {
  // Only the upper bounds need clipping: the coordinates are unsigned, and a start at or beyond
  // the end leaves the loops empty.
  x1 = std::min<unsigned>(x1, Width);
  y1 = std::min<unsigned>(y1, Height);
  for (unsigned y = y0; y < y1; ++y) {
    for (unsigned x = x0; x < x1; ++x) At(x, y) = colour;
  }
}

std::uint8_t DigitRow(int digit, int row) { return kFont[digit % 10][row % 5]; }

Canvas PaintIndexed(std::uint16_t width, std::uint16_t height, const Look& look) {
  Canvas c(width, height);
  if (width == 0 || height == 0) return c;
  // At least 2, so that the half cell below is never 0 and can serve as a divisor.
  const unsigned grid = std::max(2u, look.Grid);
  const unsigned unit = grid / 2;  // font pixels and ramp steps stay on half-cell boundaries
  // At most a quarter of the shorter side, so height - frame and width - frame cannot wrap; a side
  // under 4 pixels gives no frame.
  const unsigned frame = std::min<unsigned>(unit, std::min(width, height) / 4);
  // Three quarters of the width in whole cells: 240 with a grid of 16 gives 180, rounded down to
  // 176.
  const unsigned area_w = look.ClearRight ? std::max(grid, AlignDown(width * 3u / 4u, grid)) : width;

  // Bands: one colour per grid row (or grid diagonal), stepping through the ramp.
  const unsigned bands = (height + grid - 1) / grid + (look.Diagonal ? (width + grid - 1) / grid : 0);
  // 37 shares no factor with 224, so 224 successive indices start at different places on the ramp;
  // index 7 starts at 259 % 224 = 35.
  const unsigned start = static_cast<unsigned>(look.Index) * 37u % kBandCount;
  // Spreads the bands over about 160 ramp entries: 15 bands step by 10, and more than 160 bands
  // still step by 1.
  const unsigned step = std::max(1u, 160u / std::max(1u, bands));
  const auto band_colour = [&](unsigned band) {
    unsigned ramp = (start + band * step) % (2 * kBandCount);  // up the ramp and down again
    // Mirrors the upper half, so that 224 gives 223 and 225 gives 222, and the colours turn back
    // instead of jumping from the ramp's end to its start.
    if (ramp >= kBandCount) ramp = 2 * kBandCount - 1 - ramp;
    return static_cast<std::uint8_t>(kBandFirst + ramp);
  };
  for (unsigned y = 0; y < height; ++y) {
    // Detail 0 also takes this path when Diagonal is set, and gets band 0 for the whole
    // background.
    if (!look.Diagonal || look.Detail == 0) {
      c.Fill(0, y, area_w, y + 1, band_colour(look.Detail > 0 ? y / grid : 0));
      continue;
    }
    for (unsigned x = 0; x < area_w; ++x) c.At(x, y) = band_colour((x + y) / grid);
  }

  // Patches: flat rectangles of whole cells in the extra colours, each picture's its own.
  if (look.Patches != 0) {
    Random random(look.Patches);
    const unsigned across = area_w / grid, down = height / grid;
    const unsigned count = 4 + random.Below(5);
    // The size test stands before the draws in the body, so that across - 1 and down - 1 are never
    // 0 when passed to Below.
    for (unsigned k = 0; k < count && across > 2 && down > 2; ++k) {
      const unsigned w = 1 + random.Below(std::min(5u, across - 1)), h = 1 + random.Below(std::min(4u, down - 1));
      const unsigned x = random.Below(across - w + 1), y = random.Below(down - h + 1);
      // At most 8 patches over 12 extra colours, so no two patches of a picture share an index; a
      // later patch may cover an earlier one.
      c.Fill(x * grid, y * grid, (x + w) * grid, (y + h) * grid, static_cast<std::uint8_t>(kExtra + k % (kBandFirst - kExtra)));
    }
  }

  // Ramp bar near the bottom: per-pixel hues (per half cell in tiled pictures).
  if (look.Detail >= 2 && height >= 4 * grid) {
    // One cell high with at least one whole cell below it: height 240 and grid 16 put it at rows
    // 208 to 223.
    const unsigned bar_y = AlignDown(height - 2 * grid, grid);
    const unsigned bar_unit = look.Tiled ? unit : 1;
    for (unsigned y = bar_y; y < bar_y + grid && y < height; ++y) {
      for (unsigned x = frame; x + frame < area_w; ++x) {
        c.At(x, y) = static_cast<std::uint8_t>(kBarFirst + (x / bar_unit + static_cast<unsigned>(look.Index)) % 16u);
      }
    }
  }

  // Panel and digits.
  const std::string text = std::to_string(look.Index);
  PanelPlace p = PlacePanel(area_w, height, frame, grid, unit, static_cast<unsigned>(text.size()));
  if (look.PanelDx != 0 || look.PanelDy != 0) {
    // Moved by whole cells, kept inside the frame.
    const auto move = [&](unsigned& a0, unsigned& a1, unsigned& text_at, int by, unsigned size) {
      const long room_low = static_cast<long>(a0 / grid), room_high = static_cast<long>((size > a1 ? size - a1 : 0) / grid);
      // Neither room is negative, so the clamp's bounds are in order. With a panel from 64 to 176,
      // size 232 and grid 16 there are 4 cells of room below and 3 above, so a move by 5 becomes 3
      // cells, or 48 pixels. The text moves by the same shift and keeps its place in the panel.
      const long cells = std::clamp<long>(by, -room_low, room_high);
      const long shift = cells * static_cast<long>(grid);
      a0 = static_cast<unsigned>(static_cast<long>(a0) + shift);
      a1 = static_cast<unsigned>(static_cast<long>(a1) + shift);
      text_at = static_cast<unsigned>(static_cast<long>(text_at) + shift);
    };
    move(p.X0, p.X1, p.TextX, look.PanelDx, area_w > frame ? area_w - frame : area_w);
    move(p.Y0, p.Y1, p.TextY, look.PanelDy, height > frame ? height - frame : height);
  }
  // Cut at area_w, since Fill itself clips only at the picture's full width.
  c.Fill(p.X0, p.Y0, std::min(p.X1, area_w), p.Y1, kPanel);
  DrawNumber(text, p.TextX, p.TextY, p.Scale, [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    c.Fill(x0, y0, std::min(x1, area_w), y1, kDigit);
  });

  // Frame. Round diagonal bands its right and bottom sides lie in shadow (the panel's colour),
  // so that the left edge and the right one differ as the bands do.
  const std::uint8_t far_side = look.Diagonal ? kPanel : kFrame;
  c.Fill(0, 0, area_w, frame, kFrame);
  c.Fill(0, height - frame, area_w, height, far_side);
  // The order decides the corners: the left side overwrites the bottom-left one, and the right
  // side, drawn last, takes both of its own.
  c.Fill(0, 0, frame, height, kFrame);
  if (!look.ClearRight) c.Fill(width - frame, 0, width, height, far_side);

  // Comes last, so that the top and bottom of the strip end up see-through as well.
  if (look.ClearRight) c.Fill(area_w, 0, width, height, kClear);
  return c;
}

// The palette comes by value, so the moves below don't reach the caller's copy. Entries are
// settled in index order: if 5 and 9 both hold 0x7FFF, 5 keeps it and 9 tries the nearby offsets,
// first red one step down, 0x7FFE.
Art ArtOf(const Canvas& picture, Palette colours) {
  // Each index its own colour: one that another index has already is moved a step along a
  // channel to the nearest colour still free, so that the picture's pixels stay as alike and
  // unlike as their indices.
  struct Offset {
    int R, G, B;
  };
  std::vector<Offset> near;  // the steps to a colour close by, the shortest first
  constexpr int kReach = 4;  // enough for 256 colours round any one
  for (int r = -kReach; r <= kReach; ++r)
    for (int g = -kReach; g <= kReach; ++g)
      for (int b = -kReach; b <= kReach; ++b) near.push_back({r, g, b});
  // The zero offset sorts first, so a colour not yet taken stays as it is. Stable sorting leaves
  // equal distances in loop order, which makes the choice repeatable.
  std::stable_sort(near.begin(), near.end(), [](const Offset& a, const Offset& b) {
    return std::abs(a.R) + std::abs(a.G) + std::abs(a.B) < std::abs(b.R) + std::abs(b.G) + std::abs(b.B);
  });
  std::vector<bool> used(32768, false);
  for (std::uint16_t& w : colours) {
    const int r0 = w & 31, g0 = (w >> 5) & 31, b0 = (w >> 10) & 31;
    for (const Offset& o : near) {
      const int r = r0 + o.R, g = g0 + o.G, b = b0 + o.B;
      if (r < 0 || r > 31 || g < 0 || g > 31 || b < 0 || b > 31) continue;
      const auto free = static_cast<std::uint16_t>(r | (g << 5) | (b << 10));
      if (used[free]) continue;
      w = free;
      break;
    }
    used[w & 0x7FFFu] = true;
  }
  Art out;
  out.Width = picture.Width;
  out.Height = picture.Height;
  out.Words.reserve(picture.Pixels.size());
  for (const std::uint8_t index : picture.Pixels) out.Words.push_back(static_cast<std::uint16_t>(colours[index] & 0x7FFFu));
  return out;
}

// Measures squared distance over the three channels and ignores bit 15 in both picture and
// palette. The 256-entry search runs once per distinct colour. Words must not hold more than Width
// * Height entries, since each is written to the pixel of the same position.
Canvas Quantise(const Art& art, const Palette& palette) {
  const std::uint16_t width = art.Width, height = art.Height;
  Canvas c(width, height);
  if (width == 0 || height == 0) return c;
  struct Colour {
    int R, G, B;
  };
  // Each colour to the palette's nearest, remembered for the colours met again.
  std::vector<std::int16_t> nearest(32768, -1);
  const auto index_of = [&](Colour k) {
    const std::size_t key = static_cast<std::size_t>(k.R | (k.G << 5) | (k.B << 10));
    if (nearest[key] < 0) {
      // Above the greatest possible distance, 3 * 31 * 31 = 2883, so the first entry is always
      // taken; the strict comparison then keeps the lowest index among equals.
      int best = 0, best_d = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const int r = (palette[static_cast<std::size_t>(i)] & 31) - k.R, g = ((palette[static_cast<std::size_t>(i)] >> 5) & 31) - k.G,
                  b = ((palette[static_cast<std::size_t>(i)] >> 10) & 31) - k.B;
        const int d = r * r + g * g + b * b;
        if (d < best_d) best = i, best_d = d;
      }
      nearest[key] = static_cast<std::int16_t>(best);
    }
    return static_cast<std::uint8_t>(nearest[key]);
  };
  for (std::size_t i = 0; i < art.Words.size(); ++i)
    c.Pixels[i] = index_of(Colour{art.Words[i] & 31, (art.Words[i] >> 5) & 31, (art.Words[i] >> 10) & 31});
  return c;
}

Palette PickPalette(const Art& art, std::uint32_t seed) {
  // The picture's colours by how many pixels show each, the most shown first (equal counts by
  // colour), then in an order of the seed's: what a quantiser keeps, in no order of colour.
  std::map<std::uint16_t, std::size_t> shown;
  // Bit 15 is dropped before counting, so words that differ only there count as one colour.
  for (const std::uint16_t w : art.Words) ++shown[static_cast<std::uint16_t>(w & 0x7FFFu)];
  std::vector<std::pair<std::size_t, std::uint16_t>> by_count;
  for (const auto& [colour, count] : shown) by_count.push_back({count, colour});
  // The map delivers the colours in ascending order, and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Palette p{};
  // The xor starts this sequence from another state than MakePalette's for the same seed.
  Random random(seed ^ 0x51C4ED01u);
  std::size_t kept = std::min<std::size_t>(by_count.size(), p.size());
  for (std::size_t i = 0; i < kept; ++i) p[i] = by_count[i].second;
  // Room left: colours of no pixel.
  for (std::size_t i = kept; i < p.size(); ++i) p[i] = static_cast<std::uint16_t>(random.Next() & 0x7FFFu);
  // A Fisher-Yates shuffle from the end: each place swaps with itself or one before it, so no
  // colour is lost or doubled.
  for (std::size_t i = p.size(); i > 1; --i) std::swap(p[i - 1], p[random.Below(static_cast<unsigned>(i))]);
  return p;
}

// Red rises from 0 in the top row to 31 in the bottom one, green rises from column to column, and
// blue runs against red, shifted by the index. For index 3 the top row has blue (31 + 15) % 32 =
// 14. The max calls below avoid dividing by 0 in a picture of one row or one column.
std::vector<std::uint16_t> PaintDirect(std::uint16_t width, std::uint16_t height, int index) {
  std::vector<std::uint16_t> words(std::size_t{width} * height);
  if (width == 0 || height == 0) return words;
  const unsigned columns = (width + 31u) / 32u;
  auto at = [&](unsigned x, unsigned y) -> std::uint16_t& { return words[std::size_t{y} * width + x]; };
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned column = x / 32u;
      const unsigned r = y * 31u / std::max(1u, height - 1u);
      const unsigned g = column * 31u / std::max(1u, columns - 1u);
      const unsigned b = (31u - r + static_cast<unsigned>(index) * 5u) % 32u;
      // Bit 15 on every other column of strips: the colour conversion ignores it.
      at(x, y) = static_cast<std::uint16_t>(Rgb5(r, g, b) | ((column % 2u == 0) ? 0x8000u : 0u));
    }
  }
  const std::uint16_t frame = 0x7FFF, panel = Rgb5(2, 2, 4), digit = Rgb5(31, 31, 0);
  auto fill = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1, std::uint16_t colour) {
    for (unsigned y = y0; y < std::min<unsigned>(y1, height); ++y) {
      for (unsigned x = x0; x < std::min<unsigned>(x1, width); ++x) at(x, y) = colour;
    }
  };
  const std::string text = std::to_string(index);
  const PanelPlace p = PlacePanel(width, height, 4, 8, 4, static_cast<unsigned>(text.size()));
  fill(p.X0, p.Y0, p.X1, p.Y1, panel);
  DrawNumber(text, p.TextX, p.TextY, p.Scale,
             [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1) { fill(x0, y0, x1, y1, digit); });
  fill(0, 0, width, 4, frame);
  // Taking the minimum first keeps the start from wrapping below 0 in a picture less than 4 pixels
  // high.
  fill(0, height - std::min<unsigned>(4, height), width, height, frame);
  fill(0, 0, 4, height, frame);
  fill(width - std::min<unsigned>(4, width), 0, width, height, frame);
  return words;
}

// Fills the index roles that PaintIndexed paints with, so the two must agree on the constants in
// the header.
Palette MakePalette(std::uint32_t seed) {
  Random random(seed);
  Palette p{};
  p[kClear] = 0;
  p[kFrame] = 0x7FFF;
  p[kPanel] = Rgb5(2 + random.Below(5), 2 + random.Below(5), 3 + random.Below(6));
  p[kDigit] = Rgb5(31, 24 + random.Below(8), random.Below(8));
  for (unsigned i = kExtra; i < kBandFirst; ++i) p[i] = Rgb5(random.Below(32), random.Below(32), random.Below(32));
  // The band ramp runs from a dark colour to a light one.
  const unsigned a[3] = {random.Below(12), random.Below(12), random.Below(12)};
  // At least 18 against at most 11 in a, so b[k] - a[k] below never wraps. From 5 to 25, entry 100
  // gets 5 + 20 * 100 / 223 = 13.
  const unsigned b[3] = {18 + random.Below(14), 18 + random.Below(14), 18 + random.Below(14)};
  for (unsigned i = 0; i < kBandCount; ++i) {
    unsigned c[3];
    for (int k = 0; k < 3; ++k) c[k] = a[k] + (b[k] - a[k]) * i / (kBandCount - 1);
    p[kBandFirst + i] = Rgb5(c[0], c[1], c[2]);
  }
  // A hue wheel of 16 steps, rotated by the seed.
  const unsigned turn = random.Below(16);
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned h = (i + turn) % 16;  // six sectors over 16 steps
    // The quotient picks the sector and the remainder the position f within it: h = 5 gives 30, so
    // sector 1 and f = 14 * 31 / 15 = 28, hence red 3 and green 31.
    const unsigned sector = h * 6 / 16, f = (h * 6 % 16) * 31 / 15;
    unsigned r = 0, g = 0, bl = 0;
    switch (sector) {
      case 0: r = 31, g = f; break;
      case 1: r = 31 - f, g = 31; break;
      case 2: g = 31, bl = f; break;
      case 3: g = 31 - f, bl = 31; break;
      case 4: r = f, bl = 31; break;
      default: r = 31, bl = 31 - f; break;
    }
    p[kBarFirst + i] = Rgb5(r, g, bl);
  }
  // Set last, over whatever role an entry has, kDigit included; readers here mask the bit.
  for (unsigned i = 3; i < 256; i += 4) p[i] = static_cast<std::uint16_t>(p[i] | 0x8000u);
  return p;
}

PaletteKind PaletteKindOf(std::uint32_t seed) {
  // The product wraps at 32 bits and its upper half is reduced to a kind: seed 1 gives 0x9E37 =
  // 40503, and 40503 % 6 = 3, ByBrightness.
  return static_cast<PaletteKind>((seed * 0x9E3779B1u >> 16) % kPaletteKinds);
}

// The kind depends on the seed alone and not on a draw, so PaletteKindOf tells it without building
// the palette.
Palette MakeVariedPalette(std::uint32_t seed) {
  Random random(seed ^ 0x5A17E77Eu);
  Palette p{};
  const auto any = [&] { return static_cast<std::uint16_t>(random.Next() & 0x7FFFu); };
  switch (PaletteKindOf(seed)) {
    case PaletteKind::Ramps: return MakePalette(seed);
    case PaletteKind::RandomWords:
      for (auto& w : p) w = any();
      break;
    case PaletteKind::RandomBit15:
      for (auto& w : p) w = static_cast<std::uint16_t>(random.Next());
      break;
    case PaletteKind::ByBrightness: {
      for (auto& w : p) w = any();
      // Green counts twice as much as red and red three times as much as blue: at 31 they weigh
      // 186, 93 and 31.
      const auto light = [](std::uint16_t w) { return 3 * (w & 31u) + 6 * ((w >> 5) & 31u) + ((w >> 10) & 31u); };
      std::stable_sort(p.begin(), p.end(), [&](std::uint16_t a, std::uint16_t b) { return light(a) < light(b); });
      if (random.Below(2)) std::reverse(p.begin(), p.end());
      break;
    }
    case PaletteKind::Repeated: {
      // 2 to 16, which the array below just holds.
      const unsigned count = 2 + random.Below(15);
      std::uint16_t colours[16];
      for (unsigned i = 0; i < count; ++i) colours[i] = any();
      const bool runs = random.Below(2) != 0;
      // Either runs or a repeating cycle; three colours in runs cover entries 0 to 85, 86 to 170
      // and 171 to 255.
      for (unsigned i = 0; i < 256; ++i) p[i] = colours[runs ? i * count / 256 : i % count];
      break;
    }
    case PaletteKind::WholeRamp: {
      const std::uint16_t a = any(), b = any();
      const std::uint16_t top = random.Below(2) ? 0x8000u : 0u;
      for (unsigned i = 0; i < 256; ++i) {
        unsigned c[3];
        for (int k = 0; k < 3; ++k) {
          const int from = (a >> (5 * k)) & 31, to = (b >> (5 * k)) & 31;
          // Signed arithmetic, because a channel may fall: from 20 to 5, entry 128 gets 20 - 7 =
          // 13. Dividing by 255 makes the last entry reach the end colour exactly.
          c[k] = static_cast<unsigned>(from + (to - from) * static_cast<int>(i) / 255);
        }
        p[i] = static_cast<std::uint16_t>(Rgb5(c[0], c[1], c[2]) | top);
      }
      break;
    }
  }
  return p;
}

std::array<std::uint8_t, 3> ExpandColour(std::uint16_t word) {
  // Rounds down, with both ends exact: 0 stays 0, 16 becomes 131 and 31 becomes 255.
  auto scale = [](unsigned v) { return static_cast<std::uint8_t>(v * 255u / 31u); };
  return {scale((word >> 10) & 31u), scale((word >> 5) & 31u), scale(word & 31u)};
}

std::uint32_t Seed(std::string_view name, std::uint32_t number) {
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : name) h = (h ^ ch) * 16777619u;
  // Takes the number's bytes lowest first by shifting, so the hash doesn't depend on the machine's
  // byte order.
  for (int i = 0; i < 4; ++i) h = (h ^ ((number >> (8 * i)) & 0xFFu)) * 16777619u;
  return h;
}

}  // namespace mirotel::sample
