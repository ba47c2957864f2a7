// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample/layout.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "catalog/walk.h"
#include "codec/lzss_pack.h"
#include "host/entry_ref.h"
#include "sample/painter.h"
#include "sample/run_length_pack.h"
#include "sample/split_mix.h"

namespace mirotel::sample {
namespace {

struct Failure {
  std::string Message;
};
[[noreturn]] void Fail(std::string message) { throw Failure{std::move(message)}; }

std::string Hex(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

constexpr std::uint64_t RoundUp4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }
using catalog::Place;
using catalog::PlaceRule;
constexpr std::uint64_t LzssWorstCase(std::uint64_t decoded) { return decoded + (decoded + 7) / 8; }


// The layout's choices (splitmix64).
class Random : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  bool Percent(unsigned p) { return Below(100) < p; }
  // A gap in bytes, a multiple of 4: often none, mostly small, now and then large.
  std::uint64_t Gap(std::uint64_t large) {
    const unsigned kind = static_cast<unsigned>(Below(10));
    if (kind < 3) return 0;
    if (kind < 8) return 4 * (1 + Below(64));
    return 4 * (1 + Below(std::max<std::uint64_t>(1, large / 4)));
  }
};

// ---- The catalogue as the layout sees it ---------------------------------------------------

// Each entry goes by the rule the catalogue places its data by (PlacementRuleOf): which of
// its offsets follow another piece, and how; never by its folder's caption.
struct Entry {
  int Index = 0;
  const TCatalogNode* Node = nullptr;
  std::vector<std::string> Path;  // UTF-8, from "ソラミツ"
  std::uint32_t Mask = 0;         // stand-in fields
  const catalog::PlacementRule* Rule = nullptr;
};

std::vector<Entry> Entries(const TCatalogNode* root) {
  const CatalogueWalk walk = WalkCatalogue(root);
  std::vector<Entry> entries;
  for (const WalkNode& w : walk.Nodes) {
    if (w.IsFolder()) continue;
    const StandIn* s = FindStandIn(w.Index);
    entries.push_back({w.Index, w.Node, host::CaptionPath(w), s ? s->Mask : 0u, &PlacementRuleOf(w.Index)});
  }
  return entries;
}

// The values a layout gives one entry: only the fields of its mask are written out.
struct Values {
  std::uint32_t PaletteOffset = 0, ImageOffset = 0, ImageSize = 0, MapOffset = 0, ImageSkip = 0;
};

Values ValuesOf(const TCatalogNode& n) {
  Values v{n.PaletteOffset, n.ImageOffset, n.ImageSize, 0, 0};
  switch (ParamsKindOf(n)) {
    case ParamsKind::Tiled:
      v.MapOffset = n.Params.Tiled->MapOffset;
      v.ImageSkip = n.Params.Tiled->ImageSkip;
      break;
    case ParamsKind::Direct:
      v.ImageSkip = n.Params.Direct->ImageSkip;
      break;
    default:
      break;
  }
  return v;
}

std::uint32_t Narrow(std::uint64_t v, const Entry& e) {
  if (v > 0xFFFFFFFFu) Fail("entry " + std::to_string(e.Index) + ": " + Hex(v) + " does not fit 32 bits");
  return static_cast<std::uint32_t>(v);
}

host::PositionRecord Record(const Entry& e, const Values& v, std::uint64_t seed) {
  host::PositionRecord r;
  r.Index = e.Index;
  r.Path = e.Path;
  r.State = host::PositionStatus::Measured;
  r.Method = "generator";
  r.Evidence = "the layout of seed " + std::to_string(seed) + " of the sample game";
  if (e.Mask & kStandInPaletteOffset) r.Fields.push_back({kStandInPaletteOffset, v.PaletteOffset});
  if (e.Mask & kStandInImageOffset) r.Fields.push_back({kStandInImageOffset, v.ImageOffset});
  if (e.Mask & kStandInImageSize) r.Fields.push_back({kStandInImageSize, v.ImageSize});
  if (e.Mask & kStandInMapOffset) r.Fields.push_back({kStandInMapOffset, v.MapOffset});
  if (e.Mask & kStandInImageSkip) r.Fields.push_back({kStandInImageSkip, v.ImageSkip});
  return r;
}

host::PositionOverlay Overlay(const std::vector<Entry>& entries, const std::map<int, Values>& values,
                              std::uint64_t seed, host::PositionsFile* truth = nullptr) {
  host::PositionsFile file;
  for (const Entry& e : entries) {
    if (e.Mask == 0) continue;
    file.Entries.push_back(Record(e, values.at(e.Index), seed));
  }
  host::PositionOverlay overlay;
  std::string error;
  if (!host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), file, overlay, error)) Fail(error);
  if (truth) *truth = std::move(file);
  return overlay;
}

// ---- Free space of a file ------------------------------------------------------------------

struct Interval {
  std::uint64_t Begin, End;  // End: kOpenEnd where nothing lies behind
};
constexpr std::uint64_t kOpenEnd = ~std::uint64_t{0};

// What every entry of `root` reads of `file`, as [begin, end) stretches, sorted and merged.
std::vector<Interval> Occupied(const TCatalogNode* root, const std::string& file, const std::set<const void*>& skip = {}) {
  std::vector<Interval> used;
  VisitCatalogue(root, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const TCatalogNode& n = *step.Node;
    auto add = [&](const char* name, std::uint64_t at, std::uint64_t size, const void* piece) {
      if (name && size && file == name && !skip.count(piece)) used.push_back({at, at + size});
    };
    // Each piece is known by the field that places it: the palette, the picture, the map (the node).
    const catalog::EntryReads reads = catalog::ReadsOf(n);
    for (const catalog::Piece& piece : reads.All()) {
      const void* id = piece.What == catalog::PieceKind::Palette ? static_cast<const void*>(&n.PaletteOffset)
                       : piece.What == catalog::PieceKind::Map   ? static_cast<const void*>(&n)
                                                                 : static_cast<const void*>(&n.ImageOffset);
      add(piece.File, piece.Offset, piece.Stored, id);
    }
  });
  std::sort(used.begin(), used.end(), [](const Interval& a, const Interval& b) { return a.Begin < b.Begin; });
  std::vector<Interval> merged;
  for (const Interval& i : used) {
    if (!merged.empty() && i.Begin <= merged.back().End) {
      merged.back().End = std::max(merged.back().End, i.End);
    } else {
      merged.push_back(i);
    }
  }
  return merged;
}

std::vector<Interval> Complement(const std::vector<Interval>& used, std::uint64_t end) {
  std::vector<Interval> free;
  std::uint64_t at = 0;
  for (const Interval& i : used) {
    if (i.Begin > at) free.push_back({at, i.Begin});
    at = std::max(at, i.End);
  }
  if (end > at) free.push_back({at, end});
  return free;
}

// ---- Choosing the values -------------------------------------------------------------------

// The stored length of each stand-in entry's picture stream, from a build in which every
// moved picture has room for its worst case: with SeedByEntry, a picture packs the same
// wherever it lies, so these are the exact lengths of the final streams.
std::map<int, std::uint64_t> PackedLengths(const std::vector<Entry>& entries, const std::map<int, Values>& skips,
                                           std::uint64_t seed, const SampleOptions& options) {
  std::map<int, Values> probe;
  std::map<std::string, std::uint64_t> tail;  // where the next moved piece goes in each file
  for (const Entry& e : entries) {
    if (e.Mask == 0) continue;
    Values v = ValuesOf(*e.Node);
    if (skips.count(e.Index)) v.ImageSkip = skips.at(e.Index).ImageSkip;
    // A chained picture of a size left open: its stand-in lies tight in the chain, so it is
    // moved away from the chain, behind everything the file holds, each with its worst case.
    const bool chained = e.Rule->Rule == PlaceRule::ChainRounded && (e.Mask & kStandInImageSize);
    if (chained) {
      const std::string file = e.Node->ImageFile;
      if (!tail.count(file)) {
        const std::vector<Interval> used = Occupied(kRootList, file);
        tail[file] = RoundUp4(used.empty() ? 0 : used.back().End) + 0x100;
      }
      const std::uint64_t decoded = v.ImageSkip + std::uint64_t{e.Node->Width} * e.Node->Height;
      if (e.Mask & kStandInImageOffset) {
        v.ImageOffset = Narrow(tail[file], e);
      }
      v.ImageSize = Narrow(RoundUp4(LzssWorstCase(decoded)), e);
      tail[file] = std::max<std::uint64_t>(tail[file], RoundUp4(std::uint64_t{v.ImageOffset} + v.ImageSize) + 0x100);
    }
    probe[e.Index] = v;
  }
  // The first costume of "ｱﾚﾝｼﾞﾓｰﾄﾞ" keeps its stated offset; its worst case ends far in front of the palette.
  const host::PositionOverlay overlay = Overlay(entries, probe, seed);
  Sample game;
  std::string error;
  if (!BuildSample(overlay.Root(), game, error, options)) Fail("measuring the packed pictures: " + error);

  std::map<int, std::uint64_t> lengths;
  const std::vector<Entry> probed = Entries(overlay.Root());
  for (const Entry& e : probed) {
    if (!(e.Mask & kStandInImageSize)) continue;
    const TCatalogNode& n = *e.Node;
    if (n.Bits().RunLength()) {
      for (const Reference& r : game.References) {
        if (r.Index == e.Index) lengths[e.Index] = RunLengthPack(r.Pixels, n.Width).size();
      }
    } else {
      for (const StreamReport& s : game.Streams) {
        if (s.File == n.ImageFile && s.Offset == n.ImageOffset) lengths[e.Index] = s.Packed;
      }
    }
    if (!lengths.count(e.Index)) Fail("no stream was made for entry " + std::to_string(e.Index));
  }
  return lengths;
}

// A piece to scatter: its size, and where it must lie behind (a piece placed before it, or
// a first byte), for pieces that keep an order among themselves.
struct Piece {
  std::uint64_t Size = 0;
  std::optional<std::size_t> After;  // index of the piece it follows
  std::uint64_t Floor = 0;           // first byte it may take
};

// Places pieces into the free intervals of one file, in an order and with gaps that the seed
// decides, each behind the piece it must follow. Returns each piece's offset.
std::vector<std::uint64_t> Scatter(std::vector<Interval> free, const std::vector<Piece>& pieces, Random& random) {
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.Below(i)]);
  // A piece comes after the one it follows: the shuffled order is mended by moving each piece
  // behind its predecessor.
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i) {
      const std::optional<std::size_t> after = pieces[order[i]].After;
      if (!after) continue;
      const auto it = std::find(order.begin(), order.end(), *after);
      if (it > order.begin() + static_cast<std::ptrdiff_t>(i)) {
        const std::size_t k = order[i];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
        order.insert(std::find(order.begin(), order.end(), *after) + 1, k);
        moved = true;
      }
    }
  }
  std::vector<std::uint64_t> at(pieces.size());
  for (std::size_t k : order) {
    const std::uint64_t floor =
        pieces[k].After ? std::max(pieces[k].Floor, at[*pieces[k].After] + pieces[*pieces[k].After].Size) : pieces[k].Floor;
    const auto start_in = [&](const Interval& free_interval, std::uint64_t gap) {
      return RoundUp4(std::max(free_interval.Begin, floor)) + gap;
    };
    std::uint64_t gap = random.Gap(0x2000);
    std::vector<std::size_t> fits;
    for (std::size_t attempt = 0; attempt < 2 && fits.empty(); ++attempt) {
      for (std::size_t i = 0; i < free.size(); ++i) {
        if (free[i].End != kOpenEnd && free[i].End <= floor) continue;
        const std::uint64_t start = start_in(free[i], gap);
        if (free[i].End == kOpenEnd || start + pieces[k].Size <= free[i].End) fits.push_back(i);
      }
      if (fits.empty()) gap = 0;
    }
    // The open end takes a piece only now and then, or where nothing else has room.
    std::size_t pick = fits[random.Below(fits.size())];
    if (free[pick].End == kOpenEnd && fits.size() > 1 && !random.Percent(15)) {
      pick = fits[random.Below(fits.size() - 1)];
      if (free[pick].End == kOpenEnd) pick = fits.back();
    }
    const std::uint64_t start = start_in(free[pick], gap);
    at[k] = start;
    const Interval before{free[pick].Begin, start}, behind{start + pieces[k].Size, free[pick].End};
    free.erase(free.begin() + static_cast<std::ptrdiff_t>(pick));
    if (behind.End == kOpenEnd || behind.End > behind.Begin) free.push_back(behind);
    if (before.End > before.Begin) free.push_back(before);
    std::sort(free.begin(), free.end(), [](const Interval& a, const Interval& b) { return a.Begin < b.Begin; });
  }
  return at;
}

// Cells and maps each in a place of their own ("オープニング"): every moved cell stream and
// map, scattered over the free space of its file.
// Pictures that only their palettes tell apart (the same size and map size, in the same
// files) keep the catalogue's order in each file, cells and maps alike, behind a stated one,
// in a third of the layouts; in the others they are scattered like the rest.
void PlaceOpening(const std::vector<Entry>& entries, const std::map<int, std::uint64_t>& lengths,
                  std::map<int, Values>& values, Random& random) {
  struct Moved {
    int Index;
    bool Map;
  };
  using Class = std::tuple<unsigned, unsigned, std::uint32_t, std::string, std::string, bool>;
  const auto class_of = [](const Entry& e, bool map) {
    const TCatalogNode& n = *e.Node;
    return Class{n.Width, n.Height, n.Params.Tiled->MapSize, n.ImageFile, n.Params.Tiled->MapFile, map};
  };
  const bool catalogue_order = random.Below(3) == 0;
  std::map<std::string, std::vector<Moved>> pieces;  // by file
  std::set<const void*> moving;
  std::map<Class, std::uint64_t> stated_end;  // where the class's stated piece ends
  for (const Entry& e : entries) {
    if (e.Rule->Rule != PlaceRule::CellsAndMap) continue;
    const TCatalogNode& n = *e.Node;
    const TTiledParams& t = *n.Params.Tiled;
    if (e.Mask & kStandInImageOffset) {
      pieces[n.ImageFile].push_back({e.Index, false});
      moving.insert(&n.ImageOffset);
    } else if (!stated_end.count(class_of(e, false))) {
      stated_end[class_of(e, false)] = std::uint64_t{n.ImageOffset} + n.ImageSize;
    }
    if (e.Mask & kStandInMapOffset) {
      pieces[t.MapFile].push_back({e.Index, true});
      moving.insert(&n);
    } else if (!stated_end.count(class_of(e, true))) {
      stated_end[class_of(e, true)] = std::uint64_t{t.MapOffset} + t.MapSize;
    }
  }
  for (auto& [file, list] : pieces) {
    std::vector<Interval> free = Complement(Occupied(kRootList, file, moving), kOpenEnd);
    if (!free.empty() && free.front().Begin == 0) {
      // A header in front of the first piece: the file never starts with one.
      free.front().Begin = 4 * (4 + random.Below(0x400));
      if (free.front().End != kOpenEnd && free.front().Begin >= free.front().End) free.erase(free.begin());
    }
    std::vector<Piece> sizes;
    std::map<Class, std::size_t> last;  // the class's piece placed last, in catalogue order
    for (std::size_t k = 0; k < list.size(); ++k) {
      const Entry& e = entries[static_cast<std::size_t>(list[k].Index - 1)];
      Piece piece;
      piece.Size = list[k].Map ? e.Node->Params.Tiled->MapSize : lengths.at(list[k].Index);
      const Class c = class_of(e, list[k].Map);
      if (catalogue_order && last.count(c)) piece.After = last[c];
      if (catalogue_order && stated_end.count(c)) piece.Floor = stated_end[c];
      last[c] = k;
      sizes.push_back(piece);
    }
    const std::vector<std::uint64_t> at = Scatter(free, sizes, random);
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto& [index, map] = list[k];
      Values& v = values[index];
      const Entry& e = entries[static_cast<std::size_t>(index - 1)];
      if (map) {
        v.MapOffset = Narrow(at[k], e);
      } else {
        v.ImageOffset = Narrow(at[k], e);
        v.ImageSize = Narrow(lengths.at(index), e);
      }
    }
  }
}

// The costumes' own ImageSkip values: within the stated range, never equal to a neighbour
// (the two stated equal pairs stay the only ones), at an even step the layout chooses (2, 4, 8
// or 16 bytes from the range's start; the stated skips are multiples of 8). `spread` narrows
// the range where the chain would not fit in front of the palette.
std::map<int, Values> ChooseSkips(const std::vector<Entry>& entries, Random& random, double spread, bool vary) {
  std::map<int, Values> skips;
  static constexpr std::uint32_t kSteps[] = {2, 2, 4, 8, 16};
  const std::uint32_t step = vary ? kSteps[random.Below(std::size(kSteps))] : 8;
  // The stated range, as the catalogue's rule for the costumes has it.
  catalog::SkipRange range;
  for (const Entry& e : entries) {
    if (e.Mask & kStandInImageSkip) range = PlacementRuleOf(e.Index).Skip;
  }
  const std::uint32_t span = static_cast<std::uint32_t>((range.High - range.Low) / step * spread);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!(e.Mask & kStandInImageSkip)) continue;
    // Its neighbours in the chain: the entry it is chained behind, and the one chained behind it.
    const std::uint32_t before = i > 0 && catalog::IsChained(e.Rule->Image)
                                     ? (skips.count(entries[i - 1].Index) ? skips[entries[i - 1].Index].ImageSkip
                                                                          : ValuesOf(*entries[i - 1].Node).ImageSkip)
                                     : 0;
    const std::uint32_t after = i + 1 < entries.size() && catalog::IsChained(entries[i + 1].Rule->Image) &&
                                        !(entries[i + 1].Mask & kStandInImageSkip)
                                    ? ValuesOf(*entries[i + 1].Node).ImageSkip
                                    : 0;
    std::uint32_t skip;
    do {
      skip = range.Low + step * static_cast<std::uint32_t>(random.Below(span + 1));
    } while ((skip == before || skip == after) && span > 1);
    if (skip == before || skip == after) skip = range.Low + step * (span + 1);
    skips[e.Index].ImageSkip = skip;
  }
  return skips;
}

// Follows the catalogue's rules of pictures that chain in their file (rounded, or back to
// back) and of a palette behind its picture, with the pictures at their packed lengths.
// False where a chain runs into the palette it lies in front of.
bool Chain(const std::vector<Entry>& entries, const std::map<int, std::uint64_t>& lengths, std::map<int, Values>& values) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.Mask == 0) continue;
    Values& v = values[e.Index];
    const catalog::PlacementRule& rule = *e.Rule;
    switch (rule.Rule) {
      case PlaceRule::PaletteBehind:
        v.ImageSize = Narrow(lengths.at(e.Index), e);
        v.PaletteOffset = Narrow(catalog::PaletteOnImage(rule.Palette, v.ImageOffset, v.ImageSize), e);
        break;
      case PlaceRule::ChainRounded:
      case PlaceRule::BackToBack:
        if (e.Mask & kStandInImageOffset) {
          const Values& previous = values.count(entries[i - 1].Index) ? values[entries[i - 1].Index]
                                                                      : ValuesOf(*entries[i - 1].Node);
          v.ImageOffset = Narrow(catalog::ChainedOffset(rule.Image, previous.ImageOffset, previous.ImageSize), e);
        }
        v.ImageSize = Narrow(lengths.at(e.Index), e);
        if (rule.Rule == PlaceRule::ChainRounded && catalog::ChainEnd(v.ImageOffset, v.ImageSize) > e.Node->PaletteOffset)
          return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Streams of palette and pixels ("データモード"): the streams of each file in catalogue order
// (as the rule keeps them), with a header in front of the first and gaps between them, around
// the stated ones.
void PlaceDataMode(const std::vector<Entry>& entries, const std::map<int, std::uint64_t>& lengths,
                   std::map<int, Values>& values, Random& random) {
  std::map<std::string, std::vector<const Entry*>> by_file;
  for (const Entry& e : entries) {
    if (e.Rule->Rule == PlaceRule::OneStream) by_file[e.Node->ImageFile].push_back(&e);
  }
  for (auto& [file, list] : by_file) {
    // Runs of moved streams between stated ones (or the file's ends).
    std::size_t i = 0;
    while (i < list.size()) {
      if (list[i]->Mask == 0) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < list.size() && list[j]->Mask != 0) ++j;
      const std::uint64_t begin = i == 0 ? 4 * (8 + random.Below(0x1000))
                                         : RoundUp4(std::uint64_t{list[i - 1]->Node->ImageOffset} +
                                                    list[i - 1]->Node->ImageSize);
      const std::uint64_t end = j < list.size() ? list[j]->Node->ImageOffset : kOpenEnd;
      std::uint64_t need = 0;
      for (std::size_t k = i; k < j; ++k) need += RoundUp4(lengths.at(list[k]->Index));
      if (end != kOpenEnd && begin + need > end) Fail(file + ": the streams do not fit between the stated ones");
      const std::uint64_t slack = end == kOpenEnd ? 0x8000 * (j - i) : end - begin - need;
      std::uint64_t at = begin;
      for (std::size_t k = i; k < j; ++k) {
        const std::uint64_t share = slack / (j - i + 1);
        at += 4 * random.Below(share / 4 + 1);
        Values& v = values[list[k]->Index];
        v.ImageOffset = Narrow(at, *list[k]);
        v.ImageSize = Narrow(lengths.at(list[k]->Index), *list[k]);
        v.PaletteOffset = Narrow(catalog::PaletteOnImage(list[k]->Rule->Palette, v.ImageOffset, v.ImageSize), *list[k]);
        at = RoundUp4(at + v.ImageSize);
      }
      i = j;
    }
  }
}

// ---- Filling what no entry reads -----------------------------------------------------------

// Data that is no picture: a table of growing big-endian words, a run of text records, or a
// short pattern repeated with a counter.
std::vector<std::uint8_t> DecoyData(Random& random, std::size_t length) {
  std::vector<std::uint8_t> data(length);
  switch (random.Below(3)) {
    case 0: {
      std::uint32_t word = static_cast<std::uint32_t>(random.Below(0x10000));
      for (std::size_t i = 0; i + 3 < length; i += 4) {
        word += static_cast<std::uint32_t>(random.Below(0x300));
        data[i] = static_cast<std::uint8_t>(word >> 24), data[i + 1] = static_cast<std::uint8_t>(word >> 16);
        data[i + 2] = static_cast<std::uint8_t>(word >> 8), data[i + 3] = static_cast<std::uint8_t>(word);
      }
      break;
    }
    case 1: {
      static constexpr const char* kWords[] = {"SCENE", "VOICE", "WAIT", "FADE", "BGM", "SE", "MSG", "JUMP"};
      std::string text;
      while (text.size() < length) {
        text += kWords[random.Below(std::size(kWords))];
        text += ' ' + std::to_string(random.Below(1000)) + '\n';
      }
      std::copy_n(text.begin(), length, data.begin());
      break;
    }
    default: {
      const std::size_t period = 3 + random.Below(29);
      for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>((i % period) * 7 + i / 997);
      break;
    }
  }
  return data;
}

void Noise(Random& random, std::uint8_t* at, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(random.Next() >> 56);
}

// A packed picture that is no entry's: a painted picture of a size of its own, as large as
// fits `room` bytes (empty where none does).
std::vector<std::uint8_t> DecoyPicture(Random& random, std::size_t room) {
  unsigned width = 8 * (8 + static_cast<unsigned>(random.Below(33))), height = 8 * (4 + static_cast<unsigned>(random.Below(37)));
  for (int attempt = 0; attempt < 6 && width >= 16 && height >= 16; ++attempt, width /= 2, height = height * 3 / 4) {
    Look look;
    look.Index = 164 + static_cast<int>(random.Below(836));
    look.Detail = static_cast<int>(random.Below(kMostDetail + 1));
    std::vector<std::uint8_t> packed =
        codec::LzssPack(PaintIndexed(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), look).Pixels);
    if (packed.size() <= room) return packed;
  }
  return {};
}

void PackedDecoy(Random& random, std::uint8_t* at, std::size_t n);

// The stretches of a file that no entry reads, with the pieces on either side.
struct Gap {
  Interval Here;
  std::optional<Interval> Front, Behind;  // the read stretches touching it
};

void FillGap(std::vector<std::uint8_t>& bytes, const Gap& g, const std::string& file, Random& random, bool vary) {
  const Interval& gap = g.Here;
  std::uint8_t* at = bytes.data() + gap.Begin;
  const std::size_t n = static_cast<std::size_t>(gap.End - gap.Begin);
  std::fill_n(at, n, std::uint8_t{0});
  if (gap.Begin == 0 && n >= 16 && (!vary || random.Percent(75))) {
    // A header: a tag from the file's name, the file's length and a count, big-endian.
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = i < file.size() ? file[i] : '_';
      at[i] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c >= '0' && c <= '9' ? c : '_');
    }
    const std::uint64_t size = bytes.size();
    for (int i = 0; i < 4; ++i) at[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    at[11] = static_cast<std::uint8_t>(1 + random.Below(40));
    if (n > 16 && random.Percent(50)) Noise(random, at + 16, std::min<std::size_t>(n - 16, 64 + random.Below(512)));
    return;
  }
  const unsigned kind = static_cast<unsigned>(random.Below(100));
  if (!vary) {  // zeros, noise, or a packed stream that is no picture
    if (kind < 30) return;
    if (kind < 60 || n < 48) return Noise(random, at, n);
    return PackedDecoy(random, at, n);
  }
  if (kind < 20) return;  // zeros
  if (kind < 30) {
    std::fill_n(at, n, std::uint8_t{0xFF});
    return;
  }
  if (kind < 50 || n < 48) {
    Noise(random, at, n);
    return;
  }
  if (kind < 70) {
    // A copy of a stretch of the data on either side: less than half of that piece, somewhere
    // in the gap, zeros or noise around it.
    const std::optional<Interval>& side = random.Percent(50) ? g.Front : g.Behind;
    if (side && side->End != kOpenEnd && side->End <= bytes.size() && side->End - side->Begin >= 8) {
      const std::uint64_t whole = side->End - side->Begin;
      const std::uint64_t length = std::min<std::uint64_t>(n, 4 + random.Below(whole / 2));
      const std::uint64_t from = side->Begin + random.Below(whole - length + 1);
      const std::uint64_t to = random.Percent(50) ? n - length : random.Below(n - length + 1);
      if (random.Percent(50)) Noise(random, at, n);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), length, at + to);
      return;
    }
    Noise(random, at, n);
    return;
  }
  // A packed stream: of something that is no picture, or of a picture that is no entry's; zeros
  // behind it.
  if (kind < 85) {
    const std::vector<std::uint8_t> decoy = DecoyPicture(random, n);
    if (!decoy.empty()) {
      std::copy(decoy.begin(), decoy.end(), at + (random.Percent(50) ? 0 : (n - decoy.size()) & ~std::size_t{3}));
      return;
    }
  }
  PackedDecoy(random, at, n);
}

// A packed stream of data that is no picture at `at`, zeros behind it; noise where none fits.
void PackedDecoy(Random& random, std::uint8_t* at, std::size_t n) {
  std::size_t length = std::min<std::size_t>(n * 3, 1 << 16);
  for (int attempt = 0; attempt < 8 && length >= 16; ++attempt, length /= 2) {
    const std::vector<std::uint8_t> packed = codec::LzssPack(DecoyData(random, length));
    if (packed.size() <= n) {
      std::copy(packed.begin(), packed.end(), at);
      return;
    }
  }
  Noise(random, at, n);
}

// Words of a map's kind over [begin, end) of `bytes` (an even count): words that name cells
// the map names, zeros, or random words.
void MapWordsAround(std::vector<std::uint8_t>& bytes, std::uint64_t begin, std::uint64_t end, std::uint64_t map,
                    std::uint64_t map_bytes, Random& random) {
  const unsigned kind = static_cast<unsigned>(random.Below(3));
  for (std::uint64_t p = begin; p + 1 < end; p += 2) {
    if (kind == 0) {
      const std::uint64_t word = map + 2 * random.Below(map_bytes / 2);
      bytes[p] = bytes[word], bytes[p + 1] = bytes[word + 1];
    } else if (kind == 1) {
      bytes[p] = bytes[p + 1] = 0;
    } else {
      bytes[p] = static_cast<std::uint8_t>(random.Next() >> 56), bytes[p + 1] = static_cast<std::uint8_t>(random.Next() >> 56);
    }
  }
}

// Replaces every byte of the files that no entry reads, and lets most files go on behind
// their last piece. In front of an unpacked map, and in what its read takes behind its words,
// lie words of a map's kind.
void FillFiles(Sample& game, const TCatalogNode* root, const std::set<std::string>& files, Random& random, bool vary) {
  for (const std::string& file : files) {
    std::vector<std::uint8_t>& bytes = game.Files.at(file);
    const std::uint64_t behind = random.Percent(25) ? 0 : 4 * random.Below(0x800);
    bytes.resize(bytes.size() + behind);
    const std::vector<Interval> used = Occupied(root, file);
    const std::vector<Interval> free = Complement(used, bytes.size());
    for (const Interval& here : free) {
      Gap g{here, std::nullopt, std::nullopt};
      for (const Interval& u : used) {
        if (u.End == here.Begin) g.Front = u;
        if (u.Begin == here.End) g.Behind = u;
      }
      FillGap(bytes, g, file, random, vary);
    }
    if (!vary) continue;
    VisitCatalogue(root, [&](const WalkStep& step) {
      const TCatalogNode& n = *step.Node;
      if (step.Index == 0 || ParamsKindOf(n) != ParamsKind::Tiled || n.Bits().MapPacked() || !n.Bits().PluginDecoded())
        return;
      const TTiledParams& t = *n.Params.Tiled;
      if (!t.MapFile || file != t.MapFile) return;
      const std::uint64_t map = t.MapOffset, words = std::uint64_t{n.Width} / 8 * (n.Height / 8u) * 2;
      if (words > t.MapSize || map + t.MapSize > bytes.size()) return;
      if (t.MapSize > words && random.Percent(70)) MapWordsAround(bytes, map + words, map + t.MapSize, map, words, random);
      for (const Interval& here : free) {
        if (here.End != map || !random.Percent(70)) continue;
        const std::uint64_t room = (here.End - here.Begin) & ~std::uint64_t{1};
        const std::uint64_t length = std::min<std::uint64_t>(room, 2 * (1 + random.Below(words)));
        MapWordsAround(bytes, map - length, map, map, words, random);
      }
    });
  }
}
}  // namespace

bool BuildLayoutSample(std::uint64_t seed, LayoutSample& out, std::string& error, LayoutVariety variety) {
  const bool vary = variety == LayoutVariety::Everything;
  out = LayoutSample{};
  out.Seed = seed;
  try {
    const std::vector<Entry> entries = Entries(kRootList);
    std::map<int, Values> values;
    std::map<int, std::uint64_t> lengths;
    bool chained = false;
    SampleOptions options;
    options.SeedByEntry = true;
    for (int attempt = 0; attempt < 6 && !chained; ++attempt) {
      Random random(seed * 0x100 + static_cast<std::uint64_t>(attempt));
      values.clear();
      for (const Entry& e : entries) {
        if (e.Mask) values[e.Index] = ValuesOf(*e.Node);
      }
      const std::map<int, Values> skips = ChooseSkips(entries, random, 1.0 - 0.2 * attempt, vary);
      for (const auto& [index, v] : skips) values[index].ImageSkip = v.ImageSkip;
      options.Vary = vary ? seed * 0x100 + static_cast<std::uint64_t>(attempt) + 1 : 0;
      lengths = PackedLengths(entries, skips, seed, options);
      chained = Chain(entries, lengths, values);
      if (!chained) continue;
      // Each family draws from a sequence of its own: how one is laid out does not move another.
      Random opening(seed * 0x100 + static_cast<std::uint64_t>(attempt) + 0x6F70656E);
      Random data_mode(seed * 0x100 + static_cast<std::uint64_t>(attempt) + 0x64617461);
      PlaceOpening(entries, lengths, values, opening);
      PlaceDataMode(entries, lengths, values, data_mode);
    }
    if (!chained) Fail("the costumes of \"モモコボンバー\" do not fit in front of their palettes");

    out.Catalogue = Overlay(entries, values, seed, &out.Truth);
    if (!BuildSample(out.Catalogue.Root(), out.Game, error, options)) return false;

    // Every moved stream is exactly as long as its code: nothing pads it.
    for (const Entry& e : Entries(out.Catalogue.Root())) {
      if (!(e.Mask & kStandInImageSize) || e.Node->Bits().RunLength()) continue;
      for (const StreamReport& s : out.Game.Streams) {
        if (s.File == e.Node->ImageFile && s.Offset == e.Node->ImageOffset && s.Stored != s.Packed)
          Fail(e.Path.back() + ": its stream came out " + Hex(s.Stored) + " bytes long, its code " + Hex(s.Packed));
      }
    }
    std::set<std::string> files;
    for (const auto& [name, bytes] : out.Game.Files) files.insert(name);
    Random filler(seed ^ 0x6C61796F7574ull);
    FillFiles(out.Game, out.Catalogue.Root(), files, filler, vary);

    for (const auto& [name, bytes] : out.Game.Files) {
      out.Truth.Game.push_back({name, bytes.size(), host::Sha256Hex(bytes)});
    }
  } catch (const Failure& f) {
    error = "layout " + std::to_string(seed) + ": " + f.Message;
    out = LayoutSample{};
    return false;
  }
  return true;
}

}  // namespace mirotel::sample
