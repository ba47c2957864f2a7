#include "survey/opening.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <tuple>

#include "catalog/reads.h"
#include "survey/checks.h"
#include "survey/trace.h"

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
// Neighbouring cells laid at random step at least this much in colour: cells that differ so
// little are filler or a flat stretch, not a picture's.
constexpr double kLeastBaseline = 16;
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

// Entries that read pictures of one size with maps of one size from the same files: nothing
// but the order of their pieces tells them apart.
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
  return static_cast<unsigned>(std::popcount(~nonzero & ~kLow7));
}

struct CellStream {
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

// Every place in `file` outside `stated` where an LZSS stream of cells may begin, decoded up to
// `most` bytes.
std::vector<CellStream> FindCellStreams(const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated,
                                        std::size_t most) {
  std::vector<CellStream> found;
  LzssTrace trace;
  const StretchIndex stated_index(stated);
  // Starts that decode to the same first cells are one: the groups of a run of padding, say.
  std::set<std::string> seen;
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
    if (!seen.emplace(reinterpret_cast<const char*>(trace.Decoded().data()), kProbeBytes).second) continue;
    trace.Run(From(file, p), most);
    CellStream s;
    s.At = p;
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
    recent.push_back({p, std::vector<std::uint8_t>(decoded.begin(), decoded.end()),
                      std::vector<LzssItemEnd>(items.begin(), items.end())});
    if (recent.size() > kRecent) recent.pop_front();
    found.push_back(std::move(s));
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

// ---- Pairing a map with cells --------------------------------------------------------------

// How far apart the colours of two palette indices are, for every pair of indices.
class ColourSteps {
 public:
  explicit ColourSteps(const std::array<std::uint16_t, 256>& colours) : step_(256 * 256) {
    for (std::size_t a = 0; a < 256; ++a)
      for (std::size_t b = 0; b < 256; ++b) step_[a * 256 + b] = static_cast<std::uint8_t>(ColourStep(colours[a], colours[b]));
  }
  // Summed over the 8 pixel pairs of two touching edges.
  unsigned Edge(std::uint64_t a, std::uint64_t b) const {
    unsigned sum = 0;
    for (int k = 0; k < 64; k += 8) sum += step_[((a >> k) & 0xFF) * 256 + ((b >> k) & 0xFF)];
    return sum;
  }

 private:
  std::vector<std::uint8_t> step_;  // 256 x 256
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
  double NextStep = -1;      // the step of the next best place in the same run that composes another picture
  std::uint64_t NextAt = 0;
  std::size_t NextDistinct = 0, NextHighest = 0;
  std::size_t Different = 0;  // of the cells up to the highest named, those unlike one another
  double Commonest = 0;       // the share of the map's words naming its commonest cell
  double Ratio() const { return Baseline > 0 ? Step / Baseline : 1e9; }
  double Density() const { return static_cast<double>(Distinct) / static_cast<double>(Highest + 1); }
};

// The best places of the group's map within `run` for the cells of `s`.
std::vector<Pairing> BestPlaces(const CellStream& s, const WordRun& run, const Shape& shape, const ColourSteps& colours,
                                std::uint64_t file_size) {
  const std::size_t across = shape.Across(), words = shape.Words(), n = run.Cells.size();
  const std::size_t have = std::min(s.CellCount(), shape.Cells());
  if (n < words || have == 0 || across == 0) return {};
  // Per word: the step to its right and to its lower neighbour; words naming cells the stream
  // does not hold.
  std::vector<std::uint64_t> right(n + 1, 0), below(n + 1, 0);
  std::vector<std::uint32_t> beyond(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t a = run.Cells[t];
    beyond[t + 1] = beyond[t] + (a >= have ? 1 : 0);
    right[t + 1] = right[t], below[t + 1] = below[t];
    if (a >= have) continue;
    if (t + 1 < n && run.Cells[t + 1] < have) right[t + 1] += colours.Edge(s.Right[a], s.Left[run.Cells[t + 1]]);
    if (t + across < n && run.Cells[t + across] < have) below[t + 1] += colours.Edge(s.Bottom[a], s.Top[run.Cells[t + across]]);
  }
  const double pairs = static_cast<double>(kCellSide * ((across - 1) * shape.Down() + across * (shape.Down() - 1)));
  struct Place {
    std::uint64_t At;
    double Step;
    std::size_t Distinct;
    std::uint32_t Highest;
  };
  // The highest cell named in the window, by a queue of words that may still become it.
  std::deque<std::size_t> highest;
  auto enter = [&](std::size_t t) {
    while (!highest.empty() && run.Cells[highest.back()] <= run.Cells[t]) highest.pop_back();
    highest.push_back(t);
  };
  std::vector<std::uint32_t> count(have, 0);
  std::size_t distinct = 0;
  std::vector<Place> places;
  for (std::size_t t = 0; t < words; ++t) {
    distinct += run.Cells[t] < have && count[run.Cells[t]]++ == 0;
    enter(t);
  }
  for (std::size_t k = 0;; ++k) {
    while (highest.front() < k) highest.pop_front();
    const std::uint64_t map_at = run.At + 2 * k;
    if (map_at + shape.MapSize > file_size) break;
    if (beyond[k + words] == beyond[k] && distinct >= kMapDistinct) {
      std::uint64_t sum = right[k + words - 1] - right[k];
      for (std::size_t r = 1; r < shape.Down(); ++r) {
        const std::size_t wrap = k + r * across - 1;  // the last word of a row and the first of the next
        sum -= right[wrap + 1] - right[wrap];
      }
      sum += below[k + words - across] - below[k];
      places.push_back({map_at, pairs > 0 ? static_cast<double>(sum) / pairs : 0, distinct, run.Cells[highest.front()]});
    }
    if (k + words >= n) break;
    const std::uint32_t out = run.Cells[k], in = run.Cells[k + words];
    if (out < have && --count[out] == 0) --distinct;
    if (in < have && count[in]++ == 0) ++distinct;
    enter(k + words);
  }
  // The places that name most of the cells up to the highest they name, least step first. Of
  // those stepping about as little as the least, the best (below) is taken; then the same
  // among the places that it does not hide. A run may hold several maps.
  std::vector<const Place*> order;
  for (const Place& p : places) {
    if (static_cast<double>(p.Distinct) >= kLeastDensity * static_cast<double>(p.Highest + 1)) order.push_back(&p);
  }
  std::stable_sort(order.begin(), order.end(), [](const Place* a, const Place* b) { return a->Step < b->Step; });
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
  const auto overlap = [&](const Place& a, const Place& b) { return a.At < b.At + 2 * half && b.At < a.At + 2 * half; };
  std::vector<bool> used(order.size(), false);
  std::vector<Pairing> out;
  for (std::size_t first = 0; first < order.size(); ++first) {
    if (used[first]) continue;
    // The least step among the places left is order[first]; the best of those close to it.
    std::size_t pick = first;
    for (std::size_t i = first; i < order.size() && order[i]->Step <= order[first]->Step * kTolerated; ++i) {
      if (used[i]) continue;
      const bool close_by = order[i]->At < order[first]->At + half && order[first]->At < order[i]->At + half;
      if (close_by && better(*order[i], *order[pick])) pick = i;
    }
    const Place& p = *order[pick];
    used[pick] = true;
    Pairing pairing;
    pairing.MapAt = p.At;
    pairing.Step = p.Step;
    pairing.Distinct = p.Distinct;
    pairing.Highest = p.Highest;
    // Every named cell lies below `have`, which the stream holds.
    pairing.Stored = *StoredFor(s, pairing.Highest + 1);
    pairing.Different = s.Different[pairing.Highest];
    const std::size_t at = static_cast<std::size_t>((p.At - run.At) / 2);
    std::vector<std::uint32_t> named(have, 0);
    std::uint32_t most = 0;
    for (std::size_t t = 0; t < words; ++t) most = std::max(most, ++named[run.Cells[at + t]]);
    pairing.Commonest = static_cast<double>(most) / static_cast<double>(words);
    for (std::size_t i = 0; i < order.size(); ++i) {
      // A place that names more of the stream's cells is not this map slid: it stays.
      if (used[i] || !overlap(*order[i], p) || named_at(*order[i]) > named_at(p)) continue;
      used[i] = true;
      const std::size_t other = static_cast<std::size_t>((order[i]->At - run.At) / 2);
      // It composes another picture unless it names the same cells.
      if (pairing.NextStep < 0 && !std::equal(run.Cells.begin() + static_cast<std::ptrdiff_t>(at),
                                              run.Cells.begin() + static_cast<std::ptrdiff_t>(at + words),
                                              run.Cells.begin() + static_cast<std::ptrdiff_t>(other)))
        pairing.NextStep = order[i]->Step, pairing.NextAt = order[i]->At, pairing.NextDistinct = order[i]->Distinct,
        pairing.NextHighest = order[i]->Highest;
    }
    // The same cells side by side in an order that has nothing to do with the picture.
    std::uint64_t sum = 0;
    for (std::size_t t = 0; t < words; ++t) {
      const std::uint32_t a = run.Cells[at + t], b = run.Cells[at + (t * 7919 + 13) % words];
      sum += colours.Edge(s.Right[a], s.Left[b]) + colours.Edge(s.Bottom[a], s.Top[b]);
    }
    pairing.Baseline = static_cast<double>(sum) / static_cast<double>(2 * kCellSide * words);
    out.push_back(pairing);
  }
  return out;
}

// A pairing whose picture looks like one: its cells line up far better than at random, its
// map names most of the cells up to the highest and no one cell in most of its words, and
// those cells differ from one another.
bool Plausible(const Pairing& p) {
  return p.Ratio() <= kMostRatio && p.Density() >= kLeastDensity && p.Baseline >= kLeastBaseline &&
         static_cast<double>(p.Different) >= kLeastDifferent * static_cast<double>(p.Highest + 1) && p.Commonest <= kMostCommon;
}

// The words of a pairing's map that its picture reads.
Stretch MapStretch(const Pairing& p, const Shape& shape) { return {p.MapAt, p.MapAt + 2 * shape.Words()}; }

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
    if (n.Bits().ReaderSlot() != 1 || !n.Params.Tiled) continue;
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
  auto map_of = [](const Option& o) { return MapStretch(o.Pair, o.Of->Of); };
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
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const Option* a, const Option* b) { return a->Of->Of.Words() > b->Of->Of.Words(); });
  // Cells and a map that compose a larger picture better are that picture's, not a smaller
  // one's slice of it.
  std::map<std::pair<std::string, std::size_t>, std::vector<const Option*>> by_stream;
  for (const Option* o : by_size)
    if (Plausible(o->Pair)) by_stream[{o->Of->Of.CellFile, o->Pair.Stream}].push_back(o);
  const auto outdone = [&](const Option& o) {
    for (const Option* q : by_stream[{o.Of->Of.CellFile, o.Pair.Stream}]) {
      if (q->Of->Of.Words() > o.Of->Of.Words() && q->Of->Of.MapFile == o.Of->Of.MapFile &&
          q->Pair.Ratio() < o.Pair.Ratio() && map_of(*q).Overlaps(map_of(o)))
        return true;
    }
    return false;
  };
  for (const Option* o : by_size) {
    if (!Plausible(o->Pair) || outdone(*o)) continue;
    Claims& c = claims[o->Of];
    if (c.Maps.size() >= o->Of->Members.size()) continue;
    const Stretch cells = cells_of(*o), map = map_of(*o);
    std::vector<Stretch>& in_cell_file = claimed[o->Of->Of.CellFile];
    std::vector<Stretch>& in_map_file = claimed[o->Of->Of.MapFile];
    if (OverlapsAny(in_cell_file, cells) || OverlapsAny(in_map_file, map) || cells.Overlaps(map)) continue;
    in_cell_file.push_back(cells);
    in_map_file.push_back(map);
    c.Cells.push_back(o);
    c.Maps.push_back(o);
  }

  for (auto& shape_and_group : groups) {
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
    // The cells and the maps each in the order they lie, as the catalogue orders the entries.
    std::sort(c.Cells.begin(), c.Cells.end(),
              [&](const Option* a, const Option* b) { return cells[a->Pair.Stream].At < cells[b->Pair.Stream].At; });
    std::sort(c.Maps.begin(), c.Maps.end(), [](const Option* a, const Option* b) { return a->Pair.MapAt < b->Pair.MapAt; });
    const bool all_found = c.Cells.size() == g.Members.size() && c.Maps.size() == g.Members.size();
    const std::string alike = std::to_string(g.Members.size()) + " pictures of " + shape.Text() + " with maps of " +
                              Hex(shape.MapSize) + " bytes, which nothing but their order tells apart";
    std::vector<std::optional<Pairing>> pairs(g.Members.size());
    for (std::size_t m = 0; m < g.Members.size(); ++m) {
      std::optional<Pairing>& pair = pairs[m];
      const std::optional<ColourSteps> colours = colours_of(*g.Members[m]);
      if (all_found && colours) {
        // The m-th cells with the m-th map. The map's place was found with the cells that
        // claimed it; it is sought again, up to half a map either way, with these cells.
        const std::uint64_t at = c.Maps[m]->Pair.MapAt;
        const std::uint64_t reach = shape.Words();  // half a map, in bytes
        const auto valid = [&](std::uint64_t w) {
          return w + 2 <= map_file->size() && (WordAt(*map_file, w) >> 1) < shape.Cells() &&
                 !OverlapsAny(stated[shape.MapFile], {w, w + 2});
        };
        std::uint64_t from = at;
        while (from >= 2 && at - (from - 2) <= reach && valid(from - 2)) from -= 2;
        std::uint64_t to = at + 2 * shape.Words();
        while ((to - 2 * shape.Words()) - at < reach && valid(to)) to += 2;
        WordRun window;
        window.At = from;
        for (std::uint64_t w = from; w < to; w += 2) window.Cells.push_back(WordAt(*map_file, w) >> 1);
        for (const Pairing& p : BestPlaces(cells[c.Cells[m]->Pair.Stream], window, shape, *colours, map_file->size())) {
          if (p.MapAt + reach > at && p.MapAt < at + reach) {
            pair = p;
            break;
          }
        }
        if (pair) pair->Stream = c.Cells[m]->Pair.Stream;
      }
    }
    // The order holds where every member's cells and map make a picture together, and no two
    // members' maps overlap; one that does not means a piece of another kind was taken for one
    // of theirs, and then which is whose is not known for any of them.
    std::optional<std::size_t> broken;
    for (std::size_t m = 0; m < pairs.size() && !broken; ++m) {
      if (!pairs[m] || !Plausible(*pairs[m])) broken = m;
      for (std::size_t k = 0; k < m && !broken; ++k) {
        if (pairs[k] && pairs[m] && MapStretch(*pairs[k], shape).Overlaps(MapStretch(*pairs[m], shape)))
          broken = m;
      }
    }
    for (std::size_t m = 0; m < g.Members.size(); ++m) {
      SurveyedEntry& e = *g.Members[m];
      const std::optional<Pairing>& pair = pairs[m];
      if (broken) {
        std::string why = !all_found ? (g.Members.size() > 1 ? "of " + alike + ", " + std::to_string(c.Cells.size()) +
                                                                   " cell streams and " + std::to_string(c.Maps.size()) +
                                                                   " maps were found"
                                                             : "no map in " + shape.MapFile + " lines up the cells of a stream in " +
                                                                   shape.CellFile + " into a " + shape.Text() + " picture")
                                     : *broken == m ? "the cells and the map found for it do not make a picture together"
                                                    : "of " + alike + ", the " + Ordinal(*broken) +
                                                          " cells and map found do not make a picture together, so the order does not tell which are whose";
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
      for (const Field& f : fields_of(*pair)) Set(e, f.Name, f.Value);
      std::string evidence = describe(*pair);
      if (g.Members.size() > 1) evidence += "; the " + Ordinal(m) + " of " + alike + ", as the catalogue orders them";
      // Another place of the map that names the same cells (as many, up to the same highest) and
      // lines them up as well composes another picture: then which one is meant is not known.
      const bool tie = pair->NextStep >= 0 && pair->NextDistinct == pair->Distinct &&
                       pair->NextHighest == pair->Highest && pair->NextStep <= pair->Step * 1.01;
      if (tie) {
        Unresolved(e, kMethod, evidence + "; a map at " + Hex(pair->NextAt) + " lines the cells up as well");
        AddCandidate(e, fields_of(*pair), 1, describe(*pair));
        Pairing other = *pair;
        other.MapAt = pair->NextAt;
        AddCandidate(e, fields_of(other), 0.9, "the map at " + Hex(pair->NextAt));
        TakeBestCandidate(e);
      } else {
        Measured(e, kMethod, evidence);
      }
    }
  }
}

}  // namespace mirotel::survey
