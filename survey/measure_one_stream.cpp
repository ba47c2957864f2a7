// SPDX-License-Identifier: GPL-3.0-or-later
// Streams anywhere in one file, in catalogue order, each its palette and then its pixels: the
// packed palette read takes the stream's first stored bytes, the rows lie behind the skip.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "survey/measurers.h"

namespace mirotel::survey {
namespace {

// How much a rival place's rows must fall short of the best place's, weighed over the whole
// stretch (each other entry of it taking its best place that the order leaves it), for the best
// to be taken: a place that only orders before a rival as a hair's breadth is no measurement.
constexpr double kRivalMargin = 0.25;
// Sums of qualities closer than this are one: the same sum reached in another order of adding.
constexpr double kSame = 1e-9;
// Fewer stored bytes than this between the last stream of a stretch and the stated one behind
// leave no room for another entry's stream: a stream there that ends so close is the last
// entry's.
constexpr std::uint64_t kNoRoom = 64;

// Scores of the candidates an unresolved entry offers, best first (a place weighed against
// rival places offers the best sum of qualities of its stretch instead, BestOrders):
// a stream found after a gap, whole, but perhaps another entry's;
constexpr double kScoreAfterGap = 0.5;
// a stream as found, whose end or palette read the rule does not confirm;
constexpr double kScoreAsFound = 0.4;
// a stream head whose stream decodes to too few bytes.
constexpr double kScoreHead = 0.2;
// The share of one value above which rows are flat (FlatRows): the share the picture check
// allows no picture to reach.
constexpr double kFlatShare = 0.98;
// The most reads of the cleared window a probe for a stream takes, whatever the stated streams
// make: each start in other bytes then costs at most a few dozen items, so the search stays
// linear in the file's size.
constexpr std::uint32_t kMostClearedReads = 64;

// Where a data-mode stream's colours lie: the packed palette read takes the first PaletteSize
// stored bytes, and its 256 colour words lie where the rule's head puts them once decoded.
std::uint64_t PaletteReadOf(const TCatalogNode& n) { return n.Params.Direct ? n.Params.Direct->PaletteSize : 0; }

// The decoded bytes a stream's picture needs: its head, then its rows at the pitch; the last
// row's bytes behind its width are read by no one, so a game's stream may end where the last
// row's width is out (`short_last_row`, as the stated streams show) or with the whole last row.
std::uint64_t DataNeed(const TCatalogNode& n, bool short_last_row) {
  const std::uint64_t rows_at = n.Params.Direct ? n.Params.Direct->ImageSkip : 0;
  if (short_last_row && n.Height > 0) return rows_at + std::uint64_t{n.Pitch} * (n.Height - 1u) + n.Width;
  return rows_at + std::uint64_t{n.Pitch} * n.Height;
}

// Rows that are one value nearly everywhere: a cleared or damaged picture, or a stream of other
// data, whatever the stream's length says.
bool FlatRows(const PictureCheck& c) { return c.Commonest >= kFlatShare || c.Values < 2; }

// How clearly a place's rows look like a picture, to weigh rival places against each other:
// how often neighbours agree, counted only as far as the picture is not one flat value (a
// stream of other data, or the zeros behind one, decodes to long flat stretches that agree
// everywhere).
double RowsQuality(const PictureCheck& c) { return c.Score() * (1 - c.Commonest); }

// A place where the entry's stream can begin: it brings out its palette within the palette
// read, then rows that look like a picture; its data ends at End, or perhaps at Earliest
// already (DataEnds).
struct DataCandidate {
  std::uint64_t At = 0, End = 0, Earliest = 0;
  double Quality = 0;
};

// Where a stream's data ends: at the item that brings out exactly one of the two lengths
// DataNeed gives, the last row cut at its width or whole. An item that runs past a length
// cannot end a stream of that length. Where both lengths end at an item, the bytes behind the
// shorter may be the longer's last row or other bytes that happen to decode so: the end that
// a run of padding literals follows (a tool's filler behind its data) is taken before one
// without, else the one `prefer_short` (what the stated streams show) names; Other is the
// one not taken, for the place of the next piece to settle (SettleEnd). Where neither ends
// at an item, End is the one `prefer_short` names.
struct DataEnds {
  std::optional<StreamEnd> End;
  std::optional<StreamEnd> Other;
  bool Exact = false;  // End brings out exactly one of the lengths
};
DataEnds DataEndsOf(const LzssTrace& trace, const TCatalogNode& n, bool prefer_short) {
  const std::uint64_t short_need = DataNeed(n, true), whole_need = DataNeed(n, false);
  std::optional<StreamEnd> cut = EndOfData(trace, short_need, false);
  std::optional<StreamEnd> whole = EndOfData(trace, whole_need, false);
  const bool cut_exact = cut && cut->Decoded == short_need;
  const bool whole_exact = whole && whole->Decoded == whole_need;
  DataEnds ends;
  if (cut_exact && whole_exact) {
    const bool take_whole = (whole->Padding != 0) != (cut->Padding != 0) ? whole->Padding != 0 : !prefer_short;
    ends.End = take_whole ? whole : cut;
    ends.Other = take_whole ? cut : whole;
    ends.Exact = true;
  } else if (cut_exact || whole_exact) {
    ends.End = cut_exact ? cut : whole;
    ends.Exact = true;
  } else {
    ends.End = prefer_short || !whole ? cut : whole;
  }
  return ends;
}

// The places in [from, limit) where a stream of the palette record's entries can begin: the
// first PaletteSize stored bytes decode to the whole palette without reading a window place
// the stream has not written (beyond the `cleared_reads` that the stated streams show).
std::vector<std::uint64_t> PaletteReadStarts(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t limit,
                                             const TCatalogNode& n, const catalog::StreamHead& head, LzssTrace& trace,
                                             std::uint32_t cleared_reads) {
  std::vector<std::uint64_t> starts;
  const std::uint64_t palette_end = head.PaletteEnd;
  for (std::uint64_t p = from; p < limit; ++p) {
    trace.Probe(From(file, p, limit), palette_end, cleared_reads);
    if (trace.Rejected() || trace.Decoded().size() < palette_end) continue;
    const auto item = trace.ItemReaching(palette_end);
    if (item && trace.Items()[*item].Stored <= PaletteReadOf(n)) starts.push_back(p);
  }
  return starts;
}

// Rows that do not look like a picture, of a stream that the rules alone take: its data ends
// where an item brings out one of its two lengths exactly, and its rows are not flat. Their
// neighbours agree less than a picture's, as in a picture of fine grain or noise; they weigh
// against rival places as any rows do.
bool RowsWithoutAPicture(const PictureCheck& rows, const DataEnds& ends) { return ends.Exact && !FlatRows(rows); }

// Of `starts`, those where the entry's whole stream lies in front of `limit` and its rows
// look like a picture, or (a picture of fine grain, whose neighbours agree less) where its data
// ends at an item, at one of its two lengths, and its rows are not flat (RowsWithoutAPicture).
std::vector<DataCandidate> DataCandidates(const std::vector<std::uint8_t>& file, std::span<const std::uint64_t> starts,
                                          std::uint64_t limit, const TCatalogNode& n, LzssTrace& trace, bool short_last_row,
                                          std::uint32_t cleared_reads) {
  std::vector<DataCandidate> out;
  const std::uint32_t rows_at = n.Params.Direct->ImageSkip;
  const std::uint64_t need = DataNeed(n, true);
  for (std::uint64_t p : starts) {
    trace.Probe(From(file, p, limit), DataNeed(n, false), cleared_reads);
    if (trace.Rejected() || trace.Decoded().size() < need) continue;
    const PictureCheck rows = CheckPicture(trace.Decoded().subspan(rows_at), n.Width, n.Height, n.Pitch);
    const DataEnds ends = DataEndsOf(trace, n, short_last_row);
    if (!ends.End || (!rows.Passed && !RowsWithoutAPicture(rows, ends))) continue;
    const std::uint64_t end = p + ends.End->DataEnd;
    out.push_back({p, end, ends.Other ? std::min(end, p + ends.Other->DataEnd) : end, RowsQuality(rows)});
  }
  return out;
}

// Entries of one stretch, in order, each with its candidate places. For each entry and place:
// the best sum of qualities of the stretch with the entry at that place and any of the others
// at places that keep the order and do not overlap (an entry may take none: its stream may be
// damaged, and a place of bytes that only look like its stream must not push the others out).
std::vector<std::vector<double>> BestOrders(const std::vector<std::vector<DataCandidate>>& c) {
  const std::size_t n = c.size();
  std::vector<std::vector<double>> front(n), back(n), total(n);
  for (std::size_t k = 0; k < n; ++k) {
    front[k].assign(c[k].size(), 0);
    for (std::size_t x = 0; x < c[k].size(); ++x) {
      double best = 0;
      for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t y = 0; y < c[j].size(); ++y) {
          if (c[j][y].Earliest <= c[k][x].At) best = std::max(best, front[j][y]);
        }
      }
      front[k][x] = best + c[k][x].Quality;
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    back[k].assign(c[k].size(), 0);
    for (std::size_t x = 0; x < c[k].size(); ++x) {
      double best = 0;
      for (std::size_t j = k + 1; j < n; ++j) {
        for (std::size_t y = 0; y < c[j].size(); ++y) {
          if (c[j][y].At >= c[k][x].Earliest) best = std::max(best, back[j][y]);
        }
      }
      back[k][x] = best + c[k][x].Quality;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    total[k].assign(c[k].size(), 0);
    for (std::size_t x = 0; x < c[k].size(); ++x) total[k][x] = front[k][x] + back[k][x] - c[k][x].Quality;
  }
  return total;
}

// Measures the entry's stream at `at`, searching up to `limit`; the stored end, or nullopt
// where no stream of the entry lies there.
struct DataStream {
  std::uint64_t At = 0, End = 0;  // stored bytes [At, End)
  bool Padded = false;
  // Where the stream's data may end instead (DataEnds: both lengths end at an item), or 0.
  std::uint64_t OtherEnd = 0;
};

// What the stated streams show of this game's streams (DataStreamsEndAtTheirData): where they
// end at their data, the text saying so; Padded where padding literals follow their data.
struct DataYardstick {
  std::string Text;
  bool Padded = false;
  bool ShortLastRow = false;  // the stated streams end where the last row's width is out
  // Every stated stream's stored bytes behind its data, up to its stated size, are of one value
  // (or none): a tool's padding, no data of the stream.
  bool RestOfOneValue = true;
  // Reads of the cleared window (LzssTrace::UnwrittenReads) that a probe for a stream takes:
  // the most that a stated stream whose rows look like a picture makes (this game's packer
  // has its streams read the window's zeros so), at most kMostClearedReads.
  std::uint32_t ClearedReads = 0;
  std::string ClearedText() const {
    return ClearedReads ? "; up to " + std::to_string(ClearedReads) + " reads of the cleared window taken, as the stated streams make" : "";
  }
};

// Where `at_data` says so (the yardstick below), the stream ends at its data, by the rule, and
// the colours of its head are seen but decide nothing.
std::optional<DataStream> MeasureDataStream(SurveyedEntry& e, const std::vector<std::uint8_t>& file, std::uint64_t at,
                                            std::uint64_t limit, const std::string& how, LzssTrace& trace,
                                            const DataYardstick& at_data, const catalog::StreamHead& head) {
  const char* method = "stream search";
  const TCatalogNode& n = *e.Node;
  const std::uint32_t rows_at = n.Params.Direct->ImageSkip;
  const std::uint64_t need = DataNeed(n, true);
  const bool size_known = !IsStandIn(e, kStandInImageSize);
  if (size_known) {
    trace.Run(From(file, at, at + n.ImageSize), ~std::size_t{0});
  } else {
    trace.RunToEnd(From(file, at, limit), DataNeed(n, false));
  }
  const DataEnds ends = DataEndsOf(trace, n, at_data.ShortLastRow);
  std::optional<StreamEnd> end = ends.End;
  if (end && !at_data.Text.empty() && !at_data.Padded && !size_known) {
    end->Stored = end->DataEnd;
    end->Padding = 0;
    end->Certain = true;
  }
  if (size_known) {
    end = StreamEnd{};
    end->Stored = end->DataEnd = n.ImageSize;
    end->Decoded = static_cast<std::uint32_t>(trace.Decoded().size());
  }
  if (!end) {
    Unresolved(e, method, "the stream at " + Hex(at) + " decodes to fewer than " + Hex(need) + " bytes");
    AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(at)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(at)}},
                 kScoreHead, "a stream head");
    TakeBestCandidate(e);
    return std::nullopt;
  }
  const PaletteCheck palette = CheckPalette(trace.Decoded().subspan(head.PaletteAt), n.Bits().IntelOrder());
  const PictureCheck picture = CheckPicture(trace.Decoded().subspan(rows_at), n.Width, n.Height, n.Pitch);
  Set(e, kStandInImageOffset, at);
  Set(e, kStandInPaletteOffset, at);
  Set(e, kStandInImageSize, end->Stored);
  const std::string seen = "stream at " + Hex(at) + " (" + how + "): " + end->Text() + "; colours " + palette.Text() +
                           "; rows " + picture.Text() + (picture.Passed ? "" : " (less than a picture's, not flat)") +
                           (at_data.Text.empty() ? "" : "; it ends at its data " + at_data.Text) + at_data.ClearedText();
  // The palette read: its first PaletteSize stored bytes must bring out the colours.
  const std::optional<std::size_t> colours_out = trace.ItemReaching(head.PaletteEnd);
  const bool palette_read = colours_out && trace.Items()[*colours_out].Stored <= PaletteReadOf(n);
  // The stream's end is the rule's only where the stated streams show that this game's streams
  // end at their data; otherwise where padding or other bytes end it is not known.
  const bool end_by_rule = size_known || (!at_data.Text.empty() && end->Certain && ends.Exact);
  if (palette_read && (picture.Passed || (!size_known && RowsWithoutAPicture(picture, ends))) && end_by_rule) {
    Measured(e, method, seen);
  } else {
    Unresolved(e, method, seen);
    AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(at)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(at)},
                     {kStandInImageSize, end->Stored}},
                 kScoreAsFound, "the stream as found");
    TakeBestCandidate(e);
  }
  const std::uint64_t other = ends.Other && !size_known && !at_data.Padded ? at + ends.Other->DataEnd : 0;
  return DataStream{at, at + end->Stored, end->Padding != 0, other};
}

// A stream whose data may end at either length (DataEnds) and the place where the next piece
// begins: an end that runs into the piece is not the stream's, and an end right at it is the
// stream's (the bytes in between decode to the rest of its last row), where the other is not.
void SettleEnd(SurveyedEntry& e, DataStream& s, std::uint64_t next, const char* what) {
  if (!s.OtherEnd || !e.Result) return;
  const bool runs_in = s.End > next && s.OtherEnd <= next;
  const bool meets = s.End != next && s.OtherEnd == next;
  if (!runs_in && !meets) return;
  std::swap(s.End, s.OtherEnd);
  Set(e, kStandInImageSize, s.End - s.At);
  e.Result->Evidence += std::string("; its data ends at ") + Hex(s.End - s.At) + " stored bytes instead, " +
                        (meets ? "right where " : "in front of where ") + what + " begins";
}

// One file's streams, in catalogue order. Between two streams whose places are stated, the
// stand-in ones are found one after another. Where one of them is not found, a stream found
// behind a gap could be any later entry's of the same size: only those that follow their
// stated neighbour without a gap, from the front or from the back, stay measured.
// The yardstick of the data-mode streams: the streams whose places and sizes the catalogue
// states, measured by the rule alone. Where each ends at the item that brings out its data,
// this game's streams end at their data: "as the stated streams do" and their places, else
// empty.
DataYardstick DataStreamsEndAtTheirData(const Family& f, bool short_last_row) {
  std::string text;
  bool padded = false, one_value = true;
  std::uint32_t cleared = 0;
  LzssTrace trace;
  for (const SurveyedEntry* s : f.Yardsticks) {
    const TCatalogNode& n = *s->Node;
    const std::vector<std::uint8_t>* file = n.ImageFile ? f.File(n.ImageFile) : nullptr;
    if (!file || !n.Params.Direct) return {};
    const std::uint64_t need = DataNeed(n, short_last_row);
    // The whole stated stream: its data, then what the game put behind it up to the stated size
    // (a tool's padding to that size, of any bytes).
    trace.Run(From(*file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), ~std::size_t{0});
    const std::optional<std::size_t> item = trace.ItemReaching(need);
    if (!item) return {};
    const auto items = trace.Items();
    const PictureCheck rows = CheckPicture(trace.Decoded().subspan(n.Params.Direct->ImageSkip), n.Width, n.Height, n.Pitch);
    if (rows.Passed) cleared = std::max(cleared, std::min(trace.UnwrittenReads(), kMostClearedReads));
    // A run of padding literals (as a tool pads a stream to a size) shows that this game's
    // streams may carry one; a few literals behind the data, or bytes that decode to more than
    // literals, do not.
    const std::uint32_t padding = n.ImageSize - items[*item].Stored;
    const std::span<const std::uint8_t> rest = From(*file, std::uint64_t{n.ImageOffset} + items[*item].Stored,
                                                    std::uint64_t{n.ImageOffset} + n.ImageSize);
    one_value = one_value && std::all_of(rest.begin(), rest.end(), [&](std::uint8_t b) { return b == rest.front(); });
    const bool literals = std::all_of(items.begin() + static_cast<std::ptrdiff_t>(*item) + 1, items.end(),
                                      [](const LzssItemEnd& i) { return i.Literal >= 0; });
    padded = padded || (literals && items.size() - *item - 1 >= LzssTrace::kPaddingItems);
    text += (text.empty() ? "" : ", ") + std::string(n.ImageFile) + " " + Hex(n.ImageOffset) +
            (padding ? " with " + Hex(padding) + (literals ? " bytes of literals" : " bytes") + " behind its data" : "");
  }
  if (text.empty()) return {};
  return {"(as the stated streams at " + text + " do" + (short_last_row ? ", where the last row's width is out" : "") +
              (padded ? "; runs of padding literals of one value behind a stream's data count with it" : "") + ")",
          padded, short_last_row, one_value, cleared};
}

// The stated streams' end: with the whole last row where they show it, else where the last
// row's width is out where they show that.
// Where both ends fit the stated streams (bytes behind a stream's data may decode on to the
// whole last row), the end where the last row's width is out is taken where every stated
// stream holds only bytes of one value behind it up to its stated size: those are padding,
// whatever they decode to, and the whole last row's end lies inside them.
DataYardstick DataStreamsEndAtTheirData(const Family& f) {
  DataYardstick whole = DataStreamsEndAtTheirData(f, false);
  DataYardstick part = DataStreamsEndAtTheirData(f, true);
  if (whole.Text.empty()) return part;
  if (!part.Text.empty() && part.RestOfOneValue) return part;
  return whole;
}

}  // namespace

void DataStreams(Family& f) {
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  const char* method = "stream search";
  if (!file) {
    for (SurveyedEntry* e : f.Entries) Unresolved(*e, method, MissingFile(f.FileNames[0]));
    return;
  }
  const DataYardstick at_data = DataStreamsEndAtTheirData(f);
  LzssTrace trace;
  std::size_t i = 0;
  std::uint64_t pos = 0;
  while (i < f.Entries.size()) {
    if (!IsStandIn(*f.Entries[i], kStandInImageOffset)) {
      const TCatalogNode& n = *f.Entries[i]->Node;
      if (f.Entries[i]->Result) MeasureDataStream(*f.Entries[i], *file, n.ImageOffset, n.ImageOffset + n.ImageSize, "at its stated offset", trace, at_data, f.Rule.Head);
      pos = std::uint64_t{n.ImageOffset} + n.ImageSize;
      ++i;
      continue;
    }
    // A run of entries whose places are stand-ins, up to the next stated stream or the end.
    std::size_t j = i;
    while (j < f.Entries.size() && IsStandIn(*f.Entries[j], kStandInImageOffset)) ++j;
    const std::uint64_t limit = j < f.Entries.size() ? f.Entries[j]->Node->ImageOffset : file->size();
    std::vector<std::optional<DataStream>> found(j - i);
    bool all = true;
    // Every place of the stretch where a stream can begin, then each entry's places, weighed
    // together: streams lie in catalogue order and do not overlap.
    const std::vector<std::uint64_t> starts = PaletteReadStarts(*file, pos, limit, *f.Entries[i]->Node, f.Rule.Head, trace, at_data.ClearedReads);
    std::vector<std::vector<DataCandidate>> places(j - i);
    for (std::size_t k = i; k < j; ++k) places[k - i] = DataCandidates(*file, starts, limit, *f.Entries[k]->Node, trace, at_data.ShortLastRow, at_data.ClearedReads);
    const std::vector<std::vector<double>> orders = BestOrders(places);
    double best_order = 0;  // the best sum of the whole stretch
    for (const std::vector<double>& w : orders) {
      for (double v : w) best_order = std::max(best_order, v);
    }
    std::uint64_t from = pos;
    for (std::size_t k = i; k < j; ++k) {
      SurveyedEntry& e = *f.Entries[k];
      const std::vector<DataCandidate>& mine = places[k - i];
      const std::vector<double>& weight = orders[k - i];
      // The places in order of their best whole stretch.
      std::vector<std::size_t> ranked;
      for (std::size_t x = 0; x < mine.size(); ++x) {
        if (mine[x].At >= from) ranked.push_back(x);
      }
      std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
      if (ranked.empty()) {
        Unresolved(e, method, "no stream from " + Hex(from) + " to " + Hex(limit) +
                                  " brings out its palette within " + Hex(PaletteReadOf(*e.Node)) +
                                  " stored bytes and then rows of a picture, in an order the other streams of the stretch leave");
        all = false;
        continue;
      }
      const DataCandidate& best = mine[ranked.front()];
      std::string how = "found by search from " + Hex(from);
      if (ranked.size() > 1) how += ", the best of " + std::to_string(ranked.size()) + " places whose rows look like a picture";
      // A padding's last flag byte 0xFF that opens no item: it belongs to the stream in front
      // where the next stream begins right behind it.
      if (k > i && found[k - i - 1] && found[k - i - 1]->Padded && best.At == from + 1 && (*file)[from] == 0xFF) {
        SurveyedEntry& front = *f.Entries[k - 1];
        Set(front, kStandInImageSize, front.Result->Value(kStandInImageSize) + 1);
        front.Result->Evidence += "; the flag byte 0xFF behind the padding opens no item of the next stream";
        ++found[k - i - 1]->End;
      }
      if (k > i && found[k - i - 1]) SettleEnd(*f.Entries[k - 1], *found[k - i - 1], best.At, "the next stream");
      found[k - i] = MeasureDataStream(e, *file, best.At, limit, how, trace, at_data, f.Rule.Head);
      if (!found[k - i]) {
        all = false;
        continue;
      }
      // The best order of the stretch leaves this entry without a place: its places would
      // push out the others' better ones, and its own stream may be damaged.
      const bool in_best_order = weight[ranked.front()] + kSame >= best_order;
      const bool rivalled = ranked.size() > 1 && weight[ranked[1]] + kRivalMargin > weight[ranked.front()];
      if (!in_best_order || rivalled) {
        // A rival place the rows do not clearly lose to: both are offered.
        if (e.Result->State == Status::Measured && !in_best_order) {
          Unresolved(e, method, e.Result->Evidence + "; but the streams of the stretch agree better with this entry left without one");
        } else if (e.Result->State == Status::Measured) {
          const DataCandidate& rival = mine[ranked[1]];
          Unresolved(e, method,
                     e.Result->Evidence + "; but the stream at " + Hex(rival.At) + " makes rows that agree almost as well (" +
                         std::to_string(weight[ranked[1]]) + " against " + std::to_string(weight[ranked.front()]) + ")");
        }
        e.Result->Candidates.clear();
        for (std::size_t r = 0; r < ranked.size() && r < 4; ++r) {
          const DataCandidate& c = mine[ranked[r]];
          AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(c.At)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(c.At)},
                           {kStandInImageSize, static_cast<std::uint32_t>(c.End - c.At)}},
                       weight[ranked[r]], "a stream whose rows look like a picture");
        }
        TakeBestCandidate(e);
        all = false;
        // The next entry's stream lies behind the earliest of the places offered, where this
        // entry has a stream at all.
        std::uint64_t earliest = best.Earliest;
        for (std::size_t x : ranked) earliest = std::min(earliest, mine[x].Earliest);
        if (in_best_order) from = earliest;
        continue;
      }
      from = found[k - i]->OtherEnd ? std::min(found[k - i]->End, found[k - i]->OtherEnd) : found[k - i]->End;
    }
    if (found.back()) SettleEnd(*f.Entries[j - 1], *found.back(), limit, j < f.Entries.size() ? "the stated stream" : "the file");
    // The last stream of a run that ends the file: a padding flag byte at the very end is its.
    if (j == f.Entries.size() && found.back() && found.back()->Padded && found.back()->End + 1 == file->size() &&
        (*file)[found.back()->End] == 0xFF) {
      SurveyedEntry& last = *f.Entries[j - 1];
      Set(last, kStandInImageSize, last.Result->Value(kStandInImageSize) + 1);
      ++found.back()->End;
    }
    if (!all) {
      // Keep the streams that follow on from the front without a gap; drop the others, then
      // let the last entry take a stream that ends right at the stated one behind.
      std::uint64_t chain = pos;
      std::vector<DataStream> streams;  // every stream found, in order
      for (std::size_t k = i; k < j; ++k) {
        SurveyedEntry& e = *f.Entries[k];
        if (found[k - i]) streams.push_back(*found[k - i]);
        if (found[k - i] && found[k - i]->At >= chain && found[k - i]->At < chain + 4 &&
            e.Result->State == Status::Measured) {
          chain = found[k - i]->End;
          continue;
        }
        chain = ~std::uint64_t{0};
        if (e.Result->State == Status::Measured) {
          Unresolved(e, method, e.Result->Evidence + "; but an entry of this stretch has no stream of its own, so this stream may be another entry's");
          AddCandidate(e, e.Result->Fields, kScoreAfterGap, "the stream found after a gap");
          TakeBestCandidate(e);
        }
      }
      // The last entry of the stretch owns a stream that it decodes to an end right in front of
      // the stated stream behind (too few bytes lie between for another: kNoRoom).
      SurveyedEntry& back = *f.Entries[j - 1];
      if (back.Result->State != Status::Measured) {
        const EntryResult kept = *back.Result;
        bool owned = false;
        for (auto it = streams.rbegin(); it != streams.rend() && !owned; ++it) {
          back.Result->Candidates.clear();
          const std::optional<DataStream> s = MeasureDataStream(back, *file, it->At, limit,
                                                                "the stream that ends where the stated one behind begins", trace, at_data, f.Rule.Head);
          owned = s && back.Result->State == Status::Measured && s->End <= limit && limit - s->End < kNoRoom;
        }
        if (!owned) *back.Result = kept;
      }
    }
    pos = limit;
    i = j;
  }
}

}  // namespace mirotel::survey
