// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/opening.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <tuple>
#include <utility>

#include "catalog/reads.h"
#include "survey/checks.h"
#include "survey/trace.h"

// MIROTEL_SURVEY_PORTABLE leaves SSE2 out (to try the portable sums where SSE2 is there).
#if defined(__SSE2__) && !defined(MIROTEL_SURVEY_PORTABLE)
#define MIROTEL_SURVEY_SSE2 1
#include <emmintrin.h>
#endif

namespace mirotel::survey {
namespace {

// 8x8 cells of one byte per pixel, 64 bytes each, rows top first.
constexpr std::size_t kCellSide = 8;
constexpr std::size_t kCellBytes = kCellSide * kCellSide;

// A stream start is tried on this many decoded bytes (eight cells) before it is decoded whole.
constexpr std::size_t kProbeBytes = 8 * kCellBytes;
// Within those cells, the share of pixels equal to the one above them that a start must show:
// cells of a picture are smooth, the output of a misread start is not.
constexpr double kCellSmoothness = 0.5;
// A map names at least this many different cells: a stretch of one repeated word is filler.
constexpr std::size_t kMapDistinct = 4;
// A stream holds the cells its picture uses: a map that names less than this share of the
// cells up to the highest it names does not belong to it.
constexpr double kLeastDensity = 0.5;
// The colours of the composed picture's neighbouring cells step at most this share as much as
// those of the same cells laid side by side at random.
constexpr double kMostRatio = 0.5;
// Of the touching pixel pairs of neighbouring cells laid at random, at least this share
// differ: cells that differ so little are filler or a flat stretch, not a picture's. Counted
// by pixel, not by colour: the palette may be a ramp whose every step is small.
constexpr double kLeastUnlike = 0.3;
// A picture's cells are stored once each; cells of one value over and over are filler or a
// flat stretch of something else, whatever map lines them up. At least this share of the cells
// up to the highest a map names are unlike one another.
constexpr double kLeastDifferent = 0.5;
// A map that names one cell in more than this share of its words is mostly filler or one flat
// stretch, which lines up whatever cells it is given.
constexpr double kMostCommon = 0.5;
// A stream's pairing with a map lines up at most this share as badly as its best pairings with
// the maps of other sizes do (the median of those).
constexpr double kSpecific = 0.75;

// A map slid by some words along them composes the same picture shifted along its rows; the
// two differ only in the seams each makes and the other does not (a row's last cell against
// the next row's first, the words taken in at either end, against seams inside the picture).
// Seams are weighed by the share of their touching pixel pairs that differ, whatever colours
// the palette gives them (a ramp of colours makes every step small, repeated colours make
// some zero). One place beats the other where the seams only the other makes differ at least
// this many times as often as those only it makes: seams inside a picture differ in a few
// pixels of ten, seams between cells that have nothing to do with one another in most, and
// a place that wins by less than this is not told apart.
constexpr double kSeamWin = 1.3;
// ... and in at least this share more of their pixels: seams that differ almost nowhere at
// either place (a flat stretch) or almost everywhere at both (noise) tell nothing.
constexpr double kSeamGap = 0.2;
// Both taken against the seams the two places both make, the picture's own inner seams
// whichever place is the map's: the losing place's seams must differ that much more often
// than those too. How often a picture's inner seams differ is the picture's own (a drawing of
// flat colours, a photograph, a texture of single pixels): where they differ as often as the
// loser's, seams joining cells that have nothing to do with one another look like the
// picture's own, and the seams tell nothing; and the winner's seams must be nearer the
// picture's own than the loser's are. A picture of two halves side by side has a seam
// inside it as rough as any; a map slid by half a row moves it to where its rows wrap.
// A claimed pairing gives way to another group's pairing that its pieces keep out where it
// lines its cells up at least this many times as badly: the top of a tall picture lines up
// as a smaller one about as well as the whole, and keeps its place.
constexpr double kDisplace = 1.5;
// Pictures alike are given to their entries as a whole: of every way to give each entry one
// of the pictures found (cells with a map), the one whose pictures, each in its entry's
// colours, are smoothest together: the product over the pictures of the colour steps of
// touching pixels against those of pixels far apart in the same colours (so that a palette of
// small steps, of few or of repeated colours, or a picture of many edges weighs alike in every
// way). An entry takes its picture where every way that gives it another composes the
// pictures at least this many times as rough. A picture drawn in its own palette's colours
// steps far less in them than in another palette's; over palettes that carry nothing of the
// pictures (ramps, few colours), a wrong way won by chance by up to 1.2 times in the layouts
// tried, and a win of less than this is left to the eye.
constexpr double kPairingWin = 1.5;
// Colour steps below this are taken as this: a picture all of one colour in a palette of
// repeated colours steps nowhere, and its product would decide every way alike.
constexpr double kLeastStep = 0.05;
// Pictures alike weighed as a whole up to this many (every way to pair them is weighed; the
// catalogue's largest group is ten with the stated picture of their size).
constexpr std::size_t kMostWeighed = 14;
// How many settling moves a map place makes to a slid place that beats it before it is left
// as not settled: each move has to beat the place it leaves, so a few suffice.
constexpr int kSettleMoves = 4;
// ---- Stretches taken by pieces -------------------------------------------------------------

bool OverlapsAny(const std::vector<Stretch>& taken, const Stretch& s) {
  return std::any_of(taken.begin(), taken.end(), [&](const Stretch& t) { return t.Overlaps(s); });
}

// The same for a search that asks at every byte: stretches by their beginnings, with the
// furthest end among each one and those before it.
class StretchIndex {
 public:
  explicit StretchIndex(std::vector<Stretch> stretches) : by_begin_(std::move(stretches)) {
    std::sort(by_begin_.begin(), by_begin_.end(), [](const Stretch& a, const Stretch& b) { return a.Begin < b.Begin; });
    std::uint64_t furthest = 0;
    for (const Stretch& t : by_begin_) furthest_.push_back(furthest = std::max(furthest, t.End));
  }
  bool Overlaps(const Stretch& s) const {
    // The stretches that begin in front of the end of `s`: one of them overlaps it where the
    // furthest end among them lies behind its beginning.
    const auto before = std::lower_bound(by_begin_.begin(), by_begin_.end(), s.End,
                                         [](const Stretch& t, std::uint64_t end) { return t.Begin < end; });
    if (before == by_begin_.begin()) return false;
    const std::size_t last = static_cast<std::size_t>(before - by_begin_.begin()) - 1;
    return furthest_[last] > s.Begin;
  }

 private:
  std::vector<Stretch> by_begin_;
  std::vector<std::uint64_t> furthest_;
};

// ---- What a group of entries reads ------------------------------------------------------------

// Entries that read pictures of one size with maps of one size from the same files: only
// their stated palettes tell them apart.
struct Shape {
  unsigned Width = 0, Height = 0;
  std::uint32_t MapSize = 0;
  std::string CellFile, MapFile;
  std::size_t Across() const { return Width / kCellSide; }
  std::size_t Down() const { return Height / kCellSide; }
  std::size_t Words() const { return Across() * Down(); }
  std::size_t Cells() const { return std::size_t{Width} * Height / kCellBytes; }
  auto Key() const { return std::tie(Width, Height, MapSize, CellFile, MapFile); }
  bool operator<(const Shape& o) const { return Key() < o.Key(); }
  std::string Text() const { return std::to_string(Width) + "x" + std::to_string(Height); }
};

Shape ShapeOf(const TCatalogNode& n) {
  return {n.Width, n.Height, n.Params.Tiled->MapSize, n.ImageFile ? n.ImageFile : "",
          n.Params.Tiled->MapFile ? n.Params.Tiled->MapFile : ""};
}

struct Group {
  Shape Of;
  std::vector<SurveyedEntry*> Members;  // catalogue order; those with stand-ins
};

// ---- Cell streams --------------------------------------------------------------------------

// Equal bytes of two 8-byte rows or columns.
unsigned EqualBytes(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t x = a ^ b;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;  // high bit set in each nonzero byte
  // The high bits of the equal bytes, moved down to each byte's low bit and summed into the top
  // byte by the multiply (at most 8, so no byte carries): no call where the machine has no
  // instruction that counts bits.
  const std::uint64_t equal = (~nonzero & ~kLow7) >> 7;
  return static_cast<unsigned>((equal * 0x0101010101010101ull) >> 56);
}

struct CellStream {
  std::uint64_t Id = 0;  // one of its own for each stream decoded, never given again (0: none)
  std::uint64_t At = 0;
  std::vector<std::uint32_t> CellEnd;  // stored bytes up to the item that completes each cell
  std::vector<std::uint64_t> Top, Bottom, Left, Right;  // each cell's edges, 8 bytes each
  std::vector<std::uint32_t> Different;  // cells unlike one another up to and with each cell
  std::vector<bool> Smooth;              // whether a cell's rows mostly repeat the row above
  std::size_t CellCount() const { return Top.size(); }
};

std::uint64_t Column(const std::uint8_t* cell, std::size_t x) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < kCellSide; ++k) v |= std::uint64_t{cell[k * kCellSide + x]} << (8 * k);
  return v;
}

std::uint64_t Row(const std::uint8_t* cell, std::size_t y) {
  std::uint64_t v;
  std::memcpy(&v, cell + y * kCellSide, sizeof v);
  return v;
}

// Whether the rows of cells mostly repeat the row above, as a picture's do and the output of a
// misread start does not.
bool Smooth(std::span<const std::uint8_t> decoded) {
  std::size_t equal = 0, total = 0;
  for (std::size_t c = 0; c + kCellBytes <= decoded.size(); c += kCellBytes) {
    for (std::size_t y = 1; y < kCellSide; ++y) {
      equal += EqualBytes(Row(decoded.data() + c, y - 1), Row(decoded.data() + c, y));
      total += kCellSide;
    }
  }
  return total > 0 && static_cast<double>(equal) >= kCellSmoothness * static_cast<double>(total);
}

// Whether the first decoded bytes of a start look like cells of a picture: smooth, and not
// all of one value (what padding and filler decode to).
bool LooksLikeCells(std::span<const std::uint8_t> decoded) {
  return !std::all_of(decoded.begin(), decoded.end(), [&](std::uint8_t b) { return b == decoded.front(); }) && Smooth(decoded);
}

// The cells a trace of a stream starting at `at` decoded, with what the pairing with a map
// asks of each.
CellStream CellStreamOf(const LzssTrace& trace, std::uint64_t at) {
  static std::atomic<std::uint64_t> last_id{0};
  CellStream s;
  s.Id = ++last_id;
  s.At = at;
  const std::span<const std::uint8_t> decoded = trace.Decoded();
  const std::span<const LzssItemEnd> items = trace.Items();
  const std::size_t cells = decoded.size() / kCellBytes;
  std::size_t item = 0;
  std::unordered_set<std::string_view> different;
  for (std::size_t c = 0; c < cells; ++c) {
    const std::uint8_t* cell = decoded.data() + c * kCellBytes;
    s.Top.push_back(Row(cell, 0));
    s.Bottom.push_back(Row(cell, kCellSide - 1));
    s.Left.push_back(Column(cell, 0));
    s.Right.push_back(Column(cell, kCellSide - 1));
    different.emplace(reinterpret_cast<const char*>(cell), kCellBytes);
    s.Smooth.push_back(Smooth({cell, kCellBytes}));
    s.Different.push_back(static_cast<std::uint32_t>(different.size()));
    while (item < items.size() && items[item].Decoded < (c + 1) * kCellBytes) ++item;
    s.CellEnd.push_back(item < items.size() ? items[item].Stored : items.back().Stored);
  }
  return s;
}

// Every place in `file` outside `stated` where an LZSS stream of cells may begin, decoded up to
// `most` bytes.
std::vector<CellStream> FindCellStreams(const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated,
                                        std::size_t most) {
  std::vector<CellStream> found;
  LzssTrace trace;
  const StretchIndex stated_index(stated);
  // Starts that decode to the same cells are one: the groups of a run of padding, say. Starts
  // that only begin alike are not (a copy of the head of a stream lying in front of it): by
  // their first cells, the hashes of all they decode.
  std::map<std::string, std::vector<std::size_t>, std::less<>> seen;
  // A start that lies where the parse of a stream found before begins a group of items and
  // that decodes what that stream decodes from there on is inside it, not a stream's start
  // (a stream of literals parses the same from every group). The recent streams' parses.
  struct Parse {
    std::uint64_t At = 0;
    std::vector<std::uint8_t> Decoded;
    std::vector<LzssItemEnd> Items;
  };
  std::deque<Parse> recent;
  constexpr std::size_t kRecent = 8;
  auto continues = [&](std::uint64_t p, std::span<const std::uint8_t> probe) {
    for (const Parse& q : recent) {
      if (p <= q.At || q.Items.empty() || p - q.At >= q.Items.back().Stored) continue;
      const auto offset = static_cast<std::uint32_t>(p - q.At);
      auto it = std::lower_bound(q.Items.begin(), q.Items.end(), offset,
                                 [](const LzssItemEnd& item, std::uint32_t o) { return item.Stored < o; });
      if (it == q.Items.end() || it->Stored != offset) continue;
      // ... inside a run of literals: behind its own end that stream parses whatever follows
      // (a map, say) into references, and a stream of literals starting there parses the
      // same from the same group.
      if (it - q.Items.begin() < 8 || std::any_of(it - 7, it + 1, [](const LzssItemEnd& i) { return i.Literal < 0; })) continue;
      const std::size_t from = it->Decoded;
      if (from + probe.size() <= q.Decoded.size() && std::equal(probe.begin(), probe.end(), q.Decoded.begin() + static_cast<std::ptrdiff_t>(from)))
        return true;
    }
    return false;
  };
  for (std::uint64_t p = 0; p + 2 < file.size(); ++p) {
    if (stated_index.Overlaps({p, p + 1})) continue;
    trace.Probe(From(file, p), kProbeBytes);
    if (trace.Rejected() || trace.Decoded().size() < kProbeBytes || !LooksLikeCells(trace.Decoded())) continue;
    if (continues(p, trace.Decoded())) continue;
    std::vector<std::size_t>& alike = seen[std::string(reinterpret_cast<const char*>(trace.Decoded().data()), kProbeBytes)];
    trace.Run(From(file, p), most);
    const std::size_t whole = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(trace.Decoded().data()), trace.Decoded().size()));
    if (std::find(alike.begin(), alike.end(), whole) != alike.end()) continue;
    alike.push_back(whole);
    found.push_back(CellStreamOf(trace, p));
    const std::span<const std::uint8_t> decoded = trace.Decoded();
    const std::span<const LzssItemEnd> items = trace.Items();
    recent.push_back({p, std::vector<std::uint8_t>(decoded.begin(), decoded.end()),
                      std::vector<LzssItemEnd>(items.begin(), items.end())});
    if (recent.size() > kRecent) recent.pop_front();
  }
  return found;
}

// Stored bytes of the stream up to the item that completes `cells` cells, or nullopt.
std::optional<std::uint32_t> StoredFor(const CellStream& s, std::size_t cells) {
  if (cells == 0 || cells > s.CellEnd.size()) return std::nullopt;
  return s.CellEnd[cells - 1];
}

// ---- Maps ------------------------------------------------------------------------------------

std::uint16_t WordAt(const std::vector<std::uint8_t>& file, std::uint64_t at) {
  return static_cast<std::uint16_t>(file[at] << 8 | file[at + 1]);
}

// A place of a map names at least kMapDistinct cells, so none lies inside a stretch of words
// naming one cell; where such a stretch is long (zeros, say), the run is cut there into the
// words in front of it and those behind, each keeping the stretch's words that a place
// reaching into it can take. The stretch is long enough that no place in front of it lies
// within a map of one behind it, so the two are weighed apart as they would be together.
// Each place's search then takes the words around places, not every word of the stretch.
void CutAtStretches(WordRun run, std::size_t words, std::vector<WordRun>& runs) {
  const std::size_t n = run.Cells.size();
  std::size_t begin = 0;  // of the piece not yet given out
  for (std::size_t s = 0; s < n;) {
    std::size_t e = s + 1;
    while (e < n && run.Cells[e] == run.Cells[s]) ++e;
    if (e - s >= 2 * words) {
      const std::size_t front_end = s + words - 1;
      if (front_end - begin >= words) {
        WordRun piece;
        piece.At = run.At + 2 * begin;
        piece.Cells.assign(run.Cells.begin() + static_cast<std::ptrdiff_t>(begin),
                           run.Cells.begin() + static_cast<std::ptrdiff_t>(front_end));
        runs.push_back(std::move(piece));
      }
      begin = e - words + 1;
    }
    s = e;
  }
  if (begin == 0) return runs.push_back(std::move(run));
  if (n - begin >= words) {
    WordRun piece;
    piece.At = run.At + 2 * begin;
    piece.Cells.assign(run.Cells.begin() + static_cast<std::ptrdiff_t>(begin), run.Cells.end());
    runs.push_back(std::move(piece));
  }
}

}  // namespace

std::vector<WordRun> FindWordRuns(const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated,
                                  std::size_t cells, std::size_t words) {
  std::vector<WordRun> runs;
  const StretchIndex stated_index(stated);
  for (std::uint64_t parity = 0; parity < 2; ++parity) {
    WordRun run;
    auto close = [&] {
      if (run.Cells.size() >= words) CutAtStretches(std::move(run), words, runs);
      run = WordRun{};
    };
    for (std::uint64_t at = parity; at + 2 <= file.size(); at += 2) {
      const std::uint32_t cell = WordAt(file, at) >> 1;
      if (cell >= cells || stated_index.Overlaps({at, at + 2})) {
        close();
        continue;
      }
      if (run.Cells.empty()) run.At = at;
      run.Cells.push_back(cell);
    }
    close();
  }
  return runs;
}

namespace {

// An entry read as palette, map and cells, by the plug-in's reader or by the host.
bool CellsAndMap(const TCatalogNode& n) {
  const catalog::EntryKind kind = catalog::KindOf(n);
  return kind == catalog::EntryKind::Tiled || kind == catalog::EntryKind::HostTiled;
}


// ---- Pairing a map with cells --------------------------------------------------------------

// A cell edge's 8 pixels as the three 5-bit channels of their colours, 8 bytes each, then 8
// bytes of zeros: how far apart two edges' colours are is the sum of the bytes' differences.
struct EdgeChannels {
  alignas(16) std::uint8_t Bytes[32];
};

// The four edges of a cell as colour channels.
struct CellEdges {
  EdgeChannels Right, Left, Bottom, Top;
};

// How far apart the colours of palette indices are (ColourStep: the channels' differences summed).
class ColourSteps {
 public:
  explicit ColourSteps(const std::array<std::uint16_t, 256>& colours) {
    for (std::size_t i = 0; i < 256; ++i)
      for (std::size_t c = 0; c < 3; ++c) channel_[c][i] = static_cast<std::uint8_t>((colours[i] >> (5 * c)) & 31);
  }
  // Summed over the 8 pixel pairs of two touching edges.
  unsigned Edge(std::uint64_t a, std::uint64_t b) const { return Steps(Channels(a), Channels(b)); }
  static unsigned Steps(const EdgeChannels& a, const EdgeChannels& b) {
#if defined(MIROTEL_SURVEY_SSE2)
    const auto* x = reinterpret_cast<const __m128i*>(a.Bytes);
    const auto* y = reinterpret_cast<const __m128i*>(b.Bytes);
    __m128i sum = _mm_add_epi64(_mm_sad_epu8(_mm_load_si128(x), _mm_load_si128(y)),
                                _mm_sad_epu8(_mm_load_si128(x + 1), _mm_load_si128(y + 1)));
    sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
    return static_cast<unsigned>(_mm_cvtsi128_si32(sum));
#else
    unsigned sum = 0;
    for (std::size_t k = 0; k < 24; ++k) sum += a.Bytes[k] > b.Bytes[k] ? a.Bytes[k] - b.Bytes[k] : b.Bytes[k] - a.Bytes[k];
    return sum;
#endif
  }
  EdgeChannels Channels(std::uint64_t edge) const {
    EdgeChannels out{};
    for (std::size_t k = 0; k < kCellSide; ++k) {
      const std::size_t index = (edge >> (8 * k)) & 0xFF;
      for (std::size_t c = 0; c < 3; ++c) out.Bytes[8 * c + k] = channel_[c][index];
    }
    return out;
  }
  // The edges of the cells of `s` below `have` that `cells` names, in these colours, by cell
  // number. Kept for the next call with the same stream, which may name other cells too.
  const CellEdges* EdgesOf(const CellStream& s, std::span<const std::uint32_t> cells, std::size_t have) const {
    if (edges_of_ != s.Id || s.Id == 0) {
      edges_of_ = s.Id;
      edges_.resize(s.CellCount());
      ready_.assign(s.CellCount(), 0);
    }
    for (const std::uint32_t c : cells) {
      if (c >= have || ready_[c]) continue;
      edges_[c] = {Channels(s.Right[c]), Channels(s.Left[c]), Channels(s.Bottom[c]), Channels(s.Top[c])};
      ready_[c] = 1;
    }
    return edges_.data();
  }

 private:
  std::uint8_t channel_[3][256];
  // The cell edges of the last stream asked for (its Id), those made so far.
  mutable std::uint64_t edges_of_ = 0;
  mutable std::vector<CellEdges> edges_;
  mutable std::vector<std::uint8_t> ready_;
};

// A place lines up about as well as the best of its run where its colours step at most this
// much more.
constexpr double kTolerated = 1.5;

struct Pairing {
  std::size_t Stream = 0;    // index into the file's streams
  std::uint64_t MapAt = 0;   // byte offset of the map
  double Step = 0;           // mean colour step between touching pixels of neighbouring cells
  std::size_t Distinct = 0;  // different cells the map names
  std::size_t Highest = 0;   // the highest cell number named
  std::uint32_t Stored = 0;  // stored bytes of the cells up to the highest named
  double Baseline = 0;       // the same for the map's cells put side by side at random
  double Unlike = 0;         // the share of their touching pixel pairs that differ
  double NextStep = -1;      // the step of the next best place in the same run that composes another picture
  std::uint64_t NextAt = 0;
  std::size_t NextDistinct = 0, NextHighest = 0;
  std::size_t Different = 0;  // of the cells up to the highest named, those unlike one another
  double Commonest = 0;       // the share of the map's words naming its commonest cell
  double Ratio() const { return Baseline > 0 ? Step / Baseline : 1e9; }
  double Density() const { return static_cast<double>(Distinct) / static_cast<double>(Highest + 1); }
};

// Sorts pairs of a sum and a place, given in the places' order, by their sums, equal sums
// keeping that order: by the sums' digits of kDigitBits bits from the lowest, each pass keeping
// the order of equal digits (a plain sort where there are few pairs, which orders them alike).
void SortBySum(std::vector<std::pair<std::uint64_t, std::size_t>>& pairs) {
  constexpr std::size_t kFew = 256;
  constexpr unsigned kDigitBits = 11;
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
  if (pairs.size() < kFew) return std::sort(pairs.begin(), pairs.end());
  std::uint64_t most = 0;
  for (const auto& p : pairs) most = std::max(most, p.first);
  std::vector<std::pair<std::uint64_t, std::size_t>> sorted(pairs.size());
  std::vector<std::size_t> start(kDigitMask + 1);
  for (unsigned shift = 0; shift < 64 && (most >> shift) != 0; shift += kDigitBits) {
    std::fill(start.begin(), start.end(), 0);
    for (const auto& p : pairs) ++start[(p.first >> shift) & kDigitMask];
    std::size_t at = 0;
    for (std::size_t& s : start) at += std::exchange(s, at);
    for (const auto& p : pairs) sorted[start[(p.first >> shift) & kDigitMask]++] = p;
    pairs.swap(sorted);
  }
}

// The best places of the group's map within `run` for the cells of `s`.
std::vector<Pairing> BestPlaces(const CellStream& s, const WordRun& run, const Shape& shape, const ColourSteps& colours,
                                std::uint64_t file_size) {
  const std::size_t across = shape.Across(), words = shape.Words(), n = run.Cells.size();
  const std::size_t have = std::min(s.CellCount(), shape.Cells());
  if (n < words || have == 0 || across == 0) return {};
  // Per word: the step to its right and to its lower neighbour; words naming cells the stream
  // does not hold. Summed from the run's first word, and the steps to the right also summed
  // over every `across`-th word up to each (`wraps`): a place's rows wrap there, and the seams
  // between a row's last word and the next row's first are the sum of one such stride.
  std::vector<std::uint64_t> right(n + 1, 0), below(n + 1, 0), wraps(n, 0);
  std::vector<std::uint32_t> beyond(n + 1, 0);
  const CellEdges* edges = colours.EdgesOf(s, run.Cells, have);
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t a = run.Cells[t];
    beyond[t + 1] = beyond[t] + (a >= have ? 1 : 0);
    std::uint64_t to_right = 0, to_below = 0;
    if (a < have) {
      if (t + 1 < n && run.Cells[t + 1] < have) to_right = ColourSteps::Steps(edges[a].Right, edges[run.Cells[t + 1]].Left);
      if (t + across < n && run.Cells[t + across] < have)
        to_below = ColourSteps::Steps(edges[a].Bottom, edges[run.Cells[t + across]].Top);
    }
    right[t + 1] = right[t] + to_right;
    below[t + 1] = below[t] + to_below;
    wraps[t] = to_right + (t >= across ? wraps[t - across] : 0);
  }
  const double pairs = static_cast<double>(kCellSide * ((across - 1) * shape.Down() + across * (shape.Down() - 1)));
  struct Place {
    std::uint64_t At;
    double Step;
    std::size_t Distinct;
    std::uint32_t Highest;
    std::uint64_t Sum;   // the steps summed, which Step is a fixed share of
    std::uint32_t Most;  // the words naming its commonest cell
  };
  // The highest cell named in the window, by a queue of words that may still become it.
  std::deque<std::size_t> highest;
  auto enter = [&](std::size_t t) {
    while (!highest.empty() && run.Cells[highest.back()] <= run.Cells[t]) highest.pop_back();
    highest.push_back(t);
  };
  // How many words of the window name each cell, and how many cells are named by each count
  // of words (`by_count`), which tells the commonest cell's count as words come and go.
  std::vector<std::uint32_t> count(have, 0), by_count(words + 1, 0);
  by_count[0] = static_cast<std::uint32_t>(have);
  std::uint32_t most = 0;
  const auto name = [&](std::uint32_t c) {
    --by_count[count[c]];
    ++by_count[++count[c]];
    most = std::max(most, count[c]);
  };
  const auto unname = [&](std::uint32_t c) {
    if (--by_count[count[c]] == 0 && count[c] == most) --most;
    ++by_count[--count[c]];
  };
  std::size_t distinct = 0;
  std::vector<Place> places;
  places.reserve(n - words + 1);
  for (std::size_t t = 0; t < words; ++t) {
    distinct += run.Cells[t] < have && count[run.Cells[t]] == 0;
    if (run.Cells[t] < have) name(run.Cells[t]);
    enter(t);
  }
  for (std::size_t k = 0;; ++k) {
    while (highest.front() < k) highest.pop_front();
    const std::uint64_t map_at = run.At + 2 * k;
    if (map_at + shape.MapSize > file_size) break;
    if (beyond[k + words] == beyond[k] && distinct >= kMapDistinct) {
      std::uint64_t sum = right[k + words - 1] - right[k];
      if (shape.Down() > 1) {
        // The last word of each row and the first of the next: words k - 1 + r * across for
        // r from 1 to Down() - 1, one stride of `wraps`.
        sum -= wraps[k + words - across - 1] - (k > 0 ? wraps[k - 1] : 0);
      }
      sum += below[k + words - across] - below[k];
      places.push_back({map_at, 0, distinct, run.Cells[highest.front()], sum, most});  // Step once it is kept
    }
    if (k + words >= n) break;
    const std::uint32_t out = run.Cells[k], in = run.Cells[k + words];
    if (out < have) {
      unname(out);
      if (count[out] == 0) --distinct;
    }
    if (in < have) {
      if (count[in] == 0) ++distinct;
      name(in);
    }
    enter(k + words);
  }
  // The places that name most of the cells up to the highest they name, least step first. Of
  // those stepping about as little as the least, the best (below) is taken; then the same
  // among the places that it does not hide. A run may hold several maps.
  // Every place's Step divides its sum by the same count of pixel pairs, so the sums order them
  // alike (sums of whole steps, far too small for two to divide to the same double); equal
  // steps keep the order of their places.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_step;
  for (std::size_t i = 0; i < places.size(); ++i) {
    Place& p = places[i];
    if (static_cast<double>(p.Distinct) < kLeastDensity * static_cast<double>(p.Highest + 1)) continue;
    p.Step = pairs > 0 ? static_cast<double>(p.Sum) / pairs : 0;
    by_step.emplace_back(p.Sum, i);
  }
  SortBySum(by_step);
  std::vector<const Place*> order;
  order.reserve(by_step.size());
  for (const auto& ranked : by_step) order.push_back(&places[ranked.second]);
  // How much of the stream's cells the map names at a place: best, every cell up to the
  // highest it names, and as many as can be; else the cells it names, weighed by the share they
  // make of those up to the highest. A map slid over words in front of it or behind it loses
  // the cells at its ends, or names cells that are not the picture's.
  const auto whole = [](const Place& p) { return p.Distinct == std::size_t{p.Highest} + 1; };
  const auto named_at = [&](const Place& p) {
    const double d = static_cast<double>(p.Distinct);
    return (whole(p) ? 1e9 : 0.0) + d * d / static_cast<double>(p.Highest + 1);
  };
  // Of two places of one map slid that each name every cell up to the highest they name, the
  // one naming more where those further cells are cells of a picture, each smooth and unlike
  // those before it (a map slid back over the words in front loses the picture's last cells;
  // one slid into other words names cells that the stream decodes from whatever lies behind
  // it); else the one naming fewer. Otherwise the one naming more of the stream's cells, then
  // the one stepping least.
  const auto better = [&](const Place& a, const Place& b) {
    if (whole(a) && whole(b) && a.Highest != b.Highest) {
      const Place& more = a.Highest > b.Highest ? a : b;
      const Place& fewer = a.Highest > b.Highest ? b : a;
      bool cells = true;
      for (std::size_t c = fewer.Highest + 1; c <= more.Highest && cells; ++c) cells = s.Smooth[c] && s.Different[c] > s.Different[c - 1];
      return cells == (&more == &a);
    }
    const double named = named_at(a), best = named_at(b);
    return named > best || (named == best && a.Step < b.Step);
  };
  // Places closer than half a map are the same map slid; a map's place hides every place that
  // overlaps it, the first of them that composes another picture kept as its rival.
  const std::uint64_t half = words;
  // What the scans below ask of each place, by its rank in `order`, side by side.
  std::vector<std::uint64_t> at_of(order.size());
  std::vector<double> step_of(order.size()), named_of(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) at_of[r] = order[r]->At, step_of[r] = order[r]->Step, named_of[r] = named_at(*order[r]);
  // The ranks of the places not taken or hidden yet, in order: the scans below see only these
  // (a scan of every rank would skip the others), and the list shrinks as places are taken.
  std::vector<std::size_t> left(order.size());
  for (std::size_t r = 0; r < left.size(); ++r) left[r] = r;
  std::vector<Pairing> out;
  // `next`: the place in `left` of the first rank behind the last one scanned from.
  for (std::size_t next = 0; next < left.size();) {
    const std::size_t first = left[next];
    // The least step among the places left is order[first]; the best of those close to it.
    std::size_t pick = first;
    const std::uint64_t first_at = at_of[first];
    const double tolerated = step_of[first] * kTolerated;
    for (std::size_t k = next; k < left.size() && step_of[left[k]] <= tolerated; ++k) {
      const std::size_t i = left[k];
      const bool close_by = at_of[i] < first_at + half && first_at < at_of[i] + half;
      if (close_by && better(*order[i], *order[pick])) pick = i;
    }
    const Place& p = *order[pick];
    Pairing pairing;
    pairing.MapAt = p.At;
    pairing.Step = p.Step;
    pairing.Distinct = p.Distinct;
    pairing.Highest = p.Highest;
    // Every named cell lies below `have`, which the stream holds.
    pairing.Stored = *StoredFor(s, pairing.Highest + 1);
    pairing.Different = s.Different[pairing.Highest];
    const std::size_t at = static_cast<std::size_t>((p.At - run.At) / 2);
    pairing.Commonest = static_cast<double>(p.Most) / static_cast<double>(words);
    const double named_here = named_of[pick];
    // The places left, those it hides taken out; `next` moves behind `first`.
    std::size_t kept = 0;
    next = 0;
    for (const std::size_t i : left) {
      // A place that names more of the stream's cells is not this map slid: it stays.
      const bool overlap = at_of[i] < p.At + 2 * half && p.At < at_of[i] + 2 * half;
      if (i == pick) continue;
      if (!overlap || named_of[i] > named_here) {
        left[kept++] = i;
        if (i <= first) next = kept;
        continue;
      }
      const std::size_t other = static_cast<std::size_t>((order[i]->At - run.At) / 2);
      // It composes another picture unless it names the same cells.
      if (pairing.NextStep < 0 && !std::equal(run.Cells.begin() + static_cast<std::ptrdiff_t>(at),
                                              run.Cells.begin() + static_cast<std::ptrdiff_t>(at + words),
                                              run.Cells.begin() + static_cast<std::ptrdiff_t>(other)))
        pairing.NextStep = order[i]->Step, pairing.NextAt = order[i]->At, pairing.NextDistinct = order[i]->Distinct,
        pairing.NextHighest = order[i]->Highest;
    }
    left.resize(kept);
    // The same cells side by side in an order that has nothing to do with the picture.
    // Word t is set beside word (t * 7919 + 13) mod words, stepped along without dividing.
    std::uint64_t sum = 0, equal = 0;
    const std::size_t stride = 7919 % words;
    for (std::size_t t = 0, partner = 13 % words; t < words; ++t) {
      const std::uint32_t a = run.Cells[at + t], b = run.Cells[at + partner];
      partner = partner + stride < words ? partner + stride : partner + stride - words;
      sum += ColourSteps::Steps(edges[a].Right, edges[b].Left) + ColourSteps::Steps(edges[a].Bottom, edges[b].Top);
      equal += EqualBytes(s.Right[a], s.Left[b]) + EqualBytes(s.Bottom[a], s.Top[b]);
    }
    pairing.Baseline = static_cast<double>(sum) / static_cast<double>(2 * kCellSide * words);
    pairing.Unlike = 1.0 - static_cast<double>(equal) / static_cast<double>(2 * kCellSide * words);
    out.push_back(pairing);
  }
  return out;
}

// A pairing whose picture looks like one: its cells line up far better than at random, its
// map names most of the cells up to the highest and no one cell in most of its words, and
// those cells differ from one another.
bool Plausible(const Pairing& p) {
  return p.Ratio() <= kMostRatio && p.Density() >= kLeastDensity && p.Unlike >= kLeastUnlike &&
         static_cast<double>(p.Different) >= kLeastDifferent * static_cast<double>(p.Highest + 1) && p.Commonest <= kMostCommon;
}

// The words of a pairing's map that its picture reads.
Stretch MapStretch(const Pairing& p, const Shape& shape) { return {p.MapAt, p.MapAt + 2 * shape.Words()}; }
// What the entry reads for its map: its words and, where the stated size is larger, the
// bytes behind them. No other piece lies there, as no two pieces' reads overlap.
Stretch MapRead(std::uint64_t at, const Shape& shape) {
  return {at, at + std::max<std::uint64_t>(shape.MapSize, 2 * shape.Words())};
}
Stretch MapRead(const Pairing& p, const Shape& shape) { return MapRead(p.MapAt, shape); }

// ---- A map slid along its words ----------------------------------------------------------------

// The seams one map place makes that another, `by` words further on, does not, and those the
// other makes that the first does not: their touching pixel pairs that differ, and all.
// The seams both make (those between words both take) tell how often the picture's own seams
// differ.
struct Seams {
  std::uint64_t Own = 0, Rival = 0, Common = 0;
  std::size_t OwnPairs = 0, RivalPairs = 0, CommonPairs = 0;
  static double Share(std::uint64_t differ, std::size_t pairs) {
    return pairs ? static_cast<double>(differ) / static_cast<double>(kCellSide * pairs) : 0;
  }
  double OwnShare() const { return Share(Own, OwnPairs); }
  double RivalShare() const { return Share(Rival, RivalPairs); }
  double CommonShare() const { return Share(Common, CommonPairs); }
  // Whether the first place beats the other by them, or the other the first: the loser's seams
  // differ far more often than the winner's and than the picture's own, and the winner's are
  // more like the picture's own than like the loser's (where both places' seams are rough, both
  // join cells that have nothing to do with one another, and neither is told to be the map's).
  static bool Beats(double loser, double winner, double common) {
    const double level = std::max(winner, common);
    return loser >= kSeamWin * level && loser - level >= kSeamGap && winner - common <= loser - winner;
  }
  bool OwnWins() const { return RivalPairs > 0 && Beats(RivalShare(), OwnShare(), CommonShare()); }
  // Whether one place's seams are only smoother than the other's by far, whatever the
  // picture's own: enough for a step towards the map's place, or for the claims, which the
  // place each entry's map settles at is weighed again for by OwnWins.
  static bool Smoother(double rougher, double smoother) {
    return rougher >= kSeamWin * smoother && rougher - smoother >= kSeamGap;
  }
  bool OwnSmoother() const { return RivalPairs > 0 && Smoother(RivalShare(), OwnShare()); }
  bool RivalSmoother() const { return OwnPairs > 0 && Smoother(OwnShare(), RivalShare()); }
};

// The words around a map place, each with the cell it names where it may be one of a map's
// words (in the file, outside the stated pieces, naming a cell the stream holds).
class WordsAround {
 public:
  WordsAround(const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated, std::uint64_t at,
              std::size_t reach, const Shape& shape, std::size_t have)
      : words_(shape.Words()), reach_(reach) {
    const std::int64_t first = static_cast<std::int64_t>(at) - 2 * static_cast<std::int64_t>(reach);
    const StretchIndex stated_index(stated);
    cells_.assign(words_ + 2 * reach, kNone);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const std::int64_t w = first + 2 * static_cast<std::int64_t>(i);
      if (w < 0 || static_cast<std::uint64_t>(w) + 2 > file.size()) continue;
      const auto u = static_cast<std::uint64_t>(w);
      const std::uint32_t cell = WordAt(file, u) >> 1;
      if (cell < have && !stated_index.Overlaps({u, u + 2})) cells_[i] = cell;
    }
    // The place `by` words on may hold the map where all its words may be map words and its
    // whole read lies in the file.
    std::vector<std::size_t> bad(cells_.size() + 1, 0);
    for (std::size_t i = 0; i < cells_.size(); ++i) bad[i + 1] = bad[i] + (cells_[i] == kNone ? 1 : 0);
    for (std::int64_t by = -static_cast<std::int64_t>(reach); by <= static_cast<std::int64_t>(reach); ++by) {
      const std::size_t from = static_cast<std::size_t>(by + static_cast<std::int64_t>(reach));
      const std::int64_t place = static_cast<std::int64_t>(at) + 2 * by;
      const bool fits = place >= 0 && static_cast<std::uint64_t>(place) + shape.MapSize <= file.size();
      if (by != 0 && fits && bad[from + words_] == bad[from]) slides_.push_back(by);
    }
    std::stable_sort(slides_.begin(), slides_.end(), [](std::int64_t a, std::int64_t b) { return std::llabs(a) < std::llabs(b); });
  }
  // The places a map may lie at, by words from this one, nearest first.
  const std::vector<std::int64_t>& Slides() const { return slides_; }
  // The cell named by the word `i` words from the place (within reach).
  std::uint32_t Cell(std::int64_t i) const { return cells_[static_cast<std::size_t>(i + static_cast<std::int64_t>(reach_))]; }

  // For the cells of `s`, in rows of `across` words: the seam of each word with the word to its
  // right and with the word below it, as the count of their touching pixel pairs that differ;
  // kNoSeam where either word names no cell, or both name the same (a cell next to itself is
  // smooth whatever lies there, which tells nothing).
  void MeasureSeams(const CellStream& s, std::size_t across) {
    const std::size_t n = cells_.size();
    across_ = across;
    right_seam_.assign(n, kNoSeam);
    below_seam_.assign(n, kNoSeam);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t cell = cells_[i];
      if (cell == kNone) continue;
      if (i + 1 < n && cells_[i + 1] != kNone && cells_[i + 1] != cell)
        right_seam_[i] = static_cast<std::uint8_t>(kCellSide - EqualBytes(s.Right[cell], s.Left[cells_[i + 1]]));
      if (i + across < n && cells_[i + across] != kNone && cells_[i + across] != cell)
        below_seam_[i] = static_cast<std::uint8_t>(kCellSide - EqualBytes(s.Bottom[cell], s.Top[cells_[i + across]]));
    }
    // Summed from the first word, and the seams to the right also over every `across`-th word.
    const auto add = [](SeamSum& to, std::uint8_t seam) {
      if (seam != kNoSeam) to.Differ += seam, ++to.Pairs;
    };
    right_sum_.assign(n + 1, {});
    below_sum_.assign(n + 1, {});
    right_stride_.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
      right_sum_[i + 1] = right_sum_[i];
      add(right_sum_[i + 1], right_seam_[i]);
      below_sum_[i + 1] = below_sum_[i];
      add(below_sum_[i + 1], below_seam_[i]);
      if (i >= across) right_stride_[i] = right_stride_[i - across];
      add(right_stride_[i], right_seam_[i]);
    }
  }
  // Touching pixel pairs that differ, and seams measured.
  struct SeamSum {
    std::uint64_t Differ = 0;
    std::size_t Pairs = 0;
  };
  // The seams of the words from `begin` to `end` (by words from the place, within reach) with
  // the words to their right and below them that lie there too, except those to the right of
  // the words in the last column of this place and of the place `wrap_shift` words on, where
  // their rows wrap: the seams both places make (by MeasureSeams).
  SeamSum SeamsWithin(std::int64_t begin, std::int64_t end, std::int64_t wrap_shift) const {
    SeamSum out;
    const auto r = static_cast<std::int64_t>(reach_), across = static_cast<std::int64_t>(across_);
    const std::int64_t b = begin + r, e = end + r;  // indices into the arrays
    if (e - b < 2 || across == 0) return out;
    out.Differ = right_sum_[static_cast<std::size_t>(e - 1)].Differ - right_sum_[static_cast<std::size_t>(b)].Differ;
    out.Pairs = right_sum_[static_cast<std::size_t>(e - 1)].Pairs - right_sum_[static_cast<std::size_t>(b)].Pairs;
    if (e - b > across) {
      out.Differ += below_sum_[static_cast<std::size_t>(e - across)].Differ - below_sum_[static_cast<std::size_t>(b)].Differ;
      out.Pairs += below_sum_[static_cast<std::size_t>(e - across)].Pairs - below_sum_[static_cast<std::size_t>(b)].Pairs;
    }
    // The words whose index from the place, less `shift`, lies in the last column, within
    // [b, e - 1): taken out.
    const auto take_out = [&](std::int64_t shift) {
      const std::int64_t want = (((across - 1 + shift + r) % across) + across) % across;  // index mod across
      std::int64_t first = b + ((want - b % across) % across + across) % across;
      if (first >= e - 1) return;
      const std::int64_t last = first + (e - 2 - first) / across * across;
      const SeamSum& to = right_stride_[static_cast<std::size_t>(last)];
      const SeamSum before = first >= across ? right_stride_[static_cast<std::size_t>(first - across)] : SeamSum{};
      out.Differ -= to.Differ - before.Differ;
      out.Pairs -= to.Pairs - before.Pairs;
    };
    take_out(0);
    if (((wrap_shift % across) + across) % across != 0) take_out(wrap_shift);
    return out;
  }
  std::uint8_t RightSeam(std::int64_t i) const { return right_seam_[static_cast<std::size_t>(i + static_cast<std::int64_t>(reach_))]; }
  std::uint8_t BelowSeam(std::int64_t i) const { return below_seam_[static_cast<std::size_t>(i + static_cast<std::int64_t>(reach_))]; }

 static constexpr std::uint32_t kNone = ~std::uint32_t{0};
 static constexpr std::uint8_t kNoSeam = 0xFF;

 private:
  std::size_t words_, reach_;
  std::vector<std::uint32_t> cells_;
  std::vector<std::int64_t> slides_;
  std::vector<std::uint8_t> right_seam_, below_seam_;  // by MeasureSeams
  std::size_t across_ = 0;
  std::vector<SeamSum> right_sum_, below_sum_, right_stride_;
};

Seams SeamsApart(const WordsAround& around, std::int64_t by, const Shape& shape) {
  const auto across = static_cast<std::int64_t>(shape.Across()), words = static_cast<std::int64_t>(shape.Words());
  const auto column = [&](std::int64_t i) { return ((i % across) + across) % across; };
  // Horizontal seams by the word on their left, vertical ones by the word above; `col` the
  // column of word i - base.
  const auto right_of = [&](std::int64_t i, std::int64_t base, std::int64_t col) {
    return i - base >= 0 && i - base < words && col != across - 1;
  };
  const auto below = [&](std::int64_t i, std::int64_t base) { return i - base >= 0 && i - base < words - across; };
  // Seams differ only near the ends of the two places and in the columns where either wraps.
  const std::int64_t lo = std::min<std::int64_t>(0, by), hi = std::max<std::int64_t>(words, words + by);
  const std::int64_t end = std::llabs(by) + across + 1;
  Seams out;
  // Seams between words that both places take tell how the two line them up; of the seams
  // one place makes with words the other does not take, only those to the words both take
  // count: what lies wholly beyond the other place (the picture's last rows, or the words in
  // front of the map) may be rough or smooth as it comes, whichever place is the map's.
  const std::int64_t common_begin = std::max<std::int64_t>(0, by), common_end = std::min(words, words + by);
  const auto common = [&](std::int64_t i) { return i >= common_begin && i < common_end; };
  // Word i in column `col_own` of the first place and `col_rival` of the other.
  const auto seams_at = [&](std::int64_t i, std::int64_t col_own, std::int64_t col_rival) {
    const bool h_own = right_of(i, 0, col_own), h_rival = right_of(i, by, col_rival), v_own = below(i, 0), v_rival = below(i, by);
    // A cell next to itself is smooth whatever lies there: a stretch of one repeated word
    // (zeros in front of a map, say) composes a flat stretch, which tells nothing (no seam
    // is measured there).
    if (h_own != h_rival && (common(i) || common(i + 1))) {
      if (const std::uint8_t step = around.RightSeam(i); step != WordsAround::kNoSeam) {
        (h_own ? out.Own : out.Rival) += step;
        ++(h_own ? out.OwnPairs : out.RivalPairs);
      }
    }
    if (v_own != v_rival && (common(i) || common(i + across))) {
      if (const std::uint8_t step = around.BelowSeam(i); step != WordsAround::kNoSeam) {
        (v_own ? out.Own : out.Rival) += step;
        ++(v_own ? out.OwnPairs : out.RivalPairs);
      }
    }
  };
  // Each word once, in any order (the counts are sums): the words at either end, then the
  // wrapping columns of the two places outside those. Where the two places wrap in the same
  // column, the columns of the one that begins first take in the other's.
  // Along a range the columns step by one; along a wrapping column they stay.
  const std::int64_t front_end = std::min(hi, lo + end), back_begin = std::max(lo, hi - end);
  const auto range = [&](std::int64_t from, std::int64_t to) {
    std::int64_t col_own = column(from), col_rival = column(from - by);
    for (std::int64_t i = from; i < to; ++i) {
      seams_at(i, col_own, col_rival);
      if (++col_own == across) col_own = 0;
      if (++col_rival == across) col_rival = 0;
    }
  };
  range(lo, front_end);
  range(std::max(back_begin, front_end), hi);
  const WordsAround::SeamSum both = around.SeamsWithin(common_begin, common_end, by);
  out.Common = both.Differ;
  out.CommonPairs = both.Pairs;
  const bool same_columns = by % across == 0;
  for (const std::int64_t base : {std::int64_t{0}, by}) {
    if (same_columns && base != lo) continue;
    const std::int64_t col_own = column(base + across - 1), col_rival = column(base + across - 1 - by);
    for (std::int64_t i = base + across - 1; i < hi; i += across)
      if (i >= lo && !(i < front_end) && !(i >= back_begin)) seams_at(i, col_own, col_rival);
    if (same_columns) break;
  }
  return out;
}

// The cells a map place names against those a slid place names: how many only the first
// names and how many only the slid one, and of those how many are no picture's cells (not
// smooth, or like one before them). A picture's stream holds the cells its map shows: a slid
// map that leaves some of them unnamed, picture cells every one, and names none the first
// does not, loses them to the words around it; and the other way round.
struct NamedApart {
  std::size_t Missing = 0, Extra = 0, MissingOdd = 0, ExtraOdd = 0;
  bool OwnWins() const { return Missing > 0 && Extra == 0 && MissingOdd == 0; }
  bool RivalWins() const { return Extra > 0 && Missing == 0 && ExtraOdd == 0; }
};

// The same for every slide within reach, by slide (index by + reach).
std::vector<NamedApart> NamedApartAll(const CellStream& s, const WordsAround& around, std::size_t reach, const Shape& shape,
                                      std::size_t have) {
  const auto words = static_cast<std::int64_t>(shape.Words()), r = static_cast<std::int64_t>(reach);
  const auto picture_cell = [&](std::uint32_t c) { return s.Smooth[c] && (c == 0 || s.Different[c] > s.Different[c - 1]); };
  std::vector<std::uint32_t> own(have, 0);
  for (std::int64_t i = 0; i < words; ++i)
    if (around.Cell(i) != WordsAround::kNone) ++own[around.Cell(i)];
  std::vector<NamedApart> out(2 * reach + 1);
  for (const std::int64_t dir : {std::int64_t{1}, std::int64_t{-1}}) {
    std::vector<std::uint32_t> slid = own;
    NamedApart n;
    const auto drop = [&](std::uint32_t c) {
      if (c == WordsAround::kNone || --slid[c] != 0) return;
      if (own[c] > 0) {
        ++n.Missing;
        n.MissingOdd += picture_cell(c) ? 0 : 1;
      } else {
        --n.Extra;
        n.ExtraOdd -= picture_cell(c) ? 0 : 1;
      }
    };
    const auto take = [&](std::uint32_t c) {
      if (c == WordsAround::kNone || slid[c]++ != 0) return;
      if (own[c] > 0) {
        --n.Missing;
        n.MissingOdd -= picture_cell(c) ? 0 : 1;
      } else {
        ++n.Extra;
        n.ExtraOdd += picture_cell(c) ? 0 : 1;
      }
    };
    for (std::int64_t by = 0; std::llabs(by) < r;) {
      // From the place `by` words on to the next one in this direction.
      if (dir > 0) {
        drop(around.Cell(by));
        take(around.Cell(by + words));
      } else {
        drop(around.Cell(by + words - 1));
        take(around.Cell(by - 1));
      }
      by += dir;
      out[static_cast<std::size_t>(by + r)] = n;
    }
  }
  return out;
}

bool NamesEveryCellUpToItsHighest(const WordsAround& around, std::int64_t by, const Shape& shape, std::size_t have) {
  std::vector<bool> named(have, false);
  std::size_t distinct = 0, highest = 0;
  for (std::int64_t i = by; i < by + static_cast<std::int64_t>(shape.Words()); ++i) {
    const std::uint32_t c = around.Cell(i);
    if (c == WordsAround::kNone) return false;
    if (!named[c]) named[c] = true, ++distinct;
    highest = std::max<std::size_t>(highest, c);
  }
  return distinct == highest + 1;
}

// Where a map found at `at` settles among the places it may be slid to: the place that beats
// the others by its seams, moved to from `at` by places that beat the one before; and the
// slid places it does not beat, which then compose the picture about as well.
struct Settled {
  std::uint64_t At = 0;
  std::vector<std::uint64_t> Rivals;
  std::size_t Slides = 0;  // the places it may be slid to
  bool Moved = false;
};

// With `picture_level`, a place beats a slid place by its seams only where they are also like
// the picture's own (Seams::OwnWins); else where they are smoother by far (Seams::OwnSmoother).
Settled Settle(const CellStream& s, const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated,
               std::uint64_t at, const Shape& shape, bool picture_level = false) {
  const std::size_t have = std::min(s.CellCount(), shape.Cells());
  const std::size_t reach = shape.Words() / 2;  // half a map
  Settled out;
  out.At = at;
  for (int move = 0; move <= kSettleMoves; ++move) {
    WordsAround around(file, stated, out.At, reach, shape, have);
    around.MeasureSeams(s, shape.Across());
    std::optional<std::int64_t> better;
    double margin = 0;
    out.Rivals.clear();
    out.Slides = around.Slides().size();
    const std::vector<NamedApart> named = NamedApartAll(s, around, reach, shape, have);
    for (const std::int64_t by : around.Slides()) {
      const Seams seams = SeamsApart(around, by, shape);
      NamedApart cells = named[static_cast<std::size_t>(by + static_cast<std::int64_t>(reach))];
      // The slid place's further cells count where it names every cell up to the highest it
      // names, as a picture's map of the cells of its own stream does: cells the stream decodes
      // from whatever lies behind it are named, if at all, here and there.
      if (cells.RivalWins() && !NamesEveryCellUpToItsHighest(around, by, shape, have)) cells.ExtraOdd = 1;
      // The cells named decide where one place names all the other does and more, or where one
      // names cells of no picture that the other does not; else the seams.
      const bool own_odd = cells.MissingOdd > 0, rival_odd = cells.ExtraOdd > 0;
      const bool own_by_seams = picture_level ? seams.OwnWins() : seams.OwnSmoother();
      const bool own_wins = !own_odd && (cells.OwnWins() || rival_odd || (own_by_seams && !cells.RivalWins()));
      // A move needs less: the place moved to must beat every place it may be slid to in turn,
      // and a map found far from its place may get there only over places whose seams are all
      // rough.
      const bool rival_wins = !rival_odd && (cells.RivalWins() || own_odd || (seams.RivalSmoother() && !cells.OwnWins()));
      const double by_seams = seams.OwnShare() - seams.RivalShare();
      // The slid place that beats this one, by the cells it names first, then by the seams.
      const double strength = (cells.RivalWins() ? 2.0 : 0.0) + by_seams;
      if (rival_wins && (!better || strength > margin)) {
        better = by;
        margin = strength;
      }
      if (!own_wins) out.Rivals.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(out.At) + 2 * by));
    }
    if (!better) return out;
    if (move == kSettleMoves) break;
    out.At = static_cast<std::uint64_t>(static_cast<std::int64_t>(out.At) + 2 * *better);
    out.Moved = true;
  }
  // Still moving: every place on the way stays a rival.
  out.Rivals.push_back(at);
  return out;
}

// The pairing of the cells of `s` with the map at `at`, or nullopt where it names cells the
// stream does not hold or too few.
std::optional<Pairing> PairingAt(const CellStream& s, const std::vector<std::uint8_t>& file, std::uint64_t at,
                                 const Shape& shape, const ColourSteps& colours) {
  if (at + 2 * shape.Words() > file.size()) return std::nullopt;
  WordRun window;
  window.At = at;
  for (std::size_t t = 0; t < shape.Words(); ++t) window.Cells.push_back(WordAt(file, at + 2 * t) >> 1);
  std::vector<Pairing> places = BestPlaces(s, window, shape, colours, file.size());
  if (places.empty()) return std::nullopt;
  return places.front();
}

// ---- Pictures alike and their entries ------------------------------------------------------

// Of a square table of costs (by pair, by entry; infinite where a pair cannot be the entry's),
// the way to give each entry a pair of its own, no pair twice, whose costs sum least: the pair
// of each entry and the sum, or nullopt where every way meets an infinite cost. Every way is
// weighed, over the sets of pairs given to the first entries.
struct Assignment {
  std::vector<std::size_t> PairOf;  // by entry
  double Cost = 0;
};

std::optional<Assignment> Cheapest(const std::vector<std::vector<double>>& cost) {
  const std::size_t n = cost.size();
  if (n == 0 || n > kMostWeighed) return std::nullopt;
  const std::size_t sets = std::size_t{1} << n;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> least(sets, kNone);
  std::vector<std::uint8_t> last(sets, 0);  // the pair given to the last entry of the set's way
  least[0] = 0;
  for (std::size_t set = 0; set + 1 < sets; ++set) {
    if (least[set] == kNone) continue;
    const std::size_t entry = static_cast<std::size_t>(std::popcount(set));
    for (std::size_t j = 0; j < n; ++j) {
      if ((set >> j) & 1 || cost[j][entry] == kNone) continue;
      const std::size_t next = set | (std::size_t{1} << j);
      const double sum = least[set] + cost[j][entry];
      if (sum < least[next]) least[next] = sum, last[next] = static_cast<std::uint8_t>(j);
    }
  }
  if (least[sets - 1] == kNone) return std::nullopt;
  Assignment out;
  out.Cost = least[sets - 1];
  out.PairOf.assign(n, 0);
  for (std::size_t set = sets - 1, entry = n; entry-- > 0;) {
    out.PairOf[entry] = last[set];
    set &= ~(std::size_t{1} << last[set]);
  }
  return out;
}

// The cells a map at `at` names, one per word (nullopt where it does not fit the file).
std::optional<std::vector<std::uint32_t>> NamedBy(const std::vector<std::uint8_t>& file, std::uint64_t at, const Shape& shape) {
  if (at + 2 * shape.Words() > file.size()) return std::nullopt;
  std::vector<std::uint32_t> named(shape.Words());
  for (std::size_t t = 0; t < named.size(); ++t) named[t] = WordAt(file, at + 2 * t) >> 1;
  return named;
}

// Calls `seam(a, b, right)` for the words of each pair of neighbouring cells of a picture of
// `shape`: to the right, or below.
template <typename Seam>
void ForEachSeam(const Shape& shape, Seam seam) {
  const std::size_t across = shape.Across(), down = shape.Down();
  for (std::size_t y = 0; y < down; ++y)
    for (std::size_t x = 0; x < across; ++x) {
      if (x + 1 < across) seam(y * across + x, y * across + x + 1, true);
      if (y + 1 < down) seam(y * across + x, (y + 1) * across + x, false);
    }
}

// Of the touching pixel pairs of neighbouring cells of the picture that the words `named`
// make of the cells of `s`, how many differ (a word naming a cell the stream does not hold
// counts as all differing).
std::uint64_t SeamsUnlike(const CellStream& s, const std::vector<std::uint32_t>& named, const Shape& shape) {
  const std::size_t have = std::min(s.CellCount(), shape.Cells());
  std::uint64_t differ = 0;
  ForEachSeam(shape, [&](std::size_t p, std::size_t q, bool right) {
    const std::uint32_t a = named[p], b = named[q];
    if (a >= have || b >= have) {
      differ += kCellSide;
      return;
    }
    differ += kCellSide - (right ? EqualBytes(s.Right[a], s.Left[b]) : EqualBytes(s.Bottom[a], s.Top[b]));
  });
  return differ;
}

// The touching pixel pairs of the seams that touch a word where two maps name different cells:
// where the pictures they make of the same cells differ.
std::uint64_t SeamsApartBetween(const std::vector<std::uint32_t>& one, const std::vector<std::uint32_t>& other, const Shape& shape) {
  std::uint64_t pairs = 0;
  ForEachSeam(shape, [&](std::size_t p, std::size_t q, bool) {
    if (one[p] != other[p] || one[q] != other[q]) pairs += kCellSide;
  });
  return pairs;
}

// How far apart in colour the touching pixels inside the first `cells` cells of `decoded`
// are, summed over each pixel and the one to its right and the one below it in its cell (the
// channels' differences summed), with the count of those pairs.
struct InsideSteps {
  std::uint64_t Sum = 0, Pairs = 0;
  std::uint64_t Apart = 0;  // the same summed over as many pairs of pixels far apart
};
InsideSteps StepsInside(std::span<const std::uint8_t> decoded, std::size_t cells, const std::array<std::uint16_t, 256>& colours) {
  std::array<std::uint8_t, 3 * 256> channel{};
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t c = 0; c < 3; ++c) channel[3 * i + c] = static_cast<std::uint8_t>((colours[i] >> (5 * c)) & 31);
  const auto step = [&](std::uint8_t a, std::uint8_t b) {
    unsigned sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const int d = int{channel[3 * a + c]} - int{channel[3 * b + c]};
      sum += static_cast<unsigned>(d < 0 ? -d : d);
    }
    return sum;
  };
  InsideSteps out;
  cells = std::min(cells, decoded.size() / kCellBytes);
  for (std::size_t k = 0; k < cells; ++k) {
    const std::uint8_t* cell = decoded.data() + k * kCellBytes;
    for (std::size_t y = 0; y < kCellSide; ++y) {
      for (std::size_t x = 0; x < kCellSide; ++x) {
        const std::uint8_t here = cell[y * kCellSide + x];
        if (x + 1 < kCellSide) out.Sum += step(here, cell[y * kCellSide + x + 1]);
        if (y + 1 < kCellSide) out.Sum += step(here, cell[(y + 1) * kCellSide + x]);
      }
    }
    out.Pairs += 2 * kCellSide * (kCellSide - 1);
  }
  // Pixels far apart: each with the one half the cells on (and a few pixels further, so that
  // it is not the same place in a cell that repeats), over the same count of pairs.
  const std::size_t pixels = cells * kCellBytes;
  for (std::size_t i = 0; pixels > 0 && i < out.Pairs; ++i) {
    const std::size_t a = (i * 7919) % pixels, b = (a + pixels / 2 + 13) % pixels;
    out.Apart += step(decoded[a], decoded[b]);
  }
  return out;
}

std::string Fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string Ordinal(std::size_t n) {
  static const char* const kWords[] = {"first", "second", "third", "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth", "tenth"};
  return n < std::size(kWords) ? kWords[n] : std::to_string(n + 1) + "th";
}

}  // namespace

void SurveyOpening(Family& family) {
  constexpr const char* kMethod = "cell match";
  // What the stated entries and the stated fields read: no stand-in piece lies there.
  std::map<std::string, std::vector<Stretch>> stated;
  std::map<Shape, Group> groups;
  for (SurveyedEntry* e : family.Entries) {
    const TCatalogNode& n = *e->Node;
    if (!CellsAndMap(n) || !n.Params.Tiled) continue;
    const catalog::EntryReads reads = catalog::ReadsOf(n);
    for (const catalog::Piece& piece : reads.All()) {
      const bool known = piece.What == catalog::PieceKind::Palette ? !IsStandIn(*e, kStandInPaletteOffset)
                         : piece.What == catalog::PieceKind::Map   ? !IsStandIn(*e, kStandInMapOffset)
                                                                   : !IsStandIn(*e, kStandInImageOffset) && !IsStandIn(*e, kStandInImageSize);
      if (known && piece.File && piece.Stored) stated[piece.File].push_back({piece.Offset, piece.Offset + piece.Stored});
    }
    if (e->Result) {
      Group& g = groups[ShapeOf(n)];
      g.Of = ShapeOf(n);
      g.Members.push_back(e);
    }
  }

  // The colours each entry's picture is shown in: its palette is stated.
  auto colours_of = [&](const SurveyedEntry& e) -> std::optional<ColourSteps> {
    const TCatalogNode& n = *e.Node;
    const std::vector<std::uint8_t>* file = n.PaletteFile ? family.File(n.PaletteFile) : nullptr;
    if (!file || std::uint64_t{n.PaletteOffset} + catalog::kPaletteBytes > file->size()) return std::nullopt;
    return ColourSteps(PaletteColours(From(*file, n.PaletteOffset, n.PaletteOffset + catalog::kPaletteBytes),
                                      n.Bits().IntelOrder()));
  };

  auto palette_of = [&](const SurveyedEntry& e) -> std::optional<std::array<std::uint16_t, 256>> {
    const TCatalogNode& n = *e.Node;
    const std::vector<std::uint8_t>* file = n.PaletteFile ? family.File(n.PaletteFile) : nullptr;
    if (!file || std::uint64_t{n.PaletteOffset} + catalog::kPaletteBytes > file->size()) return std::nullopt;
    return PaletteColours(From(*file, n.PaletteOffset, n.PaletteOffset + catalog::kPaletteBytes), n.Bits().IntelOrder());
  };

  // The cell streams of each file, decoded as far as its largest picture needs.
  std::map<std::string, std::vector<CellStream>> streams;
  std::map<std::string, std::size_t> most;
  for (const auto& [shape, g] : groups) {
    most[shape.CellFile] = std::max(most[shape.CellFile], std::size_t{shape.Width} * shape.Height);
  }
  for (const auto& [name, bytes] : most) {
    if (const std::vector<std::uint8_t>* file = family.File(name)) streams[name] = FindCellStreams(*file, stated[name], bytes);
  }

  // Every group's pairings of a map place with a stream, all groups together.
  struct Option {
    const Group* Of;
    Pairing Pair;
  };
  std::vector<Option> options;
  for (auto& [shape, g] : groups) {
    const std::vector<std::uint8_t>* map_file = family.File(shape.MapFile);
    if (!map_file || !family.File(shape.CellFile)) continue;
    const std::vector<WordRun> runs = FindWordRuns(*map_file, stated[shape.MapFile], shape.Cells(), shape.Words());
    const std::vector<CellStream>& cells = streams[shape.CellFile];
    // Each entry's picture is seen in its own colours; which cells are whose is not known yet,
    // so every entry's palette is tried.
    for (const SurveyedEntry* member : g.Members) {
      const std::optional<ColourSteps> colours = colours_of(*member);
      if (!colours) continue;
      for (std::size_t si = 0; si < cells.size(); ++si) {
        for (const WordRun& run : runs) {
          for (Pairing& p : BestPlaces(cells[si], run, shape, *colours, map_file->size())) {
            p.Stream = si;
            options.push_back({&g, p});
          }
        }
      }
    }
  }
  auto cells_of = [&](const Option& o) {
    const CellStream& c = streams[o.Of->Of.CellFile][o.Pair.Stream];
    return Stretch{c.At, c.At + o.Pair.Stored};
  };
  auto map_of = [](const Option& o) { return MapRead(o.Pair, o.Of->Of); };
  std::stable_sort(options.begin(), options.end(), [](const Option& a, const Option& b) { return a.Pair.Ratio() < b.Pair.Ratio(); });
  std::map<std::string, std::vector<Stretch>> claimed;
  struct Claims {
    std::vector<const Option*> Cells, Maps;
  };
  std::map<const Group*, Claims> claims;
  // Cells that line up about as well with the maps of every size are a smooth stretch of
  // something else, not a picture's: a stream's pairing counts where it lines up far better
  // than the same stream does with the maps of other sizes (the median of its best there).
  std::map<std::pair<std::string, std::size_t>, std::map<const Group*, double>> best_by_group;
  for (const Option& o : options) {
    double& best = best_by_group[{o.Of->Of.CellFile, o.Pair.Stream}].emplace(o.Of, 1e9).first->second;
    best = std::min(best, o.Pair.Ratio());
  }
  std::map<const Group*, std::vector<const Group*>> same_file;  // the groups whose cells lie in the same file
  for (const auto& [shape, g] : groups)
    for (const auto& [other_shape, other] : groups)
      if (&other != &g && other_shape.CellFile == shape.CellFile) same_file[&g].push_back(&other);
  auto specific = [&](const Option& o) {
    const auto& best = best_by_group[{o.Of->Of.CellFile, o.Pair.Stream}];
    std::vector<double> others;
    for (const Group* g : same_file[o.Of]) {
      const auto it = best.find(g);
      others.push_back(it == best.end() ? 1.0 : std::min(1.0, it->second));
    }
    if (others.empty()) return true;
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2), others.end());
    return o.Pair.Ratio() <= kSpecific * others[others.size() / 2];
  };
  // Each pairing claims its cells and its map together, the cleanest first and the larger
  // pictures' before the smaller ones' (the top of a tall picture lines up as a smaller one as
  // well), until a group has as many as it has entries.
  std::vector<const Option*> by_size;
  for (const Option& o : options)
    if (specific(o)) by_size.push_back(&o);
  // A pairing whose cells run over the start of another stream that makes a picture with a
  // map of its own reads that stream's cells as the end of its own: both cannot be read, as
  // no two pieces overlap, so it comes after the pairings that keep to their stream.
  std::map<std::string, std::set<std::uint64_t>> picture_starts;
  for (const Option* o : by_size)
    if (Plausible(o->Pair)) picture_starts[o->Of->Of.CellFile].insert(streams[o->Of->Of.CellFile][o->Pair.Stream].At);
  const auto runs_over = [&](const Option* o) {
    const Stretch cells = cells_of(*o);
    const std::set<std::uint64_t>& starts = picture_starts[o->Of->Of.CellFile];
    const auto next = starts.upper_bound(cells.Begin);
    return next != starts.end() && *next < cells.End;
  };
  std::stable_sort(by_size.begin(), by_size.end(), [&](const Option* a, const Option* b) {
    if (a->Of->Of.Words() != b->Of->Of.Words()) return a->Of->Of.Words() > b->Of->Of.Words();
    return !runs_over(a) && runs_over(b);
  });
  // Cells and a map that compose a larger picture better are that picture's, not a smaller
  // one's slice of it.
  std::map<std::pair<std::string, std::size_t>, std::vector<const Option*>> by_stream;
  for (const Option* o : by_size)
    if (Plausible(o->Pair)) by_stream[{o->Of->Of.CellFile, o->Pair.Stream}].push_back(o);
  const auto outdone = [&](const Option& o) {
    for (const Option* q : by_stream[{o.Of->Of.CellFile, o.Pair.Stream}]) {
      if (q->Of->Of.Words() > o.Of->Of.Words() && q->Of->Of.MapFile == o.Of->Of.MapFile &&
          q->Pair.Ratio() < o.Pair.Ratio() && MapStretch(q->Pair, q->Of->Of).Overlaps(MapStretch(o.Pair, o.Of->Of)))
        return true;
    }
    return false;
  };
  // A pairing's map is claimed where it settles among the places it may be slid to: of maps
  // that lie back to back, a place across two of them may line the cells up best of all.
  std::deque<Option> settled_options;
  std::map<std::tuple<std::string, std::size_t, std::uint64_t, std::size_t>, Settled> settled_at;
  // The same among the places the claims so far leave free, by how many claims were made or
  // given up before.
  std::size_t claims_made = 0;
  std::map<std::tuple<std::string, std::size_t, std::uint64_t, std::size_t, std::size_t>, Settled> settled_free_at;
  // Whether a claim must be settled beyond doubt: its map's place beats every place it may be
  // slid to among those left free.
  bool settled_only = false;
  // Claims the cells and the map of `candidate` (or of its settled place) for its group where
  // neither is claimed yet.
  const auto claim = [&](const Option* candidate) {
    if (!Plausible(candidate->Pair) || outdone(*candidate)) return false;
    Claims& c = claims[candidate->Of];
    if (c.Maps.size() >= candidate->Of->Members.size()) return false;
    const Shape& shape = candidate->Of->Of;
    std::vector<Stretch>& in_cell_file = claimed[shape.CellFile];
    std::vector<Stretch>& in_map_file = claimed[shape.MapFile];
    if (OverlapsAny(in_cell_file, cells_of(*candidate))) return false;
    const Option* o = candidate;
    const CellStream& stream = streams[shape.CellFile][candidate->Pair.Stream];
    const std::vector<std::uint8_t>& map_file = *family.File(shape.MapFile);
    // Pairings of one stream and one map place come once for each member's colours.
    const auto key = std::make_tuple(shape.CellFile, candidate->Pair.Stream, candidate->Pair.MapAt, shape.Words());
    auto known = settled_at.find(key);
    if (known == settled_at.end())
      known = settled_at.emplace(key, Settle(stream, map_file, stated[shape.MapFile], candidate->Pair.MapAt, shape)).first;
    const Settled* found = &known->second;
    // A place that does not beat its slid places, or that another claim's piece takes: where
    // it settles among the places left free. The pieces of one game never overlap, so a slid
    // place that would lie across a piece claimed before is no rival.
    if (!found->Rivals.empty() || OverlapsAny(in_map_file, MapRead(found->At, shape))) {
      const auto free_key = std::tuple_cat(key, std::make_tuple(claims_made));
      auto free = settled_free_at.find(free_key);
      if (free == settled_free_at.end()) {
        std::vector<Stretch> taken = stated[shape.MapFile];
        taken.insert(taken.end(), in_map_file.begin(), in_map_file.end());
        free = settled_free_at.emplace(free_key, Settle(stream, map_file, taken, candidate->Pair.MapAt, shape)).first;
      }
      found = &free->second;
    }
    const Settled& settled = *found;
    if (settled_only && !settled.Rivals.empty()) return false;
    if (settled.At != candidate->Pair.MapAt) {
      const std::optional<ColourSteps> colours = colours_of(*candidate->Of->Members.front());
      std::optional<Pairing> moved = colours ? PairingAt(stream, map_file, settled.At, shape, *colours) : std::nullopt;
      if (!moved || !Plausible(*moved)) return false;
      moved->Stream = candidate->Pair.Stream;
      settled_options.push_back({candidate->Of, *moved});
      o = &settled_options.back();
    }
    const Stretch cells = cells_of(*o), map = map_of(*o);
    if (OverlapsAny(in_cell_file, cells) || OverlapsAny(in_map_file, map) || cells.Overlaps(map)) return false;
    // The stated pieces are where the catalogue puts them: no other piece lies there.
    if (OverlapsAny(stated[shape.CellFile], cells) || OverlapsAny(stated[shape.MapFile], map)) return false;
    in_cell_file.push_back(cells);
    in_map_file.push_back(map);
    c.Cells.push_back(o);
    c.Maps.push_back(o);
    ++claims_made;
    return true;
  };
  // Places beyond doubt first, then the others among the places those leave free.
  settled_only = true;
  for (const Option* candidate : by_size) claim(candidate);
  settled_only = false;
  for (const Option* candidate : by_size) claim(candidate);
  // A group short of pieces where one claimed map lies across two others (maps back to back):
  // given up, it may leave room for more than it took.
  const auto unclaim = [&](const Option* o) {
    Claims& c = claims[o->Of];
    std::erase(c.Cells, o);
    std::erase(c.Maps, o);
    std::vector<Stretch>& in_cell_file = claimed[o->Of->Of.CellFile];
    std::vector<Stretch>& in_map_file = claimed[o->Of->Of.MapFile];
    const Stretch cells = cells_of(*o), map = map_of(*o);
    in_cell_file.erase(std::find_if(in_cell_file.begin(), in_cell_file.end(),
                                    [&](const Stretch& t) { return t.Begin == cells.Begin && t.End == cells.End; }));
    in_map_file.erase(std::find_if(in_map_file.begin(), in_map_file.end(),
                                   [&](const Stretch& t) { return t.Begin == map.Begin && t.End == map.End; }));
    ++claims_made;
  };
  for (auto& [group_shape, g] : groups) {
    const Shape& shape = group_shape;  // a reference the lambdas below may capture
    Claims& c = claims[&g];
    const std::vector<const Option*> claimed_maps = c.Maps;
    for (const Option* given_up : claimed_maps) {
      if (c.Maps.size() >= g.Members.size()) break;
      const std::size_t before = c.Maps.size();
      const Stretch map = map_of(*given_up);
      unclaim(given_up);
      // Only pairings whose map it overlapped can take its room; those whose map begins where
      // another piece ends, or ends where one begins, first (maps stored back to back).
      std::vector<const Option*> room;
      for (const Option* candidate : by_size) {
        if (candidate->Of != &g || candidate->Pair.MapAt == map.Begin || !map_of(*candidate).Overlaps(map)) continue;
        room.push_back(candidate);
      }
      const auto touches = [&](const Option* o) {
        const Stretch m = map_of(*o);
        for (const std::vector<Stretch>* list : {&claimed[shape.MapFile], &stated[shape.MapFile]}) {
          for (const Stretch& t : *list)
            if (t.End == m.Begin || m.End == t.Begin) return true;
        }
        return std::any_of(room.begin(), room.end(), [&](const Option* q) {
          const Stretch t = map_of(*q);
          return t.End == m.Begin || m.End == t.Begin;
        });
      };
      std::stable_partition(room.begin(), room.end(), touches);
      std::vector<const Option*> taken;
      for (const Option* candidate : room)
        if (claim(candidate)) taken.push_back(c.Maps.back());
      if (c.Maps.size() > before) continue;
      for (const Option* t : taken) unclaim(t);
      claim(given_up);
    }
  }
  // A group short of pieces whose pairing is kept out only by another group's claims that
  // line up far worse takes its pieces; the other group then seeks others. Larger pictures claim
  // first, and a poor pairing of theirs (a stretch of other data read as cells) may hold the
  // place of a smaller picture's clean one.
  for (auto& [shape, g] : groups) {
    Claims& c = claims[&g];
    for (const Option* candidate : by_size) {
      if (c.Maps.size() >= g.Members.size()) break;
      if (candidate->Of != &g || !Plausible(candidate->Pair) || outdone(*candidate)) continue;
      const Stretch cells = cells_of(*candidate), map = map_of(*candidate);
      std::vector<const Option*> blockers;
      bool worse = true;
      for (auto& [other_shape, other] : groups) {
        if (&other == &g) continue;
        for (const Option* q : claims[&other].Maps) {
          const bool blocks = (q->Of->Of.CellFile == shape.CellFile && cells_of(*q).Overlaps(cells)) ||
                              (q->Of->Of.MapFile == shape.MapFile && map_of(*q).Overlaps(map)) ||
                              (q->Of->Of.CellFile == shape.MapFile && cells_of(*q).Overlaps(map)) ||
                              (q->Of->Of.MapFile == shape.CellFile && map_of(*q).Overlaps(cells));
          if (!blocks) continue;
          blockers.push_back(q);
          // The same cells lined up by two maps are one picture's, told apart by the sizes above.
          const bool same_stream = q->Of->Of.CellFile == shape.CellFile && q->Pair.Stream == candidate->Pair.Stream;
          worse = worse && !same_stream && q->Pair.Ratio() >= kDisplace * candidate->Pair.Ratio();
        }
      }
      if (blockers.empty() || !worse) continue;
      for (const Option* q : blockers) unclaim(q);
      if (!claim(candidate)) {
        for (const Option* q : blockers) claim(q);
        continue;
      }
      for (const Option* q : blockers) {
        for (const Option* other : by_size)
          if (other->Of == q->Of && other != q) claim(other);
      }
    }
  }

  // The yardstick of the seams: each entry of the family whose cells and map the catalogue
  // states, its map sought as if its place were not known, from its place and from the places
  // next to it, among the pieces claimed. Where the seams do not find it there, they decide
  // no other map's place.
  struct Yardstick {
    bool Trusted = true;
    std::string Why = "as they find the stated maps at their places";
  } yardstick;
  for (const SurveyedEntry* e : family.Entries) {
    const TCatalogNode& n = *e->Node;
    if (e->Result || !CellsAndMap(n) || !n.Params.Tiled || n.Bits().MapPacked() || !n.Params.Tiled->MapFile ||
        !n.ImageFile)
      continue;
    const Shape shape = ShapeOf(n);
    const std::vector<std::uint8_t>* cell_file = family.File(shape.CellFile);
    const std::vector<std::uint8_t>* map_file = family.File(shape.MapFile);
    const std::optional<ColourSteps> colours = colours_of(*e);
    const std::string name = "the stated " + (e->Path.empty() ? std::string("entry") : e->Path.back());
    if (!cell_file || !map_file || !colours || n.ImageOffset >= cell_file->size() ||
        std::uint64_t{n.Params.Tiled->MapOffset} + 2 * shape.Words() > map_file->size()) {
      yardstick = {false, "which cannot be tried on " + name + ", whose pieces cannot be read"};
      break;
    }
    LzssTrace trace;
    trace.Run(From(*cell_file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), std::size_t{n.Width} * n.Height);
    const CellStream s = CellStreamOf(trace, n.ImageOffset);
    const std::uint64_t at = n.Params.Tiled->MapOffset;
    // What the other stated entries read and the pieces claimed: no map lies there.
    std::vector<Stretch> others = claimed[shape.MapFile];
    for (const Stretch& t : stated[shape.MapFile])
      if (!t.Overlaps({at, at + 2 * shape.Words()})) others.push_back(t);
    const Settled from_there = Settle(s, *map_file, others, at, shape);
    std::vector<std::uint64_t> starts;
    const WordsAround around(*map_file, others, at, 1, shape, std::min(s.CellCount(), shape.Cells()));
    for (const std::int64_t by : around.Slides()) starts.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + 2 * by));
    bool found = from_there.At == at && from_there.Rivals.empty();
    for (const std::uint64_t start : starts) found = found && Settle(s, *map_file, others, start, shape).At == at;
    if (!found) {
      yardstick = {false, "as the seams do not find the map of " + name + " at its place " + Hex(at) +
                              (from_there.At != at ? " (they move it to " + Hex(from_there.At) + ")"
                               : !from_there.Rivals.empty() ? " (it does not beat the map slid to " + Hex(from_there.Rivals.front()) + ")"
                                                            : " from the places next to it")};
      break;
    }
    yardstick.Why = "as they find the map of " + name + " at its place (beating " + std::to_string(from_there.Slides) +
                    " slid places)";
  }

  // The yardsticks of the colours: each entry whose cells and map the catalogue states, its
  // picture weighed among every group of pictures alike as if it were one of them. Where the
  // colours give its picture to another entry, they tell no group's pictures apart.
  struct ColourYardstick {
    const SurveyedEntry* Entry = nullptr;
    std::string Name;
    Shape Of;
    CellStream Cells;
    std::optional<Pairing> Pair;
  };
  std::vector<ColourYardstick> colour_yardsticks;
  for (const SurveyedEntry* e : family.Entries) {
    const TCatalogNode& n = *e->Node;
    if (e->Result || !CellsAndMap(n) || !n.Params.Tiled || n.Bits().MapPacked() || !n.Params.Tiled->MapFile ||
        !n.ImageFile)
      continue;
    ColourYardstick y;
    y.Entry = e;
    y.Name = "the stated " + (e->Path.empty() ? std::string("entry") : e->Path.back());
    y.Of = ShapeOf(n);
    const std::vector<std::uint8_t>* cell_file = family.File(y.Of.CellFile);
    const std::vector<std::uint8_t>* map_file = family.File(y.Of.MapFile);
    const std::optional<ColourSteps> colours = colours_of(*e);
    if (cell_file && map_file && colours && n.ImageOffset < cell_file->size()) {
      LzssTrace trace;
      trace.Run(From(*cell_file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), std::size_t{n.Width} * n.Height);
      y.Cells = CellStreamOf(trace, n.ImageOffset);
      y.Pair = PairingAt(y.Cells, *map_file, n.Params.Tiled->MapOffset, y.Of, *colours);
    }
    colour_yardsticks.push_back(std::move(y));
  }

  // The groups of the stated pictures' sizes first: where the colours do not give a stated
  // picture its own, they tell no group's pictures apart.
  std::vector<std::pair<const Shape, Group>*> in_turn;
  for (auto& shape_and_group : groups) in_turn.push_back(&shape_and_group);
  const auto has_yardstick = [&](const Shape& s) {
    return std::any_of(colour_yardsticks.begin(), colour_yardsticks.end(), [&](const ColourYardstick& y) { return !(y.Of < s) && !(s < y.Of); });
  };
  std::stable_partition(in_turn.begin(), in_turn.end(), [&](const auto* sg) { return has_yardstick(sg->first); });
  std::optional<std::string> colours_untrusted;  // why, where the colours fail a stated picture
  for (auto* shape_and_group_at : in_turn) {
    auto& shape_and_group = *shape_and_group_at;
    // Named, not bound: the lambdas below take the shape in, which clang before 16 cannot do
    // with a structured binding.
    const Shape& shape = shape_and_group.first;
    Group& g = shape_and_group.second;
    const std::vector<std::uint8_t>* cell_file = family.File(shape.CellFile);
    const std::vector<std::uint8_t>* map_file = family.File(shape.MapFile);
    if (!cell_file || !map_file) {
      for (SurveyedEntry* e : g.Members) Unresolved(*e, kMethod, (cell_file ? shape.MapFile : shape.CellFile) + " cannot be read");
      continue;
    }
    const std::vector<CellStream>& cells = streams[shape.CellFile];
    auto fields_of = [&](const Pairing& p) {
      return std::vector<Field>{{kStandInImageOffset, static_cast<std::uint32_t>(cells[p.Stream].At)},
                                {kStandInImageSize, p.Stored},
                                {kStandInMapOffset, static_cast<std::uint32_t>(p.MapAt)}};
    };
    auto describe = [&](const Pairing& p) {
      return "cells at " + Hex(cells[p.Stream].At) + " (" + Hex(p.Stored) + " stored bytes up to cell " +
             std::to_string(p.Highest) + "), map at " + Hex(p.MapAt) + " naming " + std::to_string(p.Distinct) +
             " cells: touching pixels of neighbouring cells step " + Fixed(p.Step) + " in colour on average, " +
             Fixed(p.Baseline) + " with the cells at random";
    };
    Claims& c = claims[&g];
    // The pictures found, each its cells with the map they were claimed with, in the order
    // their maps lie (which only numbers them: the catalogue does not say in what order the
    // pieces of pictures alike lie).
    std::sort(c.Maps.begin(), c.Maps.end(), [](const Option* a, const Option* b) { return a->Pair.MapAt < b->Pair.MapAt; });
    c.Cells = c.Maps;
    const bool all_found = c.Cells.size() == g.Members.size() && c.Maps.size() == g.Members.size();
    const std::string alike = std::to_string(g.Members.size()) + " pictures of " + shape.Text() + " with maps of " +
                              Hex(shape.MapSize) + " bytes, which only their stated palettes tell apart";
    // Which found map lines up which found cells: pictures alike may look alike, so a map
    // lines up another's cells almost as well as its own. Every way to give each stream one of
    // the maps is weighed by the touching pixels at the seams of neighbouring cells that
    // differ (whatever the colours), summed over the pictures; a stream keeps the map the
    // least unlike way gives it where every way that gives it another makes the seams differ
    // in kSeamGap more of the pixels of the seams where the two ways' pictures differ (as a
    // map's place beats a slid place by the seams only one of them makes).
    const std::size_t found = all_found ? g.Members.size() : 0;
    std::vector<std::size_t> map_of_stream(found);
    std::vector<bool> map_told(found, false);
    std::vector<double> map_rougher(found, 0);  // by stream: how much more often the next way's seams differ where it differs
    if (found > 0) {
      constexpr double kNone = std::numeric_limits<double>::infinity();
      std::vector<std::optional<std::vector<std::uint32_t>>> named(found);
      for (std::size_t t = 0; t < found; ++t) named[t] = NamedBy(*map_file, c.Maps[t]->Pair.MapAt, shape);
      // By map, by stream, as Cheapest gives each column a row: the differing pixel pairs.
      std::vector<std::vector<double>> by_map(found, std::vector<double>(found, kNone));
      for (std::size_t j = 0; j < found; ++j)
        for (std::size_t t = 0; t < found; ++t)
          if (named[t]) by_map[t][j] = static_cast<double>(SeamsUnlike(cells[c.Maps[j]->Pair.Stream], *named[t], shape));
      const std::optional<Assignment> best = Cheapest(by_map);
      for (std::size_t j = 0; j < found; ++j) {
        map_of_stream[j] = best ? best->PairOf[j] : j;
        if (!best) continue;
        std::vector<std::vector<double>> without = by_map;
        without[map_of_stream[j]][j] = kNone;
        const std::optional<Assignment> other = Cheapest(without);
        if (!other) {
          map_told[j] = true;
          continue;
        }
        // Weighed where the two ways' pictures differ: the seams touching a word where a
        // stream's map in one names another cell than in the other.
        std::uint64_t apart = 0;
        for (std::size_t k = 0; k < found; ++k)
          if (other->PairOf[k] != best->PairOf[k]) apart += SeamsApartBetween(*named[best->PairOf[k]], *named[other->PairOf[k]], shape);
        map_rougher[j] = apart > 0 ? (other->Cost - best->Cost) / static_cast<double>(apart) : 0;
        map_told[j] = map_rougher[j] >= kSeamGap;
      }
    }
    std::vector<std::optional<Pairing>> pairs(g.Members.size());
    for (std::size_t j = 0; j < found; ++j) {
      std::optional<Pairing>& pair = pairs[j];
      // The cells with the map the seams give them, at the place that map was claimed at (the
      // place settled among its slid places, which the settling below weighs again with these
      // cells), in the colours of the entry that composes them best: which entry's they are is
      // weighed below.
      for (const SurveyedEntry* member : g.Members) {
        const std::optional<ColourSteps> colours = colours_of(*member);
        if (!colours) continue;
        std::optional<Pairing> in = PairingAt(cells[c.Maps[j]->Pair.Stream], *map_file, c.Maps[map_of_stream[j]]->Pair.MapAt, shape, *colours);
        if (in && (!pair || in->Ratio() < pair->Ratio())) pair = in;
      }
      if (pair) pair->Stream = c.Maps[j]->Pair.Stream;
    }
    // The pictures hold where each one's cells and map make a picture together, and no two
    // maps overlap; one that does not means a piece of another kind was taken for one of
    // theirs, and then which is whose is not known for any of them.
    std::optional<std::size_t> broken;
    for (std::size_t m = 0; m < pairs.size() && !broken; ++m) {
      if (!pairs[m] || !Plausible(*pairs[m])) broken = m;
      for (std::size_t k = 0; k < m && !broken; ++k) {
        if (pairs[k] && pairs[m] && MapRead(*pairs[k], shape).Overlaps(MapRead(*pairs[m], shape)))
          broken = m;
      }
    }
    // A stream left over that makes a picture of this size with one of the group's maps (not
    // a larger picture's top) is a rival of the streams taken: which of them are the members'
    // is then not known.
    std::optional<std::uint64_t> rival_at;
    for (const Option* o : by_size) {
      if (broken || !all_found || rival_at) break;
      if (o->Of != &g || !Plausible(o->Pair) || outdone(*o)) continue;
      const Stretch rival_cells = cells_of(*o);
      if (!OverlapsAny(claimed[shape.CellFile], rival_cells) && !OverlapsAny(stated[shape.CellFile], rival_cells))
        rival_at = rival_cells.Begin;
    }
    if (rival_at) broken = g.Members.size();
    // Which entry's picture each pair of cells and map is. The catalogue states each entry's
    // palette, and a picture is drawn in its own palette's colours: its neighbouring cells meet
    // with small steps in them and with unrelated ones in another palette's. Every way to give
    // each entry one of the pairs is weighed by the product of the steps of its pictures, each
    // in its entry's colours, with the stated pictures of this family among them as entries of
    // their own (yardsticks: the way taken must give each its own picture). An entry takes the
    // pair the smoothest way gives it where every way that gives it another is rougher by
    // kPairingWin; else it is left open with the pairs those ways give it.
    const std::size_t n = g.Members.size();
    std::vector<std::optional<std::size_t>> whose(n);  // by member: its pair
    std::vector<std::string> told(n);                  // by member: what tells its pair
    std::vector<std::vector<std::size_t>> open_pairs(n);  // by member, where open: the pairs to offer
    std::vector<std::vector<double>> step;             // by pair, by member or yardstick
    std::optional<std::string> colours_fail;           // why the colours tell nothing here
    if (!broken && n == 1) whose[0] = 0;
    if (!broken && n > 1) {
      // The table's rows: the pairs found, then the yardsticks' pictures; its columns: the
      // members, then the yardsticks.
      std::vector<const ColourYardstick*> ys;
      colours_fail = colours_untrusted;
      for (const ColourYardstick& y : colour_yardsticks) {
        if (!y.Pair) {
          colours_fail = "which cannot be tried on " + y.Name + ", whose cells and map do not compose a picture";
          break;
        }
        if (!(y.Of < shape) && !(shape < y.Of)) ys.push_back(&y);
      }
      const std::size_t size = n + ys.size();
      constexpr double kNone = std::numeric_limits<double>::infinity();
      std::vector<std::vector<double>> cost(size, std::vector<double>(size, kNone));
      step.assign(size, std::vector<double>(size, 0));
      // Each picture's cells decoded again, up to the highest its map names: the steps inside
      // the cells weigh with those between them.
      std::vector<std::vector<std::uint8_t>> decoded(size);
      std::vector<std::size_t> named(size, 0);
      for (std::size_t row = 0; row < size; ++row) {
        const Shape& of = row < n ? shape : ys[row - n]->Of;
        const Pairing& p = row < n ? *pairs[row] : *ys[row - n]->Pair;
        const std::uint64_t at = row < n ? cells[p.Stream].At : ys[row - n]->Cells.At;
        const std::vector<std::uint8_t>& file = *family.File(of.CellFile);
        const std::uint32_t stored = row < n ? p.Stored : ys[row - n]->Entry->Node->ImageSize;
        LzssTrace trace;
        trace.Run(From(file, at, at + stored), of.Cells() * kCellBytes);
        decoded[row].assign(trace.Decoded().begin(), trace.Decoded().end());
        named[row] = p.Highest + 1;
      }
      for (std::size_t col = 0; col < size && !colours_fail; ++col) {
        const SurveyedEntry& whose_colours = col < n ? *g.Members[col] : *ys[col - n]->Entry;
        const std::optional<ColourSteps> colours = colours_of(whose_colours);
        const std::optional<std::array<std::uint16_t, 256>> palette = palette_of(whose_colours);
        if (!colours || !palette) continue;
        for (std::size_t row = 0; row < size; ++row) {
          const Shape& of = row < n ? shape : ys[row - n]->Of;
          const std::optional<Pairing> in = row < n ? PairingAt(cells[pairs[row]->Stream], *map_file, pairs[row]->MapAt, shape, *colours)
                                                    : PairingAt(ys[row - n]->Cells, *family.File(ys[row - n]->Of.MapFile),
                                                                ys[row - n]->Pair->MapAt, ys[row - n]->Of, *colours);
          if (!in) continue;
          // The mean step of touching pixels, inside the cells and between neighbouring ones.
          const InsideSteps inside = StepsInside(decoded[row], named[row], *palette);
          const double seam_pairs = static_cast<double>(kCellSide * ((of.Across() - 1) * of.Down() + of.Across() * (of.Down() - 1)));
          const double all_pairs = seam_pairs + static_cast<double>(inside.Pairs);
          step[row][col] = all_pairs > 0 ? (in->Step * seam_pairs + static_cast<double>(inside.Sum)) / all_pairs : 0;
          // Against pixels far apart in the same colours: a palette of few or repeated colours
          // brings every step down, those of a picture of many colours most.
          const double apart = inside.Pairs > 0 ? static_cast<double>(inside.Apart) / static_cast<double>(inside.Pairs) : 0;
          cost[row][col] = std::log(std::max(step[row][col], kLeastStep) / std::max(apart, kLeastStep));
        }
      }
      const std::optional<Assignment> best = colours_fail || size > kMostWeighed ? std::nullopt : Cheapest(cost);
      if (!colours_fail && !best)
        colours_fail = size > kMostWeighed ? "which are too many to weigh every way to pair them"
                                           : "whose pictures cannot each be composed in the colours of an entry";
      for (std::size_t k = 0; best && k < ys.size() && !colours_fail; ++k) {
        const std::size_t got = best->PairOf[n + k];
        if (got != n + k)
          colours_untrusted = colours_fail = "as the colours do not give " + ys[k]->Name + " its own picture (the smoothest way gives it " +
                                             (got < n ? "the " + Ordinal(got) + " found" : ys[got - n]->Name + "'s") + ")";
      }
      for (std::size_t m = 0; m < n && !colours_fail; ++m) {
        const std::size_t mine = best->PairOf[m];
        // The smoothest way that gives this member another pair.
        std::vector<std::vector<double>> without = cost;
        without[mine][m] = kNone;
        const std::optional<Assignment> other = Cheapest(without);
        const double rougher = other ? std::exp(other->Cost - best->Cost) : kNone;
        const std::string in_own = "in this entry's colours its picture steps " + Fixed(step[mine][m]);
        if (mine < n && rougher >= kPairingWin && !map_told[mine]) {
          told[m] = "of " + alike + ", the colours give this entry the " + Ordinal(mine) + " cells found (" + in_own +
                    "), but the seams do not tell which of the maps found lines them up: another way to pair cells and maps " +
                    "makes the seams where the pictures differ differ in only " + Fixed(map_rougher[mine]) + " more of their pixels";
          open_pairs[m] = {mine};
          for (std::size_t j = 0; j < n; ++j)
            if (j != mine) open_pairs[m].push_back(j);
          continue;
        }
        if (mine < n && rougher >= kPairingWin) {
          whose[m] = mine;
          told[m] = "the " + Ordinal(mine) + " cells found, with the map whose seams differ least (any other way to pair cells and maps " +
                    "makes the seams where the pictures differ differ in " + Fixed(map_rougher[mine]) + " more of their pixels), of " + alike + ": " + in_own +
                    ", and every other way to give the pictures to their entries composes them " +
                    (other ? Fixed(rougher) + " times as rough" : "in colours that do not fit") +
                    (ys.empty() ? " (no stated picture of their size among them)" : " (the stated pictures of their size among them, each given its own)");
          continue;
        }
        told[m] = "of " + alike + ", the " + std::to_string(n) + " cells and maps found compose pictures whose colours do not tell " +
                  "which is this entry's: the smoothest way to pair them gives it the " + Ordinal(mine) + " found (" + in_own +
                  "), another the " + (other && other->PairOf[m] < n ? Ordinal(other->PairOf[m]) + " found" : "stated picture") +
                  ", composing them only " + Fixed(rougher) + " times as rough";
        // The pair the smoothest way gives it, the one the next way gives it, then the others by
        // how smoothly they compose in this entry's colours.
        std::vector<std::size_t> order;
        if (mine < n) order.push_back(mine);
        if (other && other->PairOf[m] < n && other->PairOf[m] != mine) order.push_back(other->PairOf[m]);
        std::vector<std::size_t> rest;
        for (std::size_t j = 0; j < n; ++j)
          if (std::find(order.begin(), order.end(), j) == order.end()) rest.push_back(j);
        std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return cost[a][m] < cost[b][m]; });
        order.insert(order.end(), rest.begin(), rest.end());
        open_pairs[m] = order;
      }
      if (colours_fail) {
        for (std::size_t m = 0; m < n; ++m) {
          whose[m].reset();
          told[m] = "of " + alike + ", the colours tell none apart, " + *colours_fail;
          open_pairs[m].clear();
          for (std::size_t j = 0; j < n; ++j) open_pairs[m].push_back(j);
          std::stable_sort(open_pairs[m].begin(), open_pairs[m].end(),
                           [&](std::size_t a, std::size_t b) { return step[a][m] < step[b][m]; });
        }
      }
    }
    for (std::size_t m = 0; m < g.Members.size(); ++m) {
      SurveyedEntry& e = *g.Members[m];
      if (!broken && !whose[m]) {
        Unresolved(e, kMethod, told[m]);
        for (std::size_t k = 0; k < open_pairs[m].size() && k < 4; ++k) {
          const std::size_t j = open_pairs[m][k];
          AddCandidate(e, fields_of(*pairs[j]), 1.0 - 0.1 * static_cast<double>(k),
                       describe(*pairs[j]) + "; the " + Ordinal(j) + " found, whose colour steps in this entry's colours are " +
                           Fixed(step[j][m]));
        }
        TakeBestCandidate(e);
        continue;
      }
      const std::size_t mine = whose[m] ? *whose[m] : 0;  // where broken, left unresolved below
      const std::optional<Pairing>& pair = pairs[mine];
      if (broken) {
        std::string why = !all_found ? (g.Members.size() > 1 ? "of " + alike + ", " + std::to_string(c.Cells.size()) +
                                                                   " cell streams and " + std::to_string(c.Maps.size()) +
                                                                   " maps were found"
                                                             : "no map in " + shape.MapFile + " lines up the cells of a stream in " +
                                                                   shape.CellFile + " into a " + shape.Text() + " picture")
                                     : rival_at ? "of " + alike + ", " + std::to_string(g.Members.size()) +
                                                      " pairs of cells and map were found, and the cells at " + Hex(*rival_at) +
                                                      " make such a picture as well, so which are whose is not known"
                                     : *broken == m ? "the cells and the map found for it do not make a picture together"
                                                    : "of " + alike + ", the " + Ordinal(*broken) +
                                                          " cells and map found do not make a picture together, so which are whose is not known";
        Unresolved(e, kMethod, why);
        // The best pairing of each of the streams that line up best, those that make a
        // picture first.
        std::set<std::size_t> offered;
        for (const bool plausible : {true, false}) {
          for (const Option& o : options) {
            if (o.Of != &g || Plausible(o.Pair) != plausible || offered.size() >= 4 || !offered.insert(o.Pair.Stream).second) continue;
            AddCandidate(e, fields_of(o.Pair), (plausible ? 1 : 0) - o.Pair.Ratio(), describe(o.Pair));
          }
        }
        TakeBestCandidate(e);
        continue;
      }
      // The map's place among the places it may be slid to, told by the cells each names and
      // the seams each makes.
      const std::optional<ColourSteps> colours = colours_of(e);
      // No map lies where a stated piece or another entry's claimed piece does.
      std::vector<Stretch> taken = stated[shape.MapFile];
      for (const Stretch& t : claimed[shape.MapFile]) {
        const Stretch own_map = MapRead(c.Maps[mine]->Pair, shape), own_cells = cells_of(*c.Cells[mine]);
        const bool own = (t.Begin == own_map.Begin && t.End == own_map.End) || (t.Begin == own_cells.Begin && t.End == own_cells.End);
        if (!own) taken.push_back(t);
      }
      const Settled settled = Settle(cells[pair->Stream], *map_file, taken, pair->MapAt, shape, true);
      std::optional<Pairing> at = pair;
      if (settled.At != pair->MapAt) {
        at = PairingAt(cells[pair->Stream], *map_file, settled.At, shape, *colours);
        if (at) at->Stream = pair->Stream;
      }
      std::string evidence = at ? describe(*at) : describe(*pair);
      if (g.Members.size() > 1) evidence += "; " + told[m];
      const bool slid_open = at && settled.Rivals.empty() && !yardstick.Trusted && settled.Slides > 0;
      if (!at || !Plausible(*at) || !settled.Rivals.empty() || slid_open ||
          OverlapsAny(stated[shape.CellFile], {cells[at->Stream].At, cells[at->Stream].At + at->Stored})) {
        std::string why = !at || !Plausible(*at) ? "the map slid to " + Hex(settled.At) + " by its seams does not make a picture"
                          : !settled.Rivals.empty()
                              ? "the map slid to " + Hex(settled.Rivals.front()) + " composes the picture about as well (its seams step " +
                                    "about as much)"
                          : slid_open ? "its map's " + std::to_string(settled.Slides) + " slid places are not weighed, " + yardstick.Why
                                      : "its cells run into a stated piece";
        Unresolved(e, kMethod, evidence + "; " + why);
        const Pairing& best = at ? *at : *pair;
        AddCandidate(e, fields_of(best), 1, describe(best));
        double score = 0.9;
        for (const std::uint64_t rival : settled.Rivals) {
          if (score < 0.5) break;
          Pairing other = best;
          other.MapAt = rival;
          AddCandidate(e, fields_of(other), score, "the map at " + Hex(rival));
          score -= 0.1;
        }
        TakeBestCandidate(e);
        continue;
      }
      const Pairing& p = *at;
      for (const Field& f : fields_of(p)) Set(e, f.Name, f.Value);
      if (settled.Slides > 0) evidence += "; " + std::to_string(settled.Slides) + " slid places of the map beaten by the cells they name or their seams, " + yardstick.Why;
      Measured(e, kMethod, evidence);
    }
  }
}

}  // namespace mirotel::survey
