// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/sample.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "catalog/walk.h"
#include "sample/lzss_fit.h"
#include "sample/painter.h"
#include "sample/run_length_pack.h"
#include "sample/split_mix.h"
#include "sample/tiler.h"
#include "text/format.h"
#include "text/text.h"

namespace mirotel::sample {
namespace {

// Thrown inside the generator, caught by BuildSample.
struct Failure {
  std::string Message;
};
[[noreturn]] void Fail(std::string message) { throw Failure{std::move(message)}; }

constexpr std::uint64_t kMaxFileSize = 64u << 20;  // a guard against runaway offsets
using catalog::kPaletteBytes;

// --- The catalogue, walked -------------------------------------------------------------

struct Walked {
  const TCatalogNode* Node;
  int Index;
  std::string Label;
};

std::vector<Walked> Walk(const TCatalogNode* root) {
  std::vector<Walked> out;
  auto caption = [](const TCatalogNode* n) { return n->Caption ? text::ShiftJisToUtf8(n->Caption) : std::string("?"); };
  const bool complete = VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) return;
    std::string label = text::ThreeDigits(step.Index) + " ";
    for (std::size_t i = 1; i < step.Folders.size(); ++i) label += caption(step.Folders[i]) + "/";  // below the top folder
    out.push_back({step.Node, step.Index, label + caption(step.Node)});
  });
  if (!complete) Fail("the catalogue tree nests too deep");
  return out;
}

std::string FileOf(const char* name, const std::string& who) {
  if (name == nullptr || *name == 0) Fail(who + ": no file name");
  return name;
}

// --- Files and streams under construction -------------------------------------------------

struct Span {
  std::uint64_t Begin, End;
  std::string Who;
};

// Bytes placed at fixed positions; two places that disagree on a byte are a conflict.
struct Layout {
  std::vector<std::uint8_t> Bytes;
  std::vector<std::uint8_t> Set;
  std::vector<Span> Spans;
  std::uint64_t Extent = 0;  // reads reach this far

  void Place(std::uint64_t at, std::span<const std::uint8_t> bytes, const std::string& who, const std::string& where) {
    const std::uint64_t end = at + bytes.size();
    if (end > kMaxFileSize) Fail(who + ": " + where + " would reach " + text::Hex(end) + ", too far for a sample file");
    if (Bytes.size() < end) {
      Bytes.resize(end);
      Set.resize(end);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint64_t p = at + i;
      if (Set[p] && Bytes[p] != bytes[i]) {
        std::string other = "other data";
        for (const Span& s : Spans) {
          if (p >= s.Begin && p < s.End) other = s.Who;
        }
        Fail(who + ": " + where + " at " + text::Hex(p) + " overlaps " + other);
      }
      Bytes[p] = bytes[i];
      Set[p] = 1;
    }
    Spans.push_back({at, end, who});
    Reach(end, who, where);
  }
  void Reach(std::uint64_t end, const std::string& who, const std::string& where) {
    if (end > kMaxFileSize) Fail(who + ": " + where + " would reach " + text::Hex(end) + ", too far for a sample file");
    Extent = std::max(Extent, end);
  }
};

struct Key {
  int Space;  // 0: an LZSS stream; 1: an unpacked cell pool
  std::string File;
  std::uint32_t Offset;
  auto operator<=>(const Key&) const = default;
};

struct Stream {
  Layout Data;  // decoded positions
  std::vector<StoredNeed> Needs;
  std::string Who;  // the first entry placed into it
};

// A cell pool that several host-decoded tiled pictures read from its start.
struct PoolUser {
  const Walked* Entry;
  Canvas Picture;
  unsigned CellSize;
};

struct Write {
  std::string File;
  std::uint64_t Offset;
  std::vector<std::uint8_t> Bytes;
  std::string Who, Where;
};
struct ReachTo {
  std::string File;
  std::uint64_t End;
  std::string Who, Where;
};

// What one group of entries adds to the sample.
struct Contribution {
  std::map<Key, Stream> Streams;
  std::map<Key, std::vector<PoolUser>> Pools;
  std::vector<Write> Writes;
  std::vector<ReachTo> Reaches;
  std::vector<Reference> References;
  std::vector<SharedPiece> Shared;
  std::vector<std::string> Notes;
  bool SeedByEntry = false;  // SampleOptions::SeedByEntry
  std::uint64_t Vary = 0;    // SampleOptions::Vary

  Stream& StreamAt(const std::string& file, std::uint32_t offset, const std::string& who) {
    Stream& s = Streams[Key{0, file, offset}];
    if (s.Who.empty()) s.Who = who;
    return s;
  }
};

// --- Content -----------------------------------------------------------------------------

// A seed of a layout game's own, from its variation seed and a seed of the sample's.
std::uint32_t Mix(std::uint64_t vary, std::uint32_t seed) {
  return static_cast<std::uint32_t>(SplitMix64::Scramble(vary * SplitMix64::kStep + seed));
}

// The palette seeded by `seed`: the sample's kind, or in a layout game any kind.
Palette PaletteOf(const Contribution& c, std::uint32_t seed) {
  return c.Vary ? MakeVariedPalette(Mix(c.Vary, seed)) : MakePalette(seed);
}

// A layout game's choices (splitmix64).
class Chooser : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  unsigned Below(unsigned n) { return n ? static_cast<unsigned>(Next() % n) : 0; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }
};

std::vector<std::uint8_t> PaletteBytes(const Palette& palette, bool intel_order) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kPaletteBytes);
  for (std::uint16_t w : palette) {
    const auto hi = static_cast<std::uint8_t>(w >> 8), lo = static_cast<std::uint8_t>(w);
    if (intel_order) {
      bytes.push_back(lo), bytes.push_back(hi);
    } else {
      bytes.push_back(hi), bytes.push_back(lo);
    }
  }
  return bytes;
}

// The reference of an entry, its pixels still to come.
Reference ReferenceOf(const Walked& e, std::uint16_t width, std::uint16_t height) {
  Reference r;
  r.Index = e.Index;
  r.Entry = e.Node;
  r.Label = e.Label;
  r.Width = width;
  r.Height = height;
  return r;
}

Reference IndexedReference(const Walked& e, const Canvas& picture, const Palette& palette) {
  Reference r = ReferenceOf(e, picture.Width, picture.Height);
  r.Pixels = picture.Pixels;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto bgr = ExpandColour(palette[i]);
    r.ColourTable[4 * i] = bgr[0];
    r.ColourTable[4 * i + 1] = bgr[1];
    r.ColourTable[4 * i + 2] = bgr[2];
  }
  return r;
}

// Filler for decoded bytes that no entry reads as its picture (the data in front of a skip,
// gaps between pieces): 256-byte runs stepping through the band colours, which packs tightly.
std::uint8_t StreamFiller(std::uint64_t position, std::uint32_t seed) {
  return static_cast<std::uint8_t>(kBandFirst + ((position >> 8) * 11u + seed) % kBandCount);
}

// A layout game's filler for a stream's decoded bytes that no entry reads as its picture, run by
// run (the data in front of a skip, a data-mode stream's head, the gap between two pieces), in
// one of these kinds: the band runs above, zeros, 0xFF, random bytes (runs of up to 4 KB; longer
// ones get a random byte now and then over band runs, so that a chain of costumes still fits in
// front of its palette), a short random pattern repeated, or the rows of another picture.
void FillUnsetVaried(Layout& data, std::uint32_t seed) {
  std::uint64_t p = 0;
  const std::uint64_t size = data.Bytes.size();
  while (p < size) {
    if (data.Set[p]) {
      ++p;
      continue;
    }
    std::uint64_t end = p;
    while (end < size && !data.Set[end]) ++end;
    Chooser choose(Mix(seed, static_cast<std::uint32_t>(p)));
    const std::uint64_t n = end - p;
    std::uint8_t* at = data.Bytes.data() + p;
    switch (choose.Below(6)) {
      case 0:
        for (std::uint64_t i = 0; i < n; ++i) at[i] = StreamFiller(p + i, seed);
        break;
      case 1: std::fill_n(at, n, std::uint8_t{0}); break;
      case 2: std::fill_n(at, n, std::uint8_t{0xFF}); break;
      case 3:
        for (std::uint64_t i = 0; i < n; ++i) {
          at[i] = n <= 0x1000 || choose.Below(64) == 0 ? choose.Byte() : StreamFiller(p + i, seed);
        }
        break;
      case 4: {
        std::uint8_t pattern[64];
        const unsigned period = 2 + choose.Below(63);
        for (unsigned i = 0; i < period; ++i) pattern[i] = choose.Byte();
        for (std::uint64_t i = 0; i < n; ++i) at[i] = pattern[i % period];
        break;
      }
      default: {
        Look look;
        look.Index = 164 + static_cast<int>(choose.Below(836));
        look.Detail = 1;
        const auto width = static_cast<std::uint16_t>(8 * (8 + choose.Below(33)));
        const auto height = static_cast<std::uint16_t>(std::min<std::uint64_t>(480, (n + width - 1) / width));
        const Canvas other = PaintIndexed(width, std::max<std::uint16_t>(height, 1), look);
        for (std::uint64_t i = 0; i < n; ++i) at[i] = other.Pixels[i % other.Pixels.size()];
        break;
      }
    }
    p = end;
  }
}

// Filler for file bytes that nothing reads: a readable text.
std::uint8_t FileFiller(std::uint64_t position) {
  static constexpr char kText[] = "-mirotel sample-";
  return static_cast<std::uint8_t>(kText[position % (sizeof kText - 1)]);
}

Look LookFor(const Walked& e, unsigned grid, bool tiled, int detail) {
  Look look;
  look.Index = e.Index;
  look.Grid = grid;
  look.Tiled = tiled;
  look.Detail = detail;
  look.ClearRight = e.Node->Backdrop != nullptr;
  return look;
}

void RequireIndexed(const Walked& e) {
  if (e.Node->Bits().PixelFormat() != kPixelFormat8Bit256)
    Fail(e.Label + ": the sample makes 8-bit 256-colour pictures only for this kind of entry");
}

// What the entry's reader keeps of a piece's decoded stream, counted from the stream's first
// byte: the skip and the buffer behind it (beyond that, decoded bytes are dropped). The sample
// keeps every read within this where the stated sizes allow.
std::uint64_t Keeps(const Walked& e, catalog::PieceKind what) {
  const catalog::EntryReads reads = catalog::ReadsOf(*e.Node);
  const catalog::Piece* piece = reads.Find(what);
  if (piece == nullptr) Fail(e.Label + ": its reader reads no " + std::string(catalog::PieceName(what)));
  return std::uint64_t{piece->Skip} + piece->Buffer;
}

// The palette of an entry: unpacked at its offset, or packed into a stream.
Palette PlacePalette(const Walked& e, Contribution& c, bool packed, std::uint32_t palette_size,
                     std::uint32_t palette_skip, bool reads_size, const Palette* given = nullptr) {
  const TCatalogNode& n = *e.Node;
  const std::string file = FileOf(n.PaletteFile, e.Label + " (palette)");
  if (packed) {
    if (palette_size == 0) Fail(e.Label + ": PaletteSize is 0");
    Stream& s = c.StreamAt(file, n.PaletteOffset, e.Label);
    // Entries that share the stream share its palette: seeded by the first of them.
    const std::uint32_t seed = c.SeedByEntry ? Seed(s.Who, 1) : Seed(file, n.PaletteOffset);
    Palette palette = PaletteOf(c, seed);
    const std::uint64_t literals = std::uint64_t{palette_skip} + kPaletteBytes;
    if (c.Vary && literals + (literals + 7) / 8 > palette_size) {
      // A read too short for the head and 256 words as literals: the last 16 to 63 colours black.
      std::fill(palette.end() - 16 - Mix(c.Vary, seed + 1) % 48, palette.end(), std::uint16_t{0});
    }
    const std::vector<std::uint8_t> bytes = PaletteBytes(palette, n.Bits().IntelOrder());
    s.Data.Place(palette_skip, bytes, e.Label, "palette");
    s.Needs.push_back({palette_size, std::uint64_t{palette_skip} + kPaletteBytes, e.Label + " (palette)",
                       Keeps(e, catalog::PieceKind::Palette)});
    return palette;
  }
  const Palette palette = given ? *given : PaletteOf(c, Seed(file, n.PaletteOffset));
  if (reads_size && palette_size < kPaletteBytes)
    Fail(e.Label + ": PaletteSize " + text::Hex(palette_size) + " holds fewer than 256 colour words");
  c.Writes.push_back({file, n.PaletteOffset, PaletteBytes(palette, n.Bits().IntelOrder()), e.Label, "palette"});
  if (reads_size) c.Reaches.push_back({file, std::uint64_t{n.PaletteOffset} + palette_size, e.Label, "palette"});
  return palette;
}

const TDirectParams& DirectParams(const Walked& e) {
  if (e.Node->Params.Direct == nullptr) Fail(e.Label + ": no TDirectParams");
  return *e.Node->Params.Direct;
}
const TTiledParams& TiledParams(const Walked& e) {
  if (e.Node->Params.Tiled == nullptr) Fail(e.Label + ": no TTiledParams");
  return *e.Node->Params.Tiled;
}

unsigned CellSizeOf(const Walked& e) {
  const unsigned mode = e.Node->Bits().CellMode();
  if (mode != 1 && mode != 3) Fail(e.Label + ": CellMode " + std::to_string(mode) + " draws no cells");
  const unsigned size = mode == 3 ? 16 : 8;
  if (e.Node->Width % size || e.Node->Height % size)
    Fail(e.Label + ": " + std::to_string(e.Node->Width) + "x" + std::to_string(e.Node->Height) +
         " is not made of whole cells");
  return size;
}

// --- One entry of each kind ---------------------------------------------------------------

void AddTiled(const Walked& e, int detail, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  RequireIndexed(e);
  const TTiledParams& t = TiledParams(e);
  const auto bits = n.Bits();
  const unsigned size = CellSizeOf(e);
  Look look = LookFor(e, size, true, detail);
  // Pictures whose map is stored as it is show diagonal bands: where their cells lie is then
  // told by the picture itself.
  look.Diagonal = !bits.MapPacked();
  // Pictures alike of such maps are told apart by their palettes alone: each is drawn in
  // colour (the sample's look in a palette of smooth ramps of its own) and given the colours of
  // the palette a quantiser picks for it, as an artist's picture is. In a layout game half of
  // them instead keep their indices under a palette of any kind, made for no picture.
  std::optional<Art> art;
  std::optional<Palette> own;
  if (look.Diagonal && !c.Vary) {
    // The sample's each with its panel at a place of its own and a few flat patches where it
    // chooses: pictures alike differ beyond their digits, and so do their maps. (A layout's
    // keep the sample's look, whose maps of pictures alike are all but the same: which map
    // lines up which cells is then told only by the digits' cells.)
    look.PanelDx = e.Index % 7 - 3;
    look.PanelDy = e.Index / 7 % 5 - 2;
    look.Patches = Mix(0, Seed(e.Label, 7)) | 1u;
  }
  const Canvas painted = PaintIndexed(n.Width, n.Height, look);
  const std::uint32_t palette_seed = Seed(FileOf(n.PaletteFile, e.Label + " (palette)"), n.PaletteOffset);
  if (look.Diagonal && (!c.Vary || Mix(c.Vary, palette_seed + 1) % 2)) {
    art = ArtOf(painted, MakePalette(Mix(c.Vary, Seed(e.Label, 4))));
    own = PickPalette(*art, Mix(c.Vary, palette_seed));
  }
  const Palette palette = PlacePalette(e, c, bits.PalettePacked(), t.PaletteSize, t.PaletteSkip, true, own ? &*own : nullptr);
  const Canvas picture = art ? Quantise(*art, palette) : painted;
  CellPool pool(size);
  const std::vector<std::uint32_t> numbers = Tile(picture, pool);
  if (size == 16 && pool.Count() > 512)
    Fail(e.Label + ": " + std::to_string(pool.Count()) + " distinct cells, more than a map word can name");
  const std::vector<std::uint8_t> map = MapWords(numbers);

  const std::string image_file = FileOf(n.ImageFile, e.Label + " (cells)");
  const std::string map_file = FileOf(t.MapFile, e.Label + " (map)");
  const bool shared = bits.MapPacked() && map_file == image_file && t.MapOffset == n.ImageOffset;
  std::uint64_t region = pool.Bytes().size();
  if (shared && t.MapSkip > t.ImageSkip) {
    // The cells run up to the map: the room between the two skips is this picture's cells.
    region = std::uint64_t{t.MapSkip} - t.ImageSkip;
    if (region % pool.CellBytes())
      Fail(e.Label + ": the " + text::Hex(region) + " bytes between ImageSkip and MapSkip are not whole cells");
    if (region < pool.Bytes().size())
      Fail(e.Label + ": " + std::to_string(pool.Count()) + " distinct cells do not fit the " +
           std::to_string(region / pool.CellBytes()) + " that the stream holds");
    pool.AddFillerCells(region / pool.CellBytes() - pool.Count(), Seed(e.Label, 1));
  }
  if (n.ImageSize == 0) Fail(e.Label + ": ImageSize is 0");
  Stream& cells = c.StreamAt(image_file, n.ImageOffset, e.Label);
  cells.Data.Place(t.ImageSkip, pool.Bytes(), e.Label, "cells");
  cells.Needs.push_back({n.ImageSize, std::uint64_t{t.ImageSkip} + region, e.Label + " (cells)",
                         Keeps(e, catalog::PieceKind::Cells)});

  if (t.MapSize == 0) Fail(e.Label + ": MapSize is 0");
  if (bits.MapPacked()) {
    Stream& m = c.StreamAt(map_file, t.MapOffset, e.Label);
    m.Data.Place(t.MapSkip, map, e.Label, "map");
    m.Needs.push_back({t.MapSize, std::uint64_t{t.MapSkip} + map.size(), e.Label + " (map)",
                       Keeps(e, catalog::PieceKind::Map)});
  } else {
    if (t.MapSize < map.size()) Fail(e.Label + ": MapSize " + text::Hex(t.MapSize) + " is shorter than its map");
    c.Writes.push_back({map_file, t.MapOffset, map, e.Label, "map"});
    c.Reaches.push_back({map_file, std::uint64_t{t.MapOffset} + t.MapSize, e.Label, "map"});
  }
  if (shared) c.Shared.push_back({e.Node, t.ImageSkip, region, t.MapSkip, map.size()});
  c.References.push_back(IndexedReference(e, picture, palette));
}

void AddDirect(const Walked& e, int detail, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  RequireIndexed(e);
  const TDirectParams& d = DirectParams(e);
  const auto bits = n.Bits();
  const Palette palette = PlacePalette(e, c, bits.PalettePacked(), d.PaletteSize, d.PaletteSkip, false);
  const Canvas picture = PaintIndexed(n.Width, n.Height, LookFor(e, 8, false, detail));
  if (n.ImageSize == 0) Fail(e.Label + ": ImageSize is 0");
  const std::string file = FileOf(n.ImageFile, e.Label + " (pixels)");
  if (bits.RunLength()) {
    std::vector<std::uint8_t> coded = RunLengthPack(picture.Pixels, n.Width);
    if (!PadRunLength(coded, n.ImageSize))
      Fail(e.Label + ": the run-length code takes " + text::Hex(coded.size()) + " bytes, more than ImageSize " +
           text::Hex(n.ImageSize));
    c.Writes.push_back({file, n.ImageOffset, std::move(coded), e.Label, "run-length pixels"});
  } else {
    Stream& s = c.StreamAt(file, n.ImageOffset, e.Label);
    s.Data.Place(d.ImageSkip, picture.Pixels, e.Label, "pixels");
    s.Needs.push_back({n.ImageSize, std::uint64_t{d.ImageSkip} + picture.Pixels.size(), e.Label + " (pixels)",
                       Keeps(e, catalog::PieceKind::Pixels)});
  }
  c.References.push_back(IndexedReference(e, picture, palette));
}

void AddPitched(const Walked& e, int detail, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  RequireIndexed(e);
  const TDirectParams& d = DirectParams(e);
  if (n.Pitch < n.Width) Fail(e.Label + ": Pitch " + std::to_string(n.Pitch) + " is below the width");
  const Palette palette = PlacePalette(e, c, n.Bits().PalettePacked(), d.PaletteSize, d.PaletteSkip, true);
  const Canvas picture = PaintIndexed(n.Width, n.Height, LookFor(e, 8, false, detail));
  // Source rows of Pitch bytes: the picture in front, a per-band pattern in the rest; in a
  // layout game the rest is zeros, 0xFF, a value per row, or the row's first pixels again.
  std::vector<std::uint8_t> rows(std::size_t{n.Pitch} * n.Height);
  Chooser choose(Mix(c.Vary, Seed(e.Label, 3)));
  const unsigned rest = c.Vary ? choose.Below(5) : 0;
  for (unsigned y = 0; y < n.Height; ++y) {
    std::uint8_t* row = rows.data() + std::size_t{y} * n.Pitch;
    std::copy_n(picture.Pixels.data() + std::size_t{y} * n.Width, n.Width, row);
    std::uint8_t fill = static_cast<std::uint8_t>(kExtra + (y / 16u) % 12u);
    if (rest == 1) fill = 0;
    if (rest == 2) fill = 0xFF;
    if (rest == 3) fill = choose.Byte();
    std::fill(row + n.Width, row + n.Pitch, fill);
    if (rest == 4) {
      for (unsigned x = n.Width; x < n.Pitch; ++x) row[x] = row[x - n.Width];
    }
  }
  if (n.ImageSize == 0) Fail(e.Label + ": ImageSize is 0");
  Stream& s = c.StreamAt(FileOf(n.ImageFile, e.Label + " (pixels)"), n.ImageOffset, e.Label);
  s.Data.Place(d.ImageSkip, rows, e.Label, "source rows");
  s.Needs.push_back({n.ImageSize, std::uint64_t{d.ImageSkip} + rows.size(), e.Label + " (pixels)",
                     Keeps(e, catalog::PieceKind::Pixels)});
  c.References.push_back(IndexedReference(e, picture, palette));
}

void AddHostPlain(const Walked& e, int detail, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  RequireIndexed(e);
  const Palette palette = PlacePalette(e, c, false, kPaletteBytes, 0, false);
  const Canvas picture = PaintIndexed(n.Width, n.Height, LookFor(e, 8, false, detail));
  if (n.ImageSize < picture.Pixels.size())
    Fail(e.Label + ": ImageSize " + text::Hex(n.ImageSize) + " is smaller than its " + text::Hex(picture.Pixels.size()) +
         " pixels");
  std::vector<std::uint8_t> bytes = picture.Pixels;
  // Rows behind the picture (where the stored area is taller): stripes.
  for (std::size_t i = bytes.size(); i < n.ImageSize; ++i) {
    const std::size_t row = i / std::max<std::size_t>(1, n.Width);
    bytes.push_back(static_cast<std::uint8_t>(kExtra + row % 12u));
  }
  c.Writes.push_back({FileOf(n.ImageFile, e.Label), n.ImageOffset, std::move(bytes), e.Label, "pixels"});
  c.References.push_back(IndexedReference(e, picture, palette));
}

void AddHostTiled(const Walked& e, int detail, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  RequireIndexed(e);
  const TTiledParams& t = TiledParams(e);
  const unsigned size = CellSizeOf(e);
  const Palette palette = PlacePalette(e, c, false, t.PaletteSize, 0, true);
  Canvas picture = PaintIndexed(n.Width, n.Height, LookFor(e, size, true, detail));
  c.References.push_back(IndexedReference(e, picture, palette));
  c.Pools[Key{1, FileOf(n.ImageFile, e.Label + " (cells)"), n.ImageOffset}].push_back({&e, std::move(picture), size});
}

void AddHostStrips(const Walked& e, Contribution& c) {
  const TCatalogNode& n = *e.Node;
  if (n.Bits().PixelFormat() != kPixelFormat15Bit) Fail(e.Label + ": a strip picture must be direct colour");
  const std::vector<std::uint16_t> words = PaintDirect(n.Width, n.Height, e.Index);
  std::vector<std::uint8_t> bytes;
  for (const TStripRec* s = n.Params.Strips; s && (s->X | s->Y | s->Width | s->Height); ++s) {
    if (std::uint32_t{s->X} + s->Width > n.Width || std::uint32_t{s->Y} + s->Height > n.Height)
      Fail(e.Label + ": a strip reaches outside the picture");
    for (unsigned y = s->Y; y < std::uint32_t{s->Y} + s->Height; ++y) {
      for (unsigned x = s->X; x < std::uint32_t{s->X} + s->Width; ++x) {
        const std::uint16_t w = words[std::size_t{y} * n.Width + x];
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        bytes.push_back(static_cast<std::uint8_t>(w));
      }
    }
  }
  if (bytes.empty()) Fail(e.Label + ": an empty strip list");
  if (bytes.size() > n.ImageSize)
    Fail(e.Label + ": its strips take " + text::Hex(bytes.size()) + " bytes, more than ImageSize " + text::Hex(n.ImageSize));
  const std::string file = FileOf(n.ImageFile, e.Label);
  c.Writes.push_back({file, n.ImageOffset, std::move(bytes), e.Label, "strips"});
  c.Reaches.push_back({file, std::uint64_t{n.ImageOffset} + n.ImageSize, e.Label, "strips"});

  Reference r = ReferenceOf(e, n.Width, n.Height);
  r.DirectColour = true;
  r.Pixels.reserve(words.size() * 3);
  for (std::uint16_t w : words) {
    const auto bgr = ExpandColour(w);
    r.Pixels.insert(r.Pixels.end(), bgr.begin(), bgr.end());
  }
  c.References.push_back(std::move(r));
}

// --- Groups of entries that share data ----------------------------------------------------

using catalog::EntryKind;

// The entry's kind (catalog/reads.h), where the sample makes entries of that kind.
EntryKind KindOf(const Walked& e) {
  const auto bits = e.Node->Bits();
  const EntryKind kind = catalog::KindOf(*e.Node);
  const bool params = e.Node->Params.Raw != nullptr;
  switch (kind) {
    case EntryKind::Direct:
    case EntryKind::Tiled:
    case EntryKind::Pitched: return kind;
    case EntryKind::HostUnpacked:
      if (!params) return kind;
      break;
    case EntryKind::HostTiled:
      if (params) return kind;
      break;
    case EntryKind::HostStrips:
      if (params && bits.PixelFormat() == kPixelFormat15Bit) return kind;
      break;
    case EntryKind::None:
      if (bits.PluginDecoded()) Fail(e.Label + ": ReaderSlot " + std::to_string(bits.ReaderSlot()) + " names no reader");
      break;
  }
  Fail(e.Label + ": a kind of host-decoded entry the sample does not make");
}

// The shared places an entry's data lies in: entries that share one are built together.
std::vector<Key> SharedKeys(const Walked& e) {
  const TCatalogNode& n = *e.Node;
  const auto bits = n.Bits();
  std::vector<Key> keys;
  auto file = [&](const char* name) { return FileOf(name, e.Label); };
  switch (KindOf(e)) {
    case EntryKind::Tiled:
      keys.push_back({0, file(n.ImageFile), n.ImageOffset});
      if (bits.MapPacked()) keys.push_back({0, file(TiledParams(e).MapFile), TiledParams(e).MapOffset});
      if (bits.PalettePacked()) keys.push_back({0, file(n.PaletteFile), n.PaletteOffset});
      break;
    case EntryKind::Direct:
    case EntryKind::Pitched:
      if (!(KindOf(e) == EntryKind::Direct && bits.RunLength())) keys.push_back({0, file(n.ImageFile), n.ImageOffset});
      if (bits.PalettePacked()) keys.push_back({0, file(n.PaletteFile), n.PaletteOffset});
      break;
    case EntryKind::HostTiled:
      keys.push_back({1, file(n.ImageFile), n.ImageOffset});
      break;
    default:
      break;
  }
  return keys;
}

void AddEntry(const Walked& e, int detail, Contribution& c) {
  switch (KindOf(e)) {
    case EntryKind::Tiled: return AddTiled(e, detail, c);
    case EntryKind::Direct: return AddDirect(e, detail, c);
    case EntryKind::Pitched: return AddPitched(e, detail, c);
    case EntryKind::HostUnpacked: return AddHostPlain(e, detail, c);
    case EntryKind::HostTiled: return AddHostTiled(e, detail, c);
    case EntryKind::HostStrips: return AddHostStrips(e, c);
    case EntryKind::None: return;  // KindOf fails first
  }
}

// Cells that several host-decoded pictures read from one start, each to its own length:
// the picture that reads least comes first, and each next one adds the cells it lacks.
void FinishPool(const Key& key, std::vector<PoolUser>& users, Contribution& c) {
  std::stable_sort(users.begin(), users.end(), [](const PoolUser& a, const PoolUser& b) {
    return a.Entry->Node->ImageSize < b.Entry->Node->ImageSize;
  });
  CellPool pool(users.front().CellSize);
  std::uint64_t longest = 0;
  for (PoolUser& u : users) {
    const Walked& e = *u.Entry;
    const TCatalogNode& n = *e.Node;
    const TTiledParams& t = TiledParams(e);
    if (u.CellSize != pool.CellSize()) Fail(e.Label + ": shares a cell pool with pictures of another cell size");
    const std::vector<std::uint32_t> numbers = Tile(u.Picture, pool);
    const std::uint64_t room = n.ImageSize / pool.CellBytes();
    if (pool.Count() > room)
      Fail(e.Label + ": needs the first " + std::to_string(pool.Count()) + " cells of the pool, ImageSize " +
           text::Hex(n.ImageSize) + " reaches " + std::to_string(room));
    pool.AddFillerCells(room - pool.Count(), Seed(e.Label, 2));
    const std::vector<std::uint8_t> map = MapWords(numbers);
    if (t.MapSize < map.size()) Fail(e.Label + ": MapSize " + text::Hex(t.MapSize) + " is shorter than its map");
    const std::string map_file = FileOf(t.MapFile, e.Label + " (map)");
    c.Writes.push_back({map_file, t.MapOffset, map, e.Label, "map"});
    c.Reaches.push_back({map_file, std::uint64_t{t.MapOffset} + t.MapSize, e.Label, "map"});
    longest = std::max<std::uint64_t>(longest, n.ImageSize);
  }
  const std::string& who = users.front().Entry->Label;
  c.Writes.push_back({key.File, key.Offset, pool.Bytes(), who, "cell pool"});
  c.Reaches.push_back({key.File, key.Offset + longest, who, "cell pool"});
}

// The pictures of a stream that several tiled pictures share follow one another: cells,
// then map, the next cells at the first multiple of 4 behind the map.
void CheckShared(const std::vector<SharedPiece>& pieces, const std::vector<Walked>& all) {
  std::map<std::pair<std::string, std::uint32_t>, std::vector<const SharedPiece*>> by_stream;
  for (const SharedPiece& p : pieces) by_stream[{p.Entry->ImageFile, p.Entry->ImageOffset}].push_back(&p);
  auto label = [&](const TCatalogNode* node) {
    for (const Walked& w : all) {
      if (w.Node == node) return w.Label;
    }
    return std::string("?");
  };
  for (const auto& [where, list] : by_stream) {
    if (list.size() < 2) continue;
    std::uint64_t expected = 0;
    for (const SharedPiece* p : list) {
      if (p->CellsAt != expected)
        Fail(label(p->Entry) + ": its cells lie at decoded byte " + text::Hex(p->CellsAt) + " of the shared stream, " +
             text::Hex(expected) + " follows the picture before it");
      if (p->MapAt != p->CellsAt + p->CellsBytes)
        Fail(label(p->Entry) + ": its map does not follow its cells");
      expected = (p->MapAt + p->MapBytes + 3) / 4 * 4;
    }
  }
}

Contribution BuildGroup(const std::vector<const Walked*>& group, int detail, const std::vector<Walked>& all,
                        const SampleOptions& options) {
  Contribution c;
  c.SeedByEntry = options.SeedByEntry;
  c.Vary = options.Vary;
  for (const Walked* e : group) AddEntry(*e, detail, c);
  for (auto& [key, users] : c.Pools) FinishPool(key, users, c);
  CheckShared(c.Shared, all);
  return c;
}

// Groups: entries joined by any stream or pool they share, in walk order; by the index of each
// group's first entry.
std::map<int, std::vector<const Walked*>> GroupsOf(const std::vector<Walked>& entries) {
  std::vector<int> parent(entries.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto group_of = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::map<Key, int> owner;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const Key& k : SharedKeys(entries[i])) {
      auto [it, added] = owner.emplace(k, static_cast<int>(i));
      if (!added) parent[group_of(static_cast<int>(i))] = group_of(it->second);
    }
  }
  std::map<int, std::vector<const Walked*>> groups;  // by the smallest index's root
  std::vector<int> first_of(entries.size(), -1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int r = group_of(static_cast<int>(i));
    if (first_of[r] < 0) first_of[r] = static_cast<int>(i);
    groups[first_of[r]].push_back(&entries[i]);
  }
  return groups;
}

// Each packed stream of `c`: what no piece set filled in, then packed to the reads its
// pictures make. Fails where a stream cannot be fitted.
std::map<Key, FittedStream> FitStreams(Contribution& c, const SampleOptions& options) {
  std::map<Key, FittedStream> fitted;
  for (auto& [key, stream] : c.Streams) {
    Layout& data = stream.Data;
    std::uint64_t size = data.Bytes.size();
    for (const StoredNeed& need : stream.Needs) size = std::max(size, need.Decoded);
    data.Bytes.resize(size);
    data.Set.resize(size);
    const std::uint32_t seed = options.SeedByEntry ? Seed(stream.Who, 0) : Seed(key.File, key.Offset);
    FitStyle style;
    if (options.Vary) {
      const std::uint32_t own = Mix(options.Vary, seed);
      FillUnsetVaried(data, own);
      Chooser choose(own);
      style.Grow = true;
      style.LastFlags = static_cast<FitStyle::Bits>(choose.Below(3));
      style.Padding = static_cast<FitStyle::Fill>(choose.Below(4));
      style.Seed = own;
    } else {
      for (std::uint64_t p = 0; p < size; ++p) {
        if (!data.Set[p]) data.Bytes[p] = StreamFiller(p, seed);
      }
    }
    FittedStream f;
    std::string why;
    if (!FitLzss(data.Bytes, stream.Needs, f, why, style)) Fail(why);
    fitted.emplace(key, std::move(f));
  }
  return fitted;
}

struct FittedGroup {
  Contribution Made;
  std::map<Key, FittedStream> Fitted;
};

// A group built at the most detail whose streams fit, with a note where that is less than the
// most. Fails with the last cause where none fits.
FittedGroup FitGroup(const std::vector<const Walked*>& group, const std::vector<Walked>& all, const SampleOptions& options) {
  std::optional<Contribution> made;
  std::map<Key, FittedStream> fitted;
  std::string last_error;
  int used = kMostDetail;
  for (int detail = kMostDetail; detail >= 0 && !made; --detail) {
    try {
      Contribution c = BuildGroup(group, detail, all, options);
      fitted = FitStreams(c, options);
      made = std::move(c);
      used = detail;
    } catch (const Failure& f) {
      last_error = f.Message;
    }
  }
  if (!made) Fail(last_error);
  if (used < kMostDetail) {
    made->Notes.push_back(group.front()->Label + (group.size() > 1 ? " and the entries sharing its data" : "") +
                          ": drawn with less detail to fit (" + last_error + ")");
  }
  return {std::move(*made), std::move(fitted)};
}

// A fitted group into the files (its streams, pieces and reaches) and into the sample (its
// stream reports, references, shared pieces and notes).
void PlaceGroup(FittedGroup& g, std::map<std::string, Layout>& files, std::vector<Reference>& references, Sample& sample) {
  Contribution& c = g.Made;
  for (auto& [key, f] : g.Fitted) {
    const Stream& s = c.Streams.at(key);
    files[key.File].Place(key.Offset, f.Bytes, s.Who, "packed stream");
    StreamReport report{key.File, key.Offset, s.Who, s.Data.Bytes.size(), f.Packed, f.Bytes.size(), f.Padding, 0, {}};
    std::vector<LzssItem> items;
    ParseLzss(f.Bytes, items);
    for (const LzssItem& item : items) report.References += item.Literal ? 0 : 1;
    for (const StoredNeed& need : s.Needs) {
      const std::uint64_t decodes = DecodedWithin(f.Bytes, need.Stored);
      report.Reads.push_back({need.Who, need.Stored, need.Decoded, decodes, need.Capacity});
      if (need.Capacity && decodes > need.Capacity) {
        c.Notes.push_back(need.Who + ": its " + text::Hex(need.Stored) + " stored bytes decode to " + text::Hex(decodes) +
                          ", more than the reader keeps (" + text::Hex(need.Capacity) + "); the rest is dropped");
      }
    }
    sample.Streams.push_back(std::move(report));
  }
  for (const Write& w : c.Writes) files[w.File].Place(w.Offset, w.Bytes, w.Who, w.Where);
  for (const ReachTo& r : c.Reaches) files[r.File].Reach(r.End, r.Who, r.Where);
  for (Reference& r : c.References) references.push_back(std::move(r));
  for (const SharedPiece& p : c.Shared) sample.SharedStreams.push_back(p);
  for (std::string& n : c.Notes) sample.Notes.push_back(std::move(n));
}

// The streams by file and offset, the references in walk order, the shared pieces in the
// order of their entries.
void Order(Sample& sample, std::vector<Reference> references) {
  std::sort(sample.Streams.begin(), sample.Streams.end(), [](const StreamReport& a, const StreamReport& b) {
    return std::tie(a.File, a.Offset) < std::tie(b.File, b.Offset);
  });
  std::sort(references.begin(), references.end(),
            [](const Reference& a, const Reference& b) { return a.Index < b.Index; });
  std::stable_sort(sample.SharedStreams.begin(), sample.SharedStreams.end(),
                   [&](const SharedPiece& a, const SharedPiece& b) {
                     auto index = [&](const TCatalogNode* n) {
                       for (const Reference& r : references) {
                         if (r.Entry == n) return r.Index;
                       }
                       return 0;
                     };
                     return index(a.Entry) < index(b.Entry);
                   });
  sample.References = std::move(references);
}

// Every file whole, to its furthest reach: the bytes no piece set are filler.
void FillFiles(std::map<std::string, Layout>& files, Sample& sample) {
  for (auto& [name, layout] : files) {
    std::vector<std::uint8_t> bytes = std::move(layout.Bytes);
    const std::uint64_t size = std::max<std::uint64_t>(layout.Extent, bytes.size());
    const std::size_t placed = bytes.size();
    bytes.resize(size);
    for (std::uint64_t p = 0; p < size; ++p) {
      if (p >= placed || !layout.Set[p]) bytes[p] = FileFiller(p);
    }
    sample.Files.emplace(name, std::move(bytes));
  }
}

}  // namespace

bool BuildSample(Sample& sample, std::string& error) { return BuildSample(kRootList, sample, error); }

bool BuildSample(const TCatalogNode* root, Sample& sample, std::string& error) {
  return BuildSample(root, sample, error, SampleOptions{});
}

bool BuildSample(const TCatalogNode* root, Sample& sample, std::string& error, const SampleOptions& options) {
  sample = Sample{};
  try {
    const std::vector<Walked> entries = Walk(root);
    std::map<std::string, Layout> files;
    std::vector<Reference> references;
    for (const auto& [first, group] : GroupsOf(entries)) {
      FittedGroup fitted = FitGroup(group, entries, options);
      PlaceGroup(fitted, files, references, sample);
    }
    Order(sample, std::move(references));
    FillFiles(files, sample);
  } catch (const Failure& f) {
    error = f.Message;
    sample = Sample{};
    return false;
  }
  return true;
}

bool WriteSample(const Sample& sample, const std::filesystem::path& directory, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    error = text::PathText(directory) + ": " + ec.message();
    return false;
  }
  for (const auto& [name, bytes] : sample.Files) {
    const std::filesystem::path path = directory / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      error = text::PathText(path) + ": cannot be written";
      return false;
    }
  }
  return true;
}

}  // namespace mirotel::sample
