// SPDX-License-Identifier: GPL-3.0-or-later
// Run-length pictures back to back in one file: each picture's code begins where the one in
// front ends, from the first, whose place the catalogue states.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "survey/data_check.h"
#include "survey/measurers.h"

namespace mirotel::survey {
namespace {

// A picture's code is read from where the one in front ends, and is taken where it makes the
// picture's rows (RunLengthLooksRight): the code itself says where it ends, so no threshold of
// this file accepts or rejects a picture.
//
// Scores of the candidates an unresolved entry offers, best first:
// the stretch from where the code could not be read up to where the next picture's code is
// found: the next picture's code bounds this one's.
constexpr double kScoreUpToNextCode = 0.5;
// the stretch up to where the rows ran out (the file's last picture, or none found behind):
// what the code read before it failed, nothing more.
constexpr double kScoreRowsRanOut = 0.1;
// the two places of a code whose end nothing tells, and of the pictures behind it: alike.
constexpr double kScoreEitherReading = 0.5;

// A code has no end marker: it ends where the next picture's begins. A code whose last row is
// closed by the end of its bytes, followed by a code that opens with an empty row (an end of
// row at once), reads as one code that closes its last row with that end of row. So each
// picture's code may end behind its last end of row or in front of it, that end of row then
// the next picture's first row; or, where its last row is full before that end of row, right
// there, the commands behind (which write nothing into the full row) the next picture's; and
// the chain has many readings, which differ by whole rows at
// the joints between pictures. Each is followed, and what the pictures show at the joints
// tells them apart, or nothing does and the entries offer each place.
//
// A joint cuts between a picture's last row and the next one's first. A cut through one
// picture runs between rows that belong together, opaque (not the index-0 ground) in the same
// columns; a cut between two pictures runs between rows that need not be. The cost of a cut:
// the columns where both rows are opaque (their colours are not compared: pictures of one
// game may share a frame of one colour at their edges). A reading pays the cuts behind the
// ends it chose. At the joint where a code ends in front of its last end of row, the empty
// row makes that cut free, so there both ends pay the cut behind the end of row, and the
// choice is judged by the joints behind it. The file's last picture read pays the cut
// against what its code leaves behind: a reading that ends a row or more short leaves its own
// rows there. Rows of the ground on both sides of every joint cost nothing in any reading.
//
// One more cost, of a picture read with an empty first or last row where no other row of it
// is empty: that row shows the ground where the picture has none. A shifted reading of
// pictures without ground shows that; one of figures on the ground does not, and one whose
// figure leaves just one edge row empty pays it in each reading that keeps that row.
//
// A reading is ruled out only where its cost exceeds the best one's by at least a
// 1/kDecisiveCutShare part of a row (which the empty edge row also costs): a cut through a
// figure spans its width, while two pictures' figures that meet at a joint by chance share a
// few columns.
constexpr std::uint64_t kDecisiveCutShare = 16;
// At most this many readings of where one picture begins are followed, the cheapest kept.
constexpr std::size_t kReadingsKept = 8;

bool GoodRunLength(const RunLengthTrace& t, const TCatalogNode& n, std::string& why) {
  return RunLengthLooksRight(t, n, why);
}

// The first place at or behind `from` where a whole picture's code begins.
std::optional<std::uint64_t> FindRunLengthStart(const std::vector<std::uint8_t>& file, std::uint64_t from,
                                                const TCatalogNode& n, RunLengthTrace& t) {
  for (std::uint64_t p = from; p + 4 <= file.size(); p += 2) {
    const std::uint8_t c = file[p], a = file[p + 1];
    // A picture's code begins with a command that writes: a run of at least one pair, an
    // end of row or a literal.
    const bool writes = (c == 0x00 && a != 0) || c == 0x80 || (c == 0xFF && a >= 0x80);
    if (!writes) continue;
    TraceRunLength(From(file, p), n.Width, n.Height, t);
    std::string why;
    if (GoodRunLength(t, n, why)) return p;
    // Inside a run of one value (0xFF, say) the code from every place reads the same bytes
    // and fails the same way, up to where the bytes it looked at reach the run's end.
    if (const std::uint64_t run = RunEnd(file, p); t.Looked <= run - p) p += (run - p - t.Looked) / 2 * 2;
  }
  return std::nullopt;
}


// One picture's code read from `at` up to its last end of row.
struct Reading {
  bool Picture = false;
  std::string Why;
  std::uint64_t End = 0;           // behind the commands writing nothing behind the last end of row
  std::uint64_t RowsEnd = 0;       // behind the last end of row
  std::uint64_t LastEndOfRow = 0;  // where the last end of row begins: another place the code may end
  // Where the last row's own commands have filled it, if that is in front of the last end of
  // row: the commands between write nothing into the full row, and may be the next picture's.
  std::optional<std::uint64_t> RowFull;
  std::vector<std::uint8_t> First, Last;  // the picture's first and last rows
  // Its first or last row is all ground (index 0), and no other row is: a row the picture
  // shows nowhere else, at its edge.
  bool LoneEmptyEdge = false;
  // No end of row closes the last row: the code ends where that row's own commands fill it,
  // or with the file's bytes (End, RowsEnd and LastEndOfRow all there).
  bool ClosedByItsEnd = false;
  // Commands in front of its last end of row that write nothing (a run into a full row, a
  // command the code does not name), and of them those behind RowFull.
  std::uint32_t Idle = 0, IdleBehindRowFull = 0;
};

// Walks the commands of the code from `at` up to its last end of row at `last_end_of_row`:
// where the last row becomes full by its own commands, if that is in front of it.
std::optional<std::uint64_t> RowFullAt(const std::vector<std::uint8_t>& file, std::uint64_t at,
                                       std::uint64_t last_end_of_row, const TCatalogNode& n) {
  std::uint64_t rows = 0, count = 0;
  for (std::uint64_t p = at; p + 2 <= last_end_of_row;) {
    const std::uint8_t c = file[p], a = file[p + 1];
    const std::uint64_t length = c == 0x00 || c == 0x80 ? 4 : c == 0xFF && a >= 0x80 ? 2 + 2 * (256u - a) : 2;
    p += length;
    if (c == 0x80) {
      ++rows, count = 0;
      continue;
    }
    if (c == 0x00 && count < n.Width) count += 2 * std::min<std::uint64_t>(a, (n.Width - count + 1) / 2);
    if (c == 0xFF && a >= 0x80) count += length - 2;
    if (rows + 1 == n.Height && count >= n.Width) return p < last_end_of_row ? std::optional<std::uint64_t>(p) : std::nullopt;
  }
  return std::nullopt;
}

// The commands from `from` up to `to`.
std::uint32_t CommandsBetween(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t to) {
  std::uint32_t commands = 0;
  for (std::uint64_t p = from; p + 2 <= to; ++commands) {
    const std::uint8_t c = file[p], a = file[p + 1];
    p += c == 0x00 || c == 0x80 ? 4 : c == 0xFF && a >= 0x80 ? 2 + 2 * (256u - a) : 2;
  }
  return commands;
}

// Walks the commands of the code from `at` through its first Height - 1 end-of-row commands
// and on into its last row, up to where that row is closed without an end of row: where its
// own commands fill it, or where the file's bytes end behind at least one command that wrote
// into it (a code that ends so leaves its last row as written). Nothing where an end of row
// comes first, or the last row stays empty.
std::optional<std::uint64_t> LastRowClosedByItsEnd(const std::vector<std::uint8_t>& file, std::uint64_t at,
                                                   const TCatalogNode& n) {
  if (n.Height == 0) return std::nullopt;
  std::uint64_t rows = 0, count = 0;
  bool wrote = false;  // into the last row
  std::uint64_t p = at;
  while (p + 2 <= file.size()) {
    const std::uint8_t c = file[p], a = file[p + 1];
    const std::uint64_t length = c == 0x00 || c == 0x80 ? 4 : c == 0xFF && a >= 0x80 ? 2 + 2 * (256u - a) : 2;
    if (p + length > file.size()) break;
    p += length;
    if (c == 0x80) {
      if (rows + 1 == n.Height) return std::nullopt;
      ++rows, count = 0;
      continue;
    }
    const bool writes = (c == 0x00 && a != 0 && count < n.Width) || (c == 0xFF && a >= 0x80);
    if (c == 0x00 && count < n.Width) count += 2 * std::min<std::uint64_t>(a, (n.Width - count + 1) / 2);
    if (c == 0xFF && a >= 0x80) count += length - 2;
    if (rows + 1 == n.Height) {
      wrote = wrote || writes;
      if (count >= n.Width) return p;
    }
  }
  if (rows + 1 == n.Height && wrote) return p;
  return std::nullopt;
}

Reading Read(const std::vector<std::uint8_t>& file, std::uint64_t at, const TCatalogNode& n, RunLengthTrace& t) {
  Reading r;
  TraceRunLength(From(file, at), n.Width, n.Height, t);
  if (n.Width == 0 || t.Pixels.size() < n.Width) {
    r.Why = "no rows";
    return r;
  }
  // The first row as the code writes it, whether or not the rest makes a picture.
  r.First.assign(t.Pixels.begin(), t.Pixels.begin() + n.Width);
  r.Picture = GoodRunLength(t, n, r.Why);
  if (!r.Picture) {
    // Read on to its Height-th end of row, the code runs into bytes that are no picture's (the
    // next picture's first row that does not fit into a full last row, or what follows the
    // file's last picture): its last row may be closed by the code's end instead.
    const std::optional<std::uint64_t> end = LastRowClosedByItsEnd(file, at, n);
    if (!end) return r;
    // The code up to there, read with an end of row behind it, which writes nothing into a
    // full row and leaves the rest of a short one as the code's end does: the same picture.
    std::vector<std::uint8_t> closed(file.begin() + static_cast<std::ptrdiff_t>(at),
                                     file.begin() + static_cast<std::ptrdiff_t>(*end));
    closed.insert(closed.end(), {0x80, 0x00, 0x00, 0x00});
    std::string why;
    TraceRunLength(closed, n.Width, n.Height, t);
    if (!GoodRunLength(t, n, why)) return r;
    r.Picture = true;
    r.Why = why;
    r.ClosedByItsEnd = true;
    r.RowsEnd = r.End = r.LastEndOfRow = *end;
    r.First.assign(t.Pixels.begin(), t.Pixels.begin() + n.Width);
    r.Last.assign(t.Pixels.end() - n.Width, t.Pixels.end());
  } else {
    r.RowsEnd = at + t.Stored - 2 * t.Trailing;
    r.End = at + t.Stored;
    r.LastEndOfRow = r.RowsEnd - 4;
    r.Last.assign(t.Pixels.end() - n.Width, t.Pixels.end());
    r.RowFull = RowFullAt(file, at, r.LastEndOfRow, n);
    if (r.RowFull) r.IdleBehindRowFull = CommandsBetween(file, *r.RowFull, r.LastEndOfRow);
  }
  r.Idle = t.Idle;
  std::size_t empty = 0;
  for (std::size_t y = 0; y < n.Height && empty < 2; ++y) {
    const auto row = t.Pixels.begin() + static_cast<std::ptrdiff_t>(y * n.Width);
    empty += std::all_of(row, row + n.Width, [](std::uint8_t v) { return v == 0; });
  }
  auto blank = [](const std::vector<std::uint8_t>& row) {
    return std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 0; });
  };
  r.LoneEmptyEdge = empty == 1 && (blank(r.First) || blank(r.Last));
  return r;
}

// The cost of a cut between two rows (see above).
std::uint64_t CutCost(const std::vector<std::uint8_t>& above, const std::vector<std::uint8_t>& below) {
  std::uint64_t cost = 0;
  for (std::size_t x = 0; x < above.size() && x < below.size(); ++x) {
    if (above[x] && below[x]) ++cost;
  }
  return cost;
}

// What a reading of the chain costs: first its cuts (above), which alone rule readings out;
// then, among readings that are not ruled out, the commands writing nothing that its codes
// hold (a run into a full row, say, where the code in front of a joint is read to take in the
// next one's first commands). No code needs them; they only order the candidates offered.
struct Cost {
  std::uint64_t Cut = 0, Idle = 0;
  bool None = false;  // no reading
  friend bool operator<(const Cost& a, const Cost& b) {
    if (a.None != b.None) return b.None;
    return a.Cut != b.Cut ? a.Cut < b.Cut : a.Idle < b.Idle;
  }
  friend bool operator==(const Cost& a, const Cost& b) = default;
};

constexpr Cost kNoCost{0, 0, true};

Cost Add(const Cost& a, const Cost& b) { return a.None || b.None ? kNoCost : Cost{a.Cut + b.Cut, a.Idle + b.Idle}; }

// One place where a picture's code may begin, in the readings of a chain.
struct Start {
  std::uint64_t Pos = 0;
  Reading R;
  std::uint64_t Cut = 0;          // of the joint behind this picture
  Cost F = kNoCost;               // the cheapest reading from the chain's start up to here
  Cost G = kNoCost;               // the cheapest reading from here to the chain's end
  std::vector<std::uint64_t> Next;  // where the next picture's code may begin, this one's ends
  // This picture's part of a reading that goes on at `next`.
  Cost Part(std::uint64_t next) const {
    return {Cut, R.Idle - (R.RowFull && next == *R.RowFull ? R.IdleBehindRowFull : 0)};
  }
};

Start* Find(std::vector<Start>& layer, std::uint64_t pos) {
  for (Start& s : layer)
    if (s.Pos == pos) return &s;
  return nullptr;
}

// The yardstick of the chain: the codes whose places and sizes the catalogue states, each read
// from its place as if its size were unknown. Each must end at its stated end by one of the
// ends a reading offers; how they end says how this game's codes end (behind an end of row
// that closes their last row, or without one), which orders the readings that the pictures
// cannot tell apart: the nearest to every code ending so is offered first. A stated code whose
// file is not there shows nothing.
struct CodeEnds {
  bool Found = true;                // every stated code read ends at its stated end
  bool WithoutEndOfRow = false;     // and each closes its last row without an end of row
  std::string Text;                 // what they show; empty where no code is stated
};

CodeEnds StatedCodeEnds(const Family& f) {
  CodeEnds ends;
  std::vector<const SurveyedEntry*> stated(f.Yardsticks.begin(), f.Yardsticks.end());
  for (const SurveyedEntry* e : f.Entries)
    if (!e->Result && std::find(stated.begin(), stated.end(), e) == stated.end()) stated.push_back(e);
  RunLengthTrace t;
  std::size_t without = 0, read = 0;
  for (const SurveyedEntry* e : stated) {
    const TCatalogNode& n = *e->Node;
    const std::vector<std::uint8_t>* file = n.ImageFile ? f.File(n.ImageFile) : nullptr;
    const std::string name = e->Path.empty() ? "the stated code" : e->Path.back();
    const std::uint64_t end = std::uint64_t{n.ImageOffset} + n.ImageSize;
    if (!file) continue;  // a yardstick in a file that is not there shows nothing
    const Reading r = Read(*file, n.ImageOffset, n, t);
    // Behind its last end of row, up to where the commands writing nothing behind it end.
    const bool behind = r.Picture && !r.ClosedByItsEnd && end >= r.RowsEnd && end <= r.End && (end - r.RowsEnd) % 2 == 0;
    const bool in_front = r.Picture && (r.ClosedByItsEnd ? end == r.End : end == r.LastEndOfRow || (r.RowFull && end == *r.RowFull));
    if (!behind && !in_front) {
      ends = {false, false,
              "the stated " + name + " read from its place " + Hex(n.ImageOffset) + " does not end at its stated end " +
                  Hex(end) + " (" + (r.Picture ? "its code ends at " + Hex(r.RowsEnd) : r.Why) + ")"};
      return ends;
    }
    ++read;
    if (!behind) ++without;
    ends.Text += (ends.Text.empty() ? "" : ", ") + name + " at its stated end " + Hex(end) +
                 (behind ? ", behind the end of row that closes its last row" +
                               (end > r.RowsEnd ? " and " + std::to_string((end - r.RowsEnd) / 2) + " two-byte commands writing nothing"
                                                : std::string())
                         : ", its last row closed without an end of row");
  }
  ends.WithoutEndOfRow = read && without == read;
  if (!ends.Text.empty()) ends.Text = "the stated code read so ends: " + ends.Text;
  return ends;
}

// The readings of the chain from entry `first`, whose code begins at `start`, up to the file's
// last entry, the entry in front of a stated place, or the entry in front of a picture that no
// reading opens. Measures the entries read (each reading's picture at least); returns the
// first entry not measured, with where its code begins by the cheapest reading, if known.
std::size_t ChainFrom(Family& f, const std::vector<std::uint8_t>& file, std::size_t first, std::uint64_t start,
                      const std::string& method, const CodeEnds& stated, std::optional<std::uint64_t>& next) {
  RunLengthTrace t;
  const std::uint64_t margin = std::max<std::uint64_t>(1, f.Entries[first]->Node->Width / kDecisiveCutShare);
  std::vector<std::vector<Start>> layers(1);
  layers[0].push_back({});
  layers[0][0].Pos = start;
  layers[0][0].F = Cost{};
  next.reset();
  for (std::size_t m = first;; ++m) {
    std::vector<Start>& layer = layers.back();
    const TCatalogNode& n = *f.Entries[m]->Node;
    if (m == first) layer[0].R = Read(file, start, n, t);
    std::erase_if(layer, [](const Start& s) { return !s.R.Picture || s.F.None; });
    if (layer.empty()) {
      layers.pop_back();
      break;
    }
    // The cheapest readings up to here, at most kReadingsKept; at equal cost those that
    // ended fewer codes in front of their last end of row, which begin further on.
    std::stable_sort(layer.begin(), layer.end(),
                     [](const Start& a, const Start& b) { return a.F != b.F ? a.F < b.F : a.Pos > b.Pos; });
    if (layer.size() > kReadingsKept) layer.resize(kReadingsKept);
    if (m + 1 == f.Entries.size() || !IsStandIn(*f.Entries[m + 1], kStandInImageOffset)) break;
    std::vector<Start> following;
    for (Start& s : layer) {
      if (!IsStandIn(*f.Entries[m], kStandInImageSize)) {
        s.Next = {s.Pos + n.ImageSize};
      } else {
        s.Next = {s.R.End};
        if (!s.R.ClosedByItsEnd) s.Next.push_back(s.R.LastEndOfRow);
        if (s.R.RowFull) s.Next.push_back(*s.R.RowFull);
      }
      for (std::uint64_t pos : s.Next) {
        if (Find(following, pos)) continue;
        following.push_back({});
        following.back().Pos = pos;
      }
    }
    const TCatalogNode& behind_node = *f.Entries[m + 1]->Node;
    for (Start& s : following) s.R = Read(file, s.Pos, behind_node, t);
    for (Start& s : layer) {
      // Both ends pay the cut behind the last end of row (see above).
      s.Cut = CutCost(s.R.Last, Find(following, s.Next.front())->R.First) + (s.R.LoneEmptyEdge ? margin : 0);
      for (std::uint64_t pos : s.Next) {
        Start* b = Find(following, pos);
        b->F = std::min(b->F, Add(s.F, s.Part(pos)));
      }
    }
    layers.push_back(std::move(following));
  }
  if (layers.empty()) return first;
  const std::size_t count = layers.size();
  const std::size_t last_entry = first + count - 1;
  const bool file_ends = last_entry + 1 == f.Entries.size();
  // The last picture read is cut against what its code leaves behind: a reading that ends
  // a row or more short leaves its own rows there.
  for (Start& s : layers.back()) {
    s.Cut = CutCost(s.R.Last, Read(file, s.R.End, *f.Entries[last_entry]->Node, t).First) +
            (s.R.LoneEmptyEdge ? margin : 0);
    s.G = Cost{s.Cut, s.R.Idle};
  }
  // The cheapest reading from each start to the end.
  for (std::size_t l = count - 1; l-- > 0;) {
    for (Start& s : layers[l]) {
      for (std::uint64_t pos : s.Next)
        if (const Start* b = Find(layers[l + 1], pos)) s.G = std::min(s.G, Add(s.Part(pos), b->G));
    }
  }
  Cost best = kNoCost;
  for (const Start& s : layers[0]) best = std::min(best, s.G);
  auto within_margin = [&](const Cost& cost) { return !cost.None && !best.None && cost.Cut < best.Cut + margin; };
  // Where each picture begins when every code ends as the stated ones do (behind its last end
  // of row, where nothing is stated): candidates at equal cost are offered nearest to it first.
  constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
  std::vector<std::uint64_t> plain(count, kNowhere);
  plain[0] = start;
  for (std::size_t l = 0; l + 1 < count; ++l) {
    const Start* s = plain[l] == kNowhere ? nullptr : Find(layers[l], plain[l]);
    if (s && !s->Next.empty()) plain[l + 1] = stated.WithoutEndOfRow ? s->Next.back() : s->Next.front();
  }
  for (std::size_t l = 0; l < count; ++l) {
    SurveyedEntry& e = *f.Entries[first + l];
    const bool last = l + 1 == count;
    struct Choice {
      std::uint64_t Pos, Size;
      struct Cost Cost;
      bool InFront;  // ends in front of its last end of row
    };
    std::vector<Choice> choices;
    std::size_t readings = 0;
    for (Start& s : layers[l]) {
      ++readings;
      if (!within_margin(Add(s.F, s.G))) continue;
      if (last) {
        // Behind the file's last picture what follows is the file's own; behind the others,
        // the chain was not followed further.
        const std::uint64_t end = file_ends ? s.R.RowsEnd : s.R.End;
        choices.push_back({s.Pos, end - s.Pos, Add(s.F, s.G), false});
        continue;
      }
      for (std::uint64_t pos : s.Next) {
        const Start* b = Find(layers[l + 1], pos);
        if (!b) continue;
        const Cost cost = Add(Add(s.F, s.Part(pos)), b->G);
        if (within_margin(cost)) choices.push_back({s.Pos, pos - s.Pos, cost, pos < s.R.RowsEnd});
      }
    }
    auto off = [&](const Choice& c) { return c.Pos > plain[l] ? c.Pos - plain[l] : plain[l] - c.Pos; };
    std::stable_sort(choices.begin(), choices.end(), [&](const Choice& a, const Choice& b) {
      if (!(a.Cost == b.Cost)) return a.Cost < b.Cost;
      if (off(a) != off(b)) return off(a) < off(b);
      return a.InFront != b.InFront && a.InFront == stated.WithoutEndOfRow;
    });
    const Start* chosen = choices.empty() ? nullptr : Find(layers[l], choices.front().Pos);
    // Ends of one start differ only by the end of row behind the last row, which gives the
    // same picture: the entry is measured, with the end behind it; the next one's place
    // stays open.
    const bool one_start = !choices.empty() && std::all_of(choices.begin(), choices.end(), [&](const Choice& c) {
      return c.Pos == choices.front().Pos;
    });
    std::string same_picture;
    if (one_start && choices.size() > 1) {
      std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) { return a.Size > b.Size; });
      same_picture = "; it may also end at " + Hex(choices.back().Pos + choices.back().Size) +
                     ", in front of its last end of row, which gives the same picture, and the next picture's "
                     "place with it";
      choices.erase(choices.begin() + 1, choices.end());
    }
    if (choices.size() == 1 && chosen) {
      const Choice& c = choices.front();
      const Reading& r = chosen->R;
      std::string text = "from " + Hex(c.Pos) + ", ";
      if (r.ClosedByItsEnd) {
        text += std::to_string(e.Node->Height - 1) + " end-of-row commands and the last row's commands end the code at " +
                Hex(c.Pos + c.Size) + ", where " +
                (c.Pos + c.Size == file.size() ? "the file ends" : "they fill that row") +
                ", with no end of row behind it";
      } else if (c.InFront) {
        text += std::to_string(e.Node->Height - 1) + " end-of-row commands and the last row's commands end the code at " +
                Hex(c.Pos + c.Size) + ", the commands behind them up to the next end of row the next picture's first row";
      } else {
        text += std::to_string(e.Node->Height) + " end-of-row commands end the code at " + Hex(r.RowsEnd);
        if (c.Pos + c.Size > r.RowsEnd) {
          text += ", and " + std::to_string((c.Pos + c.Size - r.RowsEnd) / 2) + " two-byte commands writing nothing behind them";
        } else if (r.End > r.RowsEnd && last && file_ends) {
          text += "; the " + std::to_string((r.End - r.RowsEnd) / 2) +
                  " two-byte commands writing nothing behind them are the file's, as no picture follows";
        }
      }
      if (same_picture.empty() && (readings > 1 || (!last && chosen->Next.size() > 1))) {
        text += "; of the chain's readings from " + Hex(layers[0][0].Pos) + ", the others' joints cut at least " +
                std::to_string(margin) + " times more through rows that belong together";
      }
      Set(e, kStandInImageOffset, c.Pos);
      Set(e, kStandInImageSize, c.Size);
      Measured(e, method, text + same_picture + "; " + r.Why + (stated.Text.empty() ? "" : "; " + stated.Text));
      continue;
    }
    // One candidate for each place where the picture may begin: its ends give the same
    // picture (they differ by commands that write nothing into its last row), and only move
    // the next picture, whose own candidates offer its places. The best reading's end is
    // offered, the others named.
    std::vector<std::uint64_t> starts;
    for (const Choice& c : choices)
      if (std::find(starts.begin(), starts.end(), c.Pos) == starts.end()) starts.push_back(c.Pos);
    Unresolved(e, method,
               "the chain's readings from " + Hex(layers[0][0].Pos) + " give " + std::to_string(starts.size()) +
                   " places for this picture (" + std::to_string(choices.size()) +
                   " with their ends) that its joints cannot tell apart (their cuts through rows that "
                   "belong together differ by less than " + std::to_string(margin) + ")" +
                   (stated.Text.empty() ? "" : "; " + stated.Text));
    for (const std::uint64_t pos : starts) {
      const auto best = std::find_if(choices.begin(), choices.end(), [&](const Choice& c) { return c.Pos == pos; });
      std::string others;
      for (auto c = std::next(best); c != choices.end(); ++c)
        if (c->Pos == pos) others += (others.empty() ? "" : ", ") + Hex(c->Pos + c->Size);
      AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(best->Pos)},
                       {kStandInImageSize, static_cast<std::uint32_t>(best->Size)}},
                   kScoreEitherReading,
                   "from " + Hex(best->Pos) + (best->InFront ? ", ending in front of its last end of row" : "") +
                       "; its reading's joints cut " + std::to_string(best->Cost.Cut) + " times" +
                       (best->Cost.Idle ? ", its codes hold " + std::to_string(best->Cost.Idle) + " commands writing nothing" : "") +
                       (others.empty() ? "" : "; it may also end at " + others + ", which gives the same picture"));
    }
    TakeBestCandidate(e);
  }
  // Behind them: the cheapest reading's place of the next picture.
  if (!file_ends) {
    const Start* cheapest = nullptr;
    for (const Start& s : layers.back())
      if (!cheapest || Add(s.F, s.G) < Add(cheapest->F, cheapest->G)) cheapest = &s;
    if (cheapest) next = cheapest->R.End;
  }
  return last_entry + 1;
}

}  // namespace

void RunLengthChain(Family& f) {
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  std::uint64_t at = 0;   // where the next picture begins,
  bool at_known = false;  // where known
  bool searched = false;            // found by a search behind a picture that could not be read
  RunLengthTrace t;
  const CodeEnds stated = StatedCodeEnds(f);
  if (!stated.Found) {
    // What this method finds cannot be trusted where it does not find the stated codes.
    for (SurveyedEntry* e : f.Entries) Unresolved(*e, "run-length chain", "nothing measured, as " + stated.Text);
    return;
  }
  for (std::size_t i = 0; i < f.Entries.size(); ++i) {
    SurveyedEntry* e = f.Entries[i];
    const TCatalogNode& n = *e->Node;
    if (!file) {
      Unresolved(*e, "run-length chain", MissingFile(f.FileNames[0]));
      continue;
    }
    if (!IsStandIn(*e, kStandInImageOffset)) at = n.ImageOffset, at_known = true, searched = false;
    const std::string method = searched ? "run-length search" : "run-length chain";
    searched = false;
    if (at_known) {
      const std::uint64_t here = at;
      Reading r = Read(*file, here, n, t);
      if (r.Picture) {
        std::optional<std::uint64_t> behind;
        const std::size_t stop = ChainFrom(f, *file, i, here, method, stated, behind);
        if (stop > i) {
          i = stop - 1;
          at_known = behind.has_value();
          if (behind) at = *behind;
          continue;
        }
      }
      const std::string why = r.Why;
      // Not a picture from here: find where the next picture's code begins, and offer the
      // stretch up to it.
      Unresolved(*e, method, "the code from " + Hex(here) + " is no picture: " + why);
      at_known = false;
      // The next entry of the chain, if any, says what to look for.
      if (i + 1 < f.Entries.size()) {
        const TCatalogNode& next = *f.Entries[i + 1]->Node;
        RunLengthTrace probe;
        if (auto p = FindRunLengthStart(*file, here + 2, next, probe)) {
          AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                            {kStandInImageSize, static_cast<std::uint32_t>(*p - here)}},
                       kScoreUpToNextCode, "up to " + Hex(*p) + ", where the next picture's code begins");
          at = *p, at_known = true;
          searched = true;
        }
      } else {
        AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                          {kStandInImageSize, static_cast<std::uint32_t>(std::min<std::uint64_t>(t.Stored ? t.Stored : file->size() - here, ~0u))}},
                     kScoreRowsRanOut, "to where the rows ran out");
      }
      TakeBestCandidate(*e);
      continue;
    }
    Unresolved(*e, method, "no picture's code found behind the one in front, which could not be read");
  }
}

}  // namespace mirotel::survey
