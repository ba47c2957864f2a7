// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/families.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "survey/checks.h"
#include "survey/data_check.h"
#include "survey/opening.h"
#include "survey/trace.h"

namespace mirotel::survey {

std::uint32_t NodeValue(const TCatalogNode& node, StandInField field) {
  const bool tiled = catalog::KindOf(node) == catalog::EntryKind::Tiled;
  switch (field) {
    case kStandInImageOffset:
      return node.ImageOffset;
    case kStandInImageSize:
      return node.ImageSize;
    case kStandInPaletteOffset:
      return node.PaletteOffset;
    case kStandInMapOffset:
      return tiled && node.Params.Tiled ? node.Params.Tiled->MapOffset : 0;
    case kStandInImageSkip:
      if (tiled) return node.Params.Tiled ? node.Params.Tiled->ImageSkip : 0;
      return node.Params.Direct ? node.Params.Direct->ImageSkip : 0;
  }
  return 0;
}

const std::vector<std::uint8_t>* Family::File(std::string_view name) const {
  for (std::size_t i = 0; i < FileNames.size(); ++i) {
    if (FileNames[i] == name) return Files[i];
  }
  return nullptr;
}

bool IsStandIn(const SurveyedEntry& e, StandInField field) {
  if (!e.Result) return false;
  for (const Field& f : e.Result->Fields) {
    if (f.Name == field) return true;
  }
  return false;
}

void Set(SurveyedEntry& e, StandInField field, std::uint64_t value) {
  if (!e.Result) return;
  for (Field& f : e.Result->Fields) {
    if (f.Name == field) f.Value = static_cast<std::uint32_t>(value);
  }
}

void Measured(SurveyedEntry& e, std::string method, std::string evidence) {
  if (!e.Result) return;
  e.Result->State = Status::Measured;
  e.Result->Method = std::move(method);
  e.Result->Evidence = std::move(evidence);
}

void Unresolved(SurveyedEntry& e, std::string method, std::string evidence) {
  if (!e.Result) return;
  e.Result->State = Status::Unresolved;
  e.Result->Method = std::move(method);
  e.Result->Evidence = std::move(evidence);
}

void AddCandidate(SurveyedEntry& e, std::vector<Field> fields, double score, std::string why) {
  if (!e.Result) return;
  std::vector<Field> kept;
  for (Field& f : fields) {
    if (IsStandIn(e, f.Name)) kept.push_back(std::move(f));
  }
  e.Result->Candidates.push_back({std::move(kept), score, std::move(why)});
}

void TakeBestCandidate(SurveyedEntry& e) {
  if (!e.Result || e.Result->Candidates.empty()) return;
  auto& c = e.Result->Candidates;
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.Score > b.Score; });
  if (c.size() > 4) c.resize(4);
  for (const Field& f : c.front().Fields) Set(e, f.Name, f.Value);
}

std::span<const std::uint8_t> From(const std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, file.size());
  if (offset >= end) return {};
  return std::span<const std::uint8_t>(file).subspan(offset, end - offset);
}

namespace {

constexpr std::uint64_t RoundUp4(std::uint64_t v) { return (v + 3) / 4 * 4; }

std::string MissingFile(const std::string& name) { return name + " cannot be read"; }

// The end of the run of bytes of one value that begins at `at` (the file's end at most).
std::uint64_t RunEnd(const std::vector<std::uint8_t>& file, std::uint64_t at) {
  std::uint64_t end = at;
  while (end < file.size() && file[end] == file[at]) ++end;
  return end;
}

// ---- "みさと": run-length pictures back to back ---------------------------------------------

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

void RunLengthChain(Family& f) {
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  std::optional<std::uint64_t> at;  // where the next picture begins, where known
  bool searched = false;            // found by a search behind a picture that could not be read
  RunLengthTrace t;
  for (SurveyedEntry* e : f.Entries) {
    const TCatalogNode& n = *e->Node;
    if (!file) {
      Unresolved(*e, "run-length chain", MissingFile(f.FileNames[0]));
      continue;
    }
    if (!IsStandIn(*e, kStandInImageOffset)) at = n.ImageOffset, searched = false;
    const std::string method = searched ? "run-length search" : "run-length chain";
    searched = false;
    if (at) {
      TraceRunLength(From(*file, *at), n.Width, n.Height, t);
      std::string why;
      if (GoodRunLength(t, n, why)) {
        // Commands that write nothing behind the last row open the same picture whichever
        // picture holds them. Behind the file's last picture no picture follows by rule: what
        // lies there is the file's own, and the code ends with its last row.
        const bool last_of_file = e == f.Entries.back();
        const std::uint32_t rows_end = t.Stored - 2 * t.Trailing;
        const std::uint32_t stored = last_of_file ? rows_end : t.Stored;
        Set(*e, kStandInImageOffset, *at);
        Set(*e, kStandInImageSize, stored);
        std::string trailing;
        if (t.Trailing && last_of_file) {
          trailing = "; the " + std::to_string(t.Trailing) +
                     " two-byte commands writing nothing behind them are the file's, as no picture follows";
        } else if (t.Trailing) {
          trailing = ", and " + std::to_string(t.Trailing) + " two-byte commands writing nothing behind them";
        }
        Measured(*e, method,
                 "from " + Hex(*at) + ", " + std::to_string(n.Height) + " end-of-row commands end the code at " +
                     Hex(*at + rows_end) + trailing + "; " + why);
        at = *at + t.Stored;
        continue;
      }
      // Not a picture from here: find where the next picture's code begins, and offer the
      // stretch up to it.
      const std::uint64_t here = *at;
      Unresolved(*e, method, "the code from " + Hex(here) + " is no picture: " + why);
      at = std::nullopt;
      // The next entry of the chain, if any, says what to look for.
      auto self = std::find(f.Entries.begin(), f.Entries.end(), e);
      if (self + 1 != f.Entries.end()) {
        const TCatalogNode& next = *(*(self + 1))->Node;
        RunLengthTrace probe;
        if (auto p = FindRunLengthStart(*file, here + 2, next, probe)) {
          AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                            {kStandInImageSize, static_cast<std::uint32_t>(*p - here)}},
                       0.5, "up to " + Hex(*p) + ", where the next picture's code begins");
          at = *p;
          searched = true;
        }
      } else {
        AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                          {kStandInImageSize, static_cast<std::uint32_t>(std::min<std::uint64_t>(t.Stored ? t.Stored : file->size() - here, ~0u))}},
                     0.1, "to where the rows ran out");
      }
      TakeBestCandidate(*e);
      continue;
    }
    Unresolved(*e, method, "no picture's code found behind the one in front, which could not be read");
  }
}

// ---- LZSS pictures that end their stream -----------------------------------------------

// Where a stream's data ends and what is stored of it: the item that brings the decoded
// bytes to `decoded`, and the padding behind it.
struct StreamEnd {
  std::uint32_t DataEnd = 0;   // stored bytes up to the item that completes the data
  std::uint32_t Decoded = 0;   // decoded bytes then
  std::uint32_t Stored = 0;    // the stream's stored length: DataEnd, or the end of its padding
  std::uint32_t Padding = 0;   // stored bytes of padding
  bool Certain = true;         // false: more bytes of the padding's value follow it
  std::string Text() const {
    std::string t = Hex(Decoded) + " decoded bytes take " + Hex(DataEnd) + " stored bytes";
    if (Padding) t += ", then " + Hex(Padding) + " bytes of padding literals of one value";
    if (!Certain) t += " (more bytes of that value follow, so where the padding ends is not known)";
    return t;
  }
};

std::optional<StreamEnd> EndAt(const LzssTrace& trace, std::size_t item, bool gap_follows) {
  const auto items = trace.Items();
  if (item >= items.size()) return std::nullopt;
  StreamEnd end;
  end.DataEnd = items[item].Stored;
  end.Decoded = items[item].Decoded;
  end.Stored = end.DataEnd;
  if (auto padded = trace.PaddingEnd(item + 1, gap_follows, &end.Certain)) {
    end.Stored = *padded;
    end.Padding = *padded - end.DataEnd;
  }
  return end;
}

std::optional<StreamEnd> EndOfData(const LzssTrace& trace, std::size_t decoded, bool gap_follows) {
  const std::optional<std::size_t> item = trace.ItemReaching(decoded);
  if (!item) return std::nullopt;
  return EndAt(trace, *item, gap_follows);
}

// ---- "ロード画面": a picture at 0x14, its palette behind it -------------------------------

// Where a load screen's stream ends by the rule alone: at the item that brings out its
// decoded bytes (the picture behind its skip), with nothing behind it counted. The palette then
// lies where the rule puts it. Nullopt where the stream decodes to fewer bytes.
std::optional<std::uint32_t> DataEndOf(const std::vector<std::uint8_t>& file, const TCatalogNode& n, LzssTrace& trace) {
  const std::uint32_t skip = n.Params.Direct ? n.Params.Direct->ImageSkip : 0;
  const std::uint64_t need = skip + std::uint64_t{n.Width} * n.Height;
  trace.RunToEnd(From(file, n.ImageOffset), need);
  const std::optional<std::size_t> item = trace.ItemReaching(need);
  if (!item) return std::nullopt;
  return trace.Items()[*item].Stored;
}

// The yardstick of the load screens: the entries whose sizes and palettes the catalogue states,
// measured by the rule alone as if they were unknown. Where each one's stream ends at its data
// and its palette lies where that end puts it, this game's streams end at their data, and the
// rule measures the others without a look at their palettes' colours (which the catalogue
// leaves open). Empty where no stated entry shows it.
std::string StreamsEndAtTheirData(const Family& f) {
  std::string text;
  LzssTrace trace;
  for (const SurveyedEntry* s : f.Yardsticks) {
    const TCatalogNode& n = *s->Node;
    const std::vector<std::uint8_t>* file = n.ImageFile ? f.File(n.ImageFile) : nullptr;
    if (!file) return {};
    const std::optional<std::uint32_t> end = DataEndOf(*file, n, trace);
    if (!end || *end != n.ImageSize || catalog::ChainNext(n.ImageOffset, *end) != n.PaletteOffset) return {};
    text += (text.empty() ? "" : ", ") + std::string(n.ImageFile) + " (" + Hex(*end) + ")";
  }
  if (text.empty()) return {};
  return "as the stated streams end at their data and their palettes lie where the rule puts them: " + text;
}

void LoadScreen(Family& f) {
  SurveyedEntry& e = *f.Entries.front();
  const TCatalogNode& n = *e.Node;
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  const char* method = "stream end and palette";
  if (!file) return Unresolved(e, method, MissingFile(f.FileNames[0]));
  const std::uint32_t skip = n.Params.Direct ? n.Params.Direct->ImageSkip : 0;
  const std::uint64_t area = std::uint64_t{n.Width} * n.Height;
  const std::uint64_t start = n.ImageOffset;
  LzssTrace trace;
  if (const std::string yardstick = StreamsEndAtTheirData(f); !yardstick.empty()) {
    // By the rule: the stream ends at its data, the palette lies behind it.
    const char* by_rule = "stream end by the rule";
    const std::optional<std::uint32_t> data_end = DataEndOf(*file, n, trace);
    if (!data_end) {
      return Unresolved(e, by_rule, "the stream from " + Hex(start) + " decodes to " + Hex(trace.Decoded().size()) +
                                        " bytes, fewer than " + Hex(skip + area));
    }
    const PictureCheck picture = CheckPicture(trace.Decoded().subspan(skip, area), n.Width, n.Height);
    const std::uint64_t palette_at = catalog::ChainNext(start, *data_end);
    const bool fits = palette_at + catalog::kPaletteBytes <= file->size();
    const std::string seen = Hex(skip + area) + " decoded bytes take " + Hex(*data_end) + " stored bytes; the palette behind it at " +
                             Hex(palette_at) + (fits ? "" : ", past the file's end") + " (" +
                             CheckPalette(From(*file, palette_at), n.Bits().IntelOrder()).Text() + "); picture: " +
                             picture.Text() + "; " + yardstick;
    Set(e, kStandInImageSize, *data_end);
    Set(e, kStandInPaletteOffset, palette_at);
    if (picture.Passed && fits) return Measured(e, by_rule, seen);
    Unresolved(e, by_rule, seen);
    AddCandidate(e, {{kStandInImageSize, *data_end}, {kStandInPaletteOffset, static_cast<std::uint32_t>(palette_at)}},
                 picture.Passed ? 0.5 : 0.1, "the stream's end by its decoded length");
    return TakeBestCandidate(e);
  }
  trace.RunToEnd(From(*file, start), skip + area);
  const std::optional<StreamEnd> end = EndOfData(trace, skip + area, true);
  if (!end) {
    return Unresolved(e, method,
                      "the stream from " + Hex(start) + " decodes to " + Hex(trace.Decoded().size()) + " bytes, fewer than " +
                          Hex(skip + area));
  }
  const PictureCheck picture = CheckPicture(trace.Decoded().subspan(skip, area), n.Width, n.Height);
  const std::uint64_t palette_at = catalog::ChainNext(start, end->Stored);
  const PaletteCheck palette = CheckPalette(From(*file, palette_at), n.Bits().IntelOrder());
  const std::string seen = end->Text() + "; the palette behind it at " + Hex(palette_at) + ": " +
                           (palette.Passed ? palette.Text() : palette.Text() + ", no palette") + "; picture: " +
                           picture.Text();
  Set(e, kStandInImageSize, end->Stored);
  Set(e, kStandInPaletteOffset, palette_at);
  if (picture.Passed && palette.Passed && end->Decoded == skip + area && end->Certain) return Measured(e, method, seen);
  Unresolved(e, method, seen);
  // Palettes further on, with the stored size that would put them there. A palette's bytes
  // of one value are one colour, no palette: places whose colours lie inside such a run are
  // passed over at once.
  for (std::uint64_t p = palette_at + 4; p + catalog::kPaletteBytes <= file->size() && e.Result->Candidates.size() < 8; p += 4) {
    if (const std::uint64_t run = RunEnd(*file, p); run >= p + catalog::kPaletteBytes) {
      p += (run - catalog::kPaletteBytes - p) / 4 * 4;  // the last place inside the run, passed over by the loop
      continue;
    }
    if (CheckPalette(From(*file, p), n.Bits().IntelOrder()).Passed) {
      AddCandidate(e, {{kStandInImageSize, static_cast<std::uint32_t>(p - 4 - start)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(p)}},
                   0.3, "a palette at " + Hex(p));
    }
  }
  AddCandidate(e, {{kStandInImageSize, end->Stored}, {kStandInPaletteOffset, static_cast<std::uint32_t>(palette_at)}},
               picture.Passed ? 0.5 : 0.1, "the stream's end by its decoded length");
  TakeBestCandidate(e);
}

// ---- "モモコボンバー": pictures chained behind one another ---------------------------------

// The bytes of the filler's value that a stream's last item may hold: a run of filler may
// begin this far in front of the stream's end.
constexpr std::uint64_t kFillerInStream = 2;

// The first place at or behind `from` (and in front of `limit`) where filler begins, or
// `limit`. Filler is no packer's output, which writes a run of one value as a back
// reference: a stream ends in front of the first filler behind its start, its last item
// holding at most kFillerInStream bytes of the filler's value.
std::uint64_t FillerAt(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, file.size());
  std::uint64_t run = 0;
  for (std::uint64_t q = from; q < limit; ++q) {
    run = q > from && file[q] == file[q - 1] ? run + 1 : 1;
    if (run == LzssTrace::kProbeFiller) return q + 1 - run;
  }
  return limit;
}

// Whether a stream whose picture lies somewhere at a skip in the stated range begins at
// `at`: decoded bytes that every such picture covers must look like picture rows, and the
// stored bytes that decode to them must hold no filler (bytes inside a stream can decode
// for a while like a stream's start, and then run on into zeros, which decode as flat rows).
bool StartsChainPicture(const std::vector<std::uint8_t>& file, std::uint64_t at, std::uint64_t end,
                        const TCatalogNode& n, const catalog::SkipRange& skips, LzssTrace& trace) {
  const std::uint64_t area = std::uint64_t{n.Width} * n.Height;
  const std::uint64_t last = skips.Low + area;
  if (last <= skips.High) return false;
  trace.Probe(From(file, at, end), last);
  if (trace.Rejected() || trace.Decoded().size() < last) return false;
  const std::uint64_t stored = at + trace.Items().back().Stored;
  if (FillerAt(file, at, stored) + kFillerInStream < stored) return false;
  const std::uint64_t rows = (last - skips.High) / n.Width;
  return LooksLikeRows(CheckPicture(trace.Decoded().subspan(skips.High, rows * n.Width), n.Width, rows));
}

std::optional<std::uint64_t> FindChainStart(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t end,
                                            const TCatalogNode& n, const catalog::SkipRange& skips, LzssTrace& trace) {
  for (std::uint64_t p = RoundUp4(from); p + 8 < end; p += 4) {
    if (StartsChainPicture(file, p, end, n, skips, trace)) return p;
  }
  return std::nullopt;
}

// Decoded bytes that a stream's start must yield without reading a window place it has not
// written: from inside a stream or from other bytes such a read comes within a few items.
constexpr std::size_t kStreamProbe = 256;


// Whether at a place in [from, through] (and in front of `limit`) begins what no stream goes
// on into: filler (a run of LzssTrace::kProbeFiller bytes of one value, which a packer
// writes as a back reference; its first byte may lie up to kFillerInStream bytes in front,
// but not further in front of the stream's end nor in front of `stream`, where the stream
// begins) or a stream of its own.
bool ClosedBehind(const std::vector<std::uint8_t>& file, std::uint64_t stream, std::uint64_t from, std::uint64_t through,
                  std::uint64_t limit, LzssTrace& trace) {
  limit = std::min<std::uint64_t>(limit, file.size());
  const std::uint64_t first = std::max<std::uint64_t>(stream, from >= kFillerInStream ? from - kFillerInStream : 0);
  for (std::uint64_t q = first; q <= through && q < limit; ++q) {
    const bool filler_begins = (q == 0 || file[q - 1] != file[q]) && LzssTrace::OpensWithFiller(From(file, q, limit));
    if (filler_begins) return true;
    if (q < from) continue;
    trace.Probe(From(file, q, limit), kStreamProbe);
    if (!trace.Rejected() && trace.Decoded().size() >= kStreamProbe) return true;
  }
  return false;
}

// Whether each decoded byte equals the one a row above it, counted up to each place.
class RowAgreement {
 public:
  RowAgreement(std::span<const std::uint8_t> decoded, std::uint64_t width) : width_(width), count_(decoded.size() + 1, 0) {
    for (std::size_t p = 0; p < decoded.size(); ++p)
      count_[p + 1] = count_[p] + (p >= width && decoded[p] == decoded[p - width] ? 1u : 0u);
  }
  // Bytes in [from, to) (cut to the decoded bytes) that disagree with the one a row above.
  std::uint64_t Disagreeing(std::uint64_t from, std::uint64_t to) const {
    to = std::min<std::uint64_t>(to, count_.size() - 1);
    if (from >= to) return 0;
    return (to - from) - (count_[to] - count_[from]);
  }
  // The share of bytes in [from, to) that agree with the one a row above; 0 where none lie there.
  double Share(std::uint64_t from, std::uint64_t to) const {
    to = std::min<std::uint64_t>(to, count_.size() - 1);
    if (from >= to) return 0;
    return static_cast<double>(to - from - Disagreeing(from, to)) / static_cast<double>(to - from);
  }

  std::uint64_t Width() const { return width_; }

 private:
  std::uint64_t width_;
  std::vector<std::uint32_t> count_;
};

// Rows behind a stream's end that are looked at to tell whether the picture goes on there.
constexpr std::uint64_t kRowsBehind = 4;

// The skips of the pictures whose values are stated are multiples of this. How the others are
// aligned within the stated range the catalogue leaves open, so among ends that the rows cannot
// tell apart a skip of this step only orders the candidates offered: it chooses none.
constexpr std::uint64_t kStatedSkipStep = 8;

// Of item ends that could end a stream with the `area` bytes of its picture right in front,
// those whose skip is a multiple of kStatedSkipStep, as every stated skip is.
std::vector<std::size_t> AlignedSkips(const LzssTrace& trace, std::span<const std::size_t> ends, std::uint64_t area) {
  std::vector<std::size_t> aligned;
  for (std::size_t k : ends) {
    if ((trace.Items()[k].Decoded - area) % kStatedSkipStep == 0) aligned.push_back(k);
  }
  return aligned;
}

struct StreamEndChoice {
  std::optional<std::size_t> Item;  // the item that ends the stream, where one is chosen
  std::vector<std::size_t> Left;    // otherwise the ends the rows leave
  std::string Why;
};

// Of item ends (in stream order) that could each end a stream with the `area` bytes of its
// picture right in front, those that the picture's rows do not contradict: the bytes that a
// later end adds behind the earliest must go on the picture's last row (agree with the row
// above), and the bytes that an earlier end puts in front of the latest one's picture must
// go on its first row (agree with the row below: they lie in front of the picture and are
// not its rows, which the picture at the true skip does not claim). Where more than one is
// left, one whose skip alone is a multiple of kStatedSkipStep is taken, as the stated skips
// are, and the text says so.
StreamEndChoice ChooseStreamEnd(const LzssTrace& trace, const RowAgreement& rows, std::span<const std::size_t> ends,
                                std::uint64_t area) {
  const auto items = trace.Items();
  const std::uint64_t first_end = items[ends.front()].Decoded;
  const std::uint64_t last_skip = items[ends.back()].Decoded - area;
  StreamEndChoice choice;
  for (std::size_t k : ends) {
    const std::uint64_t d = items[k].Decoded;
    const bool tail_whole = rows.Disagreeing(first_end, d) == 0;
    const bool head_whole = rows.Disagreeing(d - area + rows.Width(), last_skip + rows.Width()) == 0;
    if (tail_whole && head_whole) choice.Left.push_back(k);
  }
  const auto n = std::to_string(ends.size());
  if (choice.Left.size() == 1) {
    choice.Item = choice.Left.front();
    choice.Why = ends.size() == 1 ? "one item end fits" : "of " + n + " item ends, the one that leaves the picture's first and last rows whole";
    return choice;
  }
  if (choice.Left.empty()) {
    choice.Why = "none of " + n + " item ends leaves the picture's first and last rows whole";
    return choice;
  }
  const std::vector<std::size_t> aligned = AlignedSkips(trace, choice.Left, area);
  const auto left = std::to_string(choice.Left.size());
  choice.Why = left + " of " + n + " item ends leave the picture's rows whole, and " + std::to_string(aligned.size()) +
               " of them give a skip that is a multiple of " + std::to_string(kStatedSkipStep) +
               " (how skips are aligned within their range is each game's own, so that tells none of them apart)";
  return choice;
}

// Whether a picture that ends at item `ends[i]` could as well end at the next of `ends` (item
// ends, in stream order, where a picture with a skip in the stated range could end): every
// byte decoded between goes on as its last row, agreeing with the one a row above.
bool LastRowGoesOn(const LzssTrace& trace, const RowAgreement& rows, std::span<const std::size_t> ends, std::size_t i) {
  const auto items = trace.Items();
  return i + 1 < ends.size() && rows.Disagreeing(items[ends[i]].Decoded, items[ends[i + 1]].Decoded) == 0;
}

// Whether it could as well begin where the previous of `ends` puts its start: every byte
// between goes on as its first row, agreeing with the one a row below.
bool FirstRowGoesOn(const LzssTrace& trace, const RowAgreement& rows, std::span<const std::size_t> ends, std::size_t i,
                    std::uint64_t area) {
  const auto items = trace.Items();
  const std::uint64_t width = rows.Width();
  return i > 0 && rows.Disagreeing(items[ends[i - 1]].Decoded - area + width, items[ends[i]].Decoded - area + width) == 0;
}

// The end of the last picture of a chain, which no stream follows by rule, within the first
// `within` stored bytes (in front of filler). Its stream ends at an item end where the
// picture's first and last rows are whole, the rows in front are no rows of it and its first
// row begins right there (not FirstRowGoesOn), and what lies behind is not the stream going
// on, seen in two ways: the bytes decoded behind are no rows of the picture and its last row
// ends right there (not LastRowGoesOn), or in the four bytes and the rounding behind it
// begins what no stream runs into (filler or a stream of its own; the bytes decoded from it
// may go on as rows, as zeros copy the last bytes over and over).
// Where both ways leave ends, they must share exactly one; otherwise the ends left are
// offered (Left), with one whose skip alone is a multiple of kStatedSkipStep taken as
// ChooseStreamEnd does.
StreamEndChoice LastStreamEnd(const std::vector<std::uint8_t>& file, std::uint64_t o, std::uint64_t palette,
                              const LzssTrace& trace, const RowAgreement& rows, std::uint64_t area, std::uint64_t within,
                              const catalog::SkipRange& skips, LzssTrace& probe) {
  const auto items = trace.Items();
  const std::uint64_t width = rows.Width();
  std::vector<std::size_t> ends;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::uint64_t d = items[k].Decoded;
    if (d > skips.High + area || items[k].Stored > within) break;
    if (d >= skips.Low + area) ends.push_back(k);
  }
  std::vector<std::size_t> by_rows, behind_closed, closed, loose;
  std::vector<char> fits(ends.size(), 0);  // rows whole, no rows of it in front or behind
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::uint64_t d = items[ends[i]].Decoded, skip = d - area;
    if (rows.Share(d - width, d) < kSearchAgreement) continue;
    if (rows.Share(skip + width, skip + 2 * width) < kSearchAgreement) continue;
    if (rows.Share(skip, skip + width) >= kPictureAgreement) continue;  // the first row goes on the bytes in front
    const bool first_goes_on = FirstRowGoesOn(trace, rows, ends, i, area);
    fits[i] = rows.Share(d, d + kRowsBehind * width) < kPictureAgreement;
    if (fits[i] && !first_goes_on && !LastRowGoesOn(trace, rows, ends, i)) by_rows.push_back(ends[i]);
    if (!first_goes_on && ClosedBehind(file, o, o + items[ends[i]].Stored, catalog::ChainNext(o, items[ends[i]].Stored), palette, probe))
      behind_closed.push_back(ends[i]);
  }
  // Where the first row begins at one end but the last row goes on from it to the next,
  // whose first row could begin at the one in front, and so on up to an end where the last
  // row stops: each of those ends could be the stream's.
  constexpr std::size_t kOffered = 4;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    if (!fits[i] || FirstRowGoesOn(trace, rows, ends, i, area) || !LastRowGoesOn(trace, rows, ends, i)) continue;
    std::size_t j = i + 1;
    while (j < ends.size() && j - i < kOffered && fits[j] && FirstRowGoesOn(trace, rows, ends, j, area) &&
           LastRowGoesOn(trace, rows, ends, j))
      ++j;
    if (j < ends.size() && j - i < kOffered && fits[j] && FirstRowGoesOn(trace, rows, ends, j, area)) {
      for (std::size_t k = i; k <= j; ++k) loose.push_back(ends[k]);
    }
  }
  // Of ends in front of one filler or stream, the rows go on to the latest that the bytes
  // decoded between carry on as the last row.
  for (std::size_t j = 0; j < behind_closed.size(); ++j) {
    if (!LastRowGoesOn(trace, rows, behind_closed, j)) closed.push_back(behind_closed[j]);
  }
  StreamEndChoice choice;
  std::string ways;
  if (!by_rows.empty() && !closed.empty()) {
    std::set_intersection(by_rows.begin(), by_rows.end(), closed.begin(), closed.end(), std::back_inserter(choice.Left));
    ways = "with the rows breaking right behind, no rows of the picture decoded behind and filler or a stream of its own behind";
    if (choice.Left.empty()) {
      std::set_union(by_rows.begin(), by_rows.end(), closed.begin(), closed.end(), std::back_inserter(choice.Left));
      choice.Why = "of the " + std::to_string(by_rows.size()) +
                   " item ends where the picture's rows break in front and behind and no rows of it are decoded behind, none has "
                   "filler or a stream of its own behind, which " + std::to_string(closed.size()) + " others have";
      return choice;
    }
    if (by_rows.size() > 1) {
      // Filler or a stream behind one of the ends the rows leave orders them; it chooses none.
      const std::size_t behind = choice.Left.size();
      choice.Left = std::move(by_rows);
      choice.Why = std::to_string(choice.Left.size()) +
                   " item ends are left where the picture's rows break in front and behind and no rows of it are decoded "
                   "behind; " + std::to_string(behind) + " of them with filler or a stream of its own behind, which the game's "
                   "bytes there need not show";
      return choice;
    }
  } else if (!by_rows.empty()) {
    choice.Left = std::move(by_rows);
    ways = "with the rows breaking right behind and no rows of the picture decoded behind (and no filler or stream of its own behind any)";
  } else if (!closed.empty()) {
    // What lies behind a stream is the game's own: bytes that look like filler or like a
    // stream's start (inside a stream too) only offer the ends in front of them.
    choice.Left = std::move(closed);
    choice.Why = std::to_string(choice.Left.size()) +
                 " item ends are left where the picture's first and last rows are whole and its rows break in front, "
                 "with filler or a stream of its own behind but rows of the picture decoded behind, which no rule tells "
                 "from the picture going on";
    return choice;
  } else {
    if (!loose.empty() && loose.size() <= kOffered) {
      choice.Left = std::move(loose);
      choice.Why = std::to_string(choice.Left.size()) +
                   " item ends are left where the picture's first and last rows are whole and the bytes in front and behind are no "
                   "rows of it: from each but the last its last row could as well go on to the next, and at each but the first its "
                   "first row could as well begin where the one in front puts it";
    }
    return choice;
  }
  const std::string fit = "where the picture's first and last rows are whole and its rows break in front, " + ways;
  if (choice.Left.size() == 1) {
    choice.Item = choice.Left.front();
    choice.Why = "of " + std::to_string(ends.size()) + " item ends in the range of skips, the one " + fit;
    return choice;
  }
  const std::vector<std::size_t> aligned = AlignedSkips(trace, choice.Left, area);
  const std::string left = std::to_string(choice.Left.size());
  choice.Why = left + " item ends are left " + fit + ", and " + std::to_string(aligned.size()) + " of them give a skip that is a multiple of " +
               std::to_string(kStatedSkipStep) + " (how skips are aligned within their range is each game's own, so that tells none of them apart)";
  return choice;
}

// Where the stream behind one whose end is not known can begin at the earliest. A stream
// whose first decoded bytes read no window place it has not written is a packer's, and its
// picture lies at a skip of at least the range's low end: it takes at least the stored bytes
// that decode to that skip + `area`, and another stream begins only behind those (inside them, bytes of the
// stream can decode for a while like a stream's start). Of other bytes (a damaged stream)
// nothing is known, and the next may begin right behind its first item.
std::uint64_t EarliestNext(const LzssTrace& trace, std::uint64_t o, std::uint64_t area, const catalog::SkipRange& skips) {
  const std::optional<std::size_t> least = trace.ItemReaching(skips.Low + area);
  if (trace.UnwrittenReads() != 0 || !least) return o + 8;
  return catalog::ChainNext(o, trace.Items()[*least].Stored);
}

// The yardstick of a chain: its pictures whose offset, size and skip the catalogue states,
// measured by the rule the others are measured by. Each stated stream must end at the item
// that brings out its picture at its stated skip (only literals may follow it up to its stated
// size), and its picture must look like one. Empty where every stated picture shows it (or
// none is stated); otherwise what the first one that does not shows.
std::string ChainYardstickFails(const Family& f, const std::vector<std::uint8_t>& file, LzssTrace& trace) {
  for (const SurveyedEntry* s : f.Entries) {
    if (s->Result || !s->Node->Params.Direct) continue;
    const TCatalogNode& n = *s->Node;
    const std::uint64_t skip = n.Params.Direct->ImageSkip, area = std::uint64_t{n.Width} * n.Height;
    trace.Run(From(file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), ~std::size_t{0});
    const std::optional<std::size_t> item = trace.ItemReaching(skip + area);
    const auto items = trace.Items();
    const std::string name = "the stated " + Hex(n.ImageSize) + " bytes from " + Hex(n.ImageOffset);
    if (!item || items[*item].Decoded != skip + area) return name + " bring out no item end at the stated skip's picture end";
    if (!std::all_of(items.begin() + static_cast<std::ptrdiff_t>(*item) + 1, items.end(),
                     [](const LzssItemEnd& i) { return i.Literal >= 0; }))
      return name + " go on with more than literals behind the picture";
    const PictureCheck picture = CheckPicture(trace.Decoded().subspan(skip, area), n.Width, n.Height);
    if (!picture.Passed) return name + " make no picture at the stated skip: " + picture.Text();
  }
  return {};
}

void ChainedPictures(Family& f) {
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  const catalog::SkipRange& skips = f.Rule.Skip;
  const char* method = "chain";
  if (file) {
    LzssTrace yardstick;
    if (const std::string fails = ChainYardstickFails(f, *file, yardstick); !fails.empty()) {
      for (SurveyedEntry* e : f.Entries) Unresolved(*e, method, "the chain's rule does not hold on this game: " + fails);
      return;
    }
  }
  // Where the entry's stream begins, where known.
  std::uint64_t at = 0;
  bool at_known = false;
  bool resynced = false;
  std::optional<std::size_t> first_resynced;  // the first entry found by search behind a break
  // Entries whose end was chosen by where the next stream was found, and entries whose picture
  // was seen from where their stream was taken to begin (measured, or ends offered).
  std::vector<char> by_next(f.Entries.size(), 0), pictured(f.Entries.size(), 0);
  constexpr std::size_t kFewEnds = 4;
  LzssTrace trace, probe;
  for (std::size_t i = 0; i < f.Entries.size(); ++i) {
    SurveyedEntry& e = *f.Entries[i];
    const TCatalogNode& n = *e.Node;
    if (!file) {
      Unresolved(e, method, MissingFile(f.FileNames[0]));
      continue;
    }
    const std::uint64_t palette = n.PaletteOffset;  // stated for the whole file
    const std::uint64_t area = std::uint64_t{n.Width} * n.Height;
    const bool skip_known = !IsStandIn(e, kStandInImageSkip);
    const bool size_known = !IsStandIn(e, kStandInImageSize);
    const TCatalogNode* next = i + 1 < f.Entries.size() ? f.Entries[i + 1]->Node : nullptr;
    if (!IsStandIn(e, kStandInImageOffset)) at = n.ImageOffset, at_known = true;
    std::string how = "chained";
    if (!at_known) {
      Unresolved(e, method, "the picture in front could not be measured, and no stream of this picture was found behind it");
      continue;
    }
    if (resynced) {
      how = "found by its picture behind one that could not be measured";
      if (!first_resynced) first_resynced = i;
    }
    resynced = false;
    const std::uint64_t o = at;
    if (!e.Result && size_known) {  // stated whole: it anchors the chain
      at = catalog::ChainNext(o, n.ImageSize);
      continue;
    }
    // What the ends and rows below look at: the picture at the highest skip and the rows
    // behind it.
    const std::uint64_t highest = std::max<std::uint64_t>(skips.High, skip_known ? n.Params.Direct->ImageSkip : 0);
    trace.RunToEnd(From(*file, o, palette), highest + area + kRowsBehind * n.Width);
    std::optional<StreamEnd> end;
    std::string ambiguous;
    std::uint64_t at_after_ambiguous = 0;
    if (skip_known) {
      end = EndOfData(trace, n.Params.Direct->ImageSkip + area, true);
    } else {
      // The data ends where padding begins, or where the stream ends at the next one.
      const auto items = trace.Items();
      for (std::size_t k = 0; k < items.size() && !end; ++k) {
        const std::uint64_t d = items[k].Decoded;
        if (d < skips.Low + area) continue;
        if (d > skips.High + area) break;
        if (trace.PaddingEnd(k + 1, true)) end = EndAt(trace, k, true);
      }
      if (!end) {
        // No padding: the stream ends where the next one begins, or (the last picture)
        // somewhere in front of the palette. The item ends that could end it are weighed by
        // the picture's rows (ChooseStreamEnd).
        std::optional<std::uint64_t> n_at;
        std::optional<StreamEndChoice> choice;
        std::string where;
        const RowAgreement rows(trace.Decoded(), n.Width);
        const std::uint64_t within = FillerAt(*file, o, palette) - o + kFillerInStream;
        if (next) {
          // Its stored length is one of the four that round to the place of the next stream.
          const std::uint64_t low = trace.ItemReaching(skips.Low + area)
                                        ? trace.Items()[*trace.ItemReaching(skips.Low + area)].Stored
                                        : palette;
          n_at = FindChainStart(*file, catalog::ChainNext(o, low), palette, *next, skips, probe);
          std::vector<std::size_t> ends;
          if (n_at) {
            for (std::size_t k = 0; k < items.size(); ++k) {
              const std::uint64_t d = items[k].Decoded;
              if (catalog::ChainNext(o, items[k].Stored) == *n_at && d >= skips.Low + area && d <= skips.High + area &&
                  items[k].Stored <= within)
                ends.push_back(k);
            }
            where = "chained to the next stream, found at " + Hex(*n_at);
          }
          if (!ends.empty()) choice = ChooseStreamEnd(trace, rows, ends, area);
        } else {
          // The last picture: nothing by rule follows it (LastStreamEnd).
          where = "the last of the chain, ending in front of the palette at " + Hex(palette);
          choice = LastStreamEnd(*file, o, palette, trace, rows, area, within, skips, probe);
        }
        if (choice && choice->Item) {
          end = EndAt(trace, *choice->Item, true);
          how = where + "; " + choice->Why;
          by_next[i] = n_at.has_value();
        } else if (choice && !choice->Left.empty()) {
          const std::vector<std::size_t> aligned = AlignedSkips(trace, choice->Left, area);
          for (std::size_t k : choice->Left) {
            const bool on_step = std::find(aligned.begin(), aligned.end(), k) != aligned.end();
            AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(o)}, {kStandInImageSize, items[k].Stored},
                             {kStandInImageSkip, static_cast<std::uint32_t>(items[k].Decoded - area)}},
                         on_step ? 0.6 : 0.5, n_at ? "an item end that rounds to " + Hex(*n_at) : "an item end in front of the palette");
          }
          ambiguous = where + ", but " + choice->Why;
          // A few ends that the rows cannot tell apart show the picture; many show only rows
          // that agree anywhere (a stream read from a wrong start can decode to such).
          pictured[i] = choice->Left.size() <= kFewEnds;
          at_after_ambiguous = n_at.value_or(0);
        }
      }
    }
    if (!ambiguous.empty()) {
      Unresolved(e, method, "from " + Hex(o) + ": " + ambiguous);
      TakeBestCandidate(e);
      at = at_after_ambiguous;  // the next stream is found all the same
      continue;
    }
    if (!end) {
      Unresolved(e, method, "from " + Hex(o) + " no end of a " + std::to_string(n.Width) + "x" + std::to_string(n.Height) +
                                " picture at a skip between " + Hex(skips.Low) + " and " + Hex(skips.High) + " was found" +
                                (next || skip_known ? ""
                                                    : " (at no item end is the picture's last row whole with its rows breaking in front "
                                                      "and behind, and behind it either no rows of it decoded or filler or a stream of its "
                                                      "own)"));
    } else {
      const std::uint64_t skip = skip_known ? n.Params.Direct->ImageSkip : end->Decoded - area;
      const std::span<const std::uint8_t> decoded = trace.Decoded();
      const PictureCheck picture = skip + area <= decoded.size() ? CheckPicture(decoded.subspan(skip, area), n.Width, n.Height)
                                                                 : PictureCheck{};
      const std::uint64_t next_at = catalog::ChainNext(o, end->Stored);
      std::string closes;
      bool chain_ok = true;
      if (next) {
        chain_ok = StartsChainPicture(*file, next_at, palette, *next, skips, probe);
        closes = chain_ok ? "the next picture's stream begins at " + Hex(next_at)
                          : "no picture's stream begins at " + Hex(next_at);
        // Padding marks the stream's end by itself; the next picture's data may be damaged.
        if (!chain_ok && end->Padding) {
          chain_ok = true;
          closes += ", but the padding ends the stream";
        }
      } else {
        // The palette lies where the catalogue states; what its colours are is the game's own.
        const PaletteCheck colours = CheckPalette(From(*file, palette), n.Bits().IntelOrder());
        chain_ok = next_at <= palette && palette + catalog::kPaletteBytes <= file->size();
        closes = next_at <= palette ? "the chain closes at " + Hex(next_at) + ", before the palette at " + Hex(palette)
                                    : "the chain would reach " + Hex(next_at) + ", past the palette at " + Hex(palette);
        closes += " (" + colours.Text() + ")";
      }
      const bool in_range = skips.Holds(skip);
      const std::string seen = "from " + Hex(o) + " (" + how + "): " + end->Text() + "; the picture at skip " + Hex(skip) +
                               (in_range ? "" : " (outside the stated range)") + ": " + picture.Text() + "; " + closes;
      Set(e, kStandInImageOffset, o);
      Set(e, kStandInImageSize, end->Stored);
      Set(e, kStandInImageSkip, skip);
      pictured[i] = picture.Passed;
      if (picture.Passed && chain_ok && in_range && end->Certain) {
        Measured(e, method, seen);
        at = next_at;
        continue;
      }
      Unresolved(e, method, seen);
      AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(o)}, {kStandInImageSize, end->Stored},
                       {kStandInImageSkip, static_cast<std::uint32_t>(skip)}},
                   picture.Passed ? 0.5 : 0.1, "the stream's end as found");
      TakeBestCandidate(e);
    }
    // Find the next stream by its picture.
    at_known = false;
    if (next) {
      if (auto p = FindChainStart(*file, EarliestNext(trace, o, area, skips), palette, *next, skips, probe))
        at = *p, at_known = true, resynced = true;
    }
  }
  // Bytes inside a stream, a little in front of its end, can decode for a while like the next
  // stream's start (their last items reach into it): where the next picture is then not seen
  // from that place, the place was no stream's, and the end chosen by it is not known.
  for (std::size_t i = 0; i + 1 < f.Entries.size(); ++i) {
    SurveyedEntry& e = *f.Entries[i];
    const SurveyedEntry& behind = *f.Entries[i + 1];
    if (!by_next[i] || !e.Result || e.Result->State != Status::Measured || !behind.Result || pictured[i + 1]) continue;
    Unresolved(e, method, e.Result->Evidence + "; but no picture of the next entry is seen from there");
    AddCandidate(e, e.Result->Fields, 0.3, "the end chosen by where a next stream seemed to begin");
    TakeBestCandidate(e);
  }
  // A stream found by its picture behind one that could not be measured may as well be a
  // later picture's of the same size, the unmeasured one's bytes lying elsewhere: the chain
  // from it holds only where it runs on to the last picture without another break.
  std::optional<std::size_t> last_break;
  for (std::size_t i = 0; i < f.Entries.size(); ++i) {
    if (f.Entries[i]->Result && f.Entries[i]->Result->State != Status::Measured) last_break = i;
  }
  if (!first_resynced || !last_break || *first_resynced > *last_break) return;
  for (std::size_t i = *first_resynced; i < *last_break; ++i) {
    SurveyedEntry& e = *f.Entries[i];
    if (!e.Result || e.Result->State != Status::Measured) continue;
    Unresolved(e, method,
               e.Result->Evidence +
                   "; but the chain was searched for behind a picture that could not be measured and breaks again behind this "
                   "one, so this stream may be a later picture's");
    AddCandidate(e, e.Result->Fields, 0.5, "the stream found behind a break of the chain");
    TakeBestCandidate(e);
  }
}

// ---- "データモード": streams anywhere in a file, in catalogue order ---------------------------

// Where a data-mode stream's colours lie: the packed palette read takes the first PaletteSize
// stored bytes, and its 256 colour words lie where the rule's head puts them once decoded.
std::uint64_t PaletteReadOf(const TCatalogNode& n) { return n.Params.Direct ? n.Params.Direct->PaletteSize : 0; }

// How clearly a place's rows look like a picture, to weigh rival places against each other:
// how often neighbours agree, counted only as far as the picture is not one flat value (a
// stream of other data, or the zeros behind one, decodes to long flat stretches that agree
// everywhere).
double RowsQuality(const PictureCheck& c) { return c.Score() * (1 - c.Commonest); }

// A place where the entry's stream can begin: it brings out its palette within the palette
// read, then rows that look like a picture; its data ends at End.
struct DataCandidate {
  std::uint64_t At = 0, End = 0;
  double Quality = 0;
};

// The places in [from, limit) where a stream of the palette record's entries can begin: the
// first PaletteSize stored bytes decode to the whole palette without reading a window place
// the stream has not written.
std::vector<std::uint64_t> PaletteReadStarts(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t limit,
                                             const TCatalogNode& n, const catalog::StreamHead& head, LzssTrace& trace) {
  std::vector<std::uint64_t> starts;
  const std::uint64_t palette_end = head.PaletteEnd;
  for (std::uint64_t p = from; p < limit; ++p) {
    trace.Probe(From(file, p, limit), palette_end);
    if (trace.Rejected() || trace.Decoded().size() < palette_end) continue;
    const auto item = trace.ItemReaching(palette_end);
    if (item && trace.Items()[*item].Stored <= PaletteReadOf(n)) starts.push_back(p);
  }
  return starts;
}

// Of `starts`, those where the entry's whole stream lies in front of `limit` and its rows
// look like a picture.
std::vector<DataCandidate> DataCandidates(const std::vector<std::uint8_t>& file, std::span<const std::uint64_t> starts,
                                          std::uint64_t limit, const TCatalogNode& n, LzssTrace& trace) {
  std::vector<DataCandidate> out;
  const std::uint32_t rows_at = n.Params.Direct->ImageSkip;
  const std::uint64_t need = rows_at + std::uint64_t{n.Pitch} * n.Height;
  for (std::uint64_t p : starts) {
    trace.Probe(From(file, p, limit), need);
    if (trace.Rejected() || trace.Decoded().size() < need) continue;
    const PictureCheck rows = CheckPicture(trace.Decoded().subspan(rows_at), n.Width, n.Height, n.Pitch);
    const auto item = trace.ItemReaching(need);
    if (!rows.Passed || !item) continue;
    out.push_back({p, p + trace.Items()[*item].Stored, RowsQuality(rows)});
  }
  return out;
}

// How much a rival place's rows must fall short of the best place's, weighed over the whole
// stretch (each other entry of it taking its best place that the order leaves it), for the best
// to be taken: a place that only orders before a rival as a hair's breadth is no measurement.
constexpr double kRivalMargin = 0.25;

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
          if (c[j][y].End <= c[k][x].At) best = std::max(best, front[j][y]);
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
          if (c[j][y].At >= c[k][x].End) best = std::max(best, back[j][y]);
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
};

// What the stated streams show of this game's streams (DataStreamsEndAtTheirData): where they
// end at their data, the text saying so; Padded where padding literals follow their data.
struct DataYardstick {
  std::string Text;
  bool Padded = false;
};

// Where `at_data` says so (the yardstick below), the stream ends at its data, by the rule, and
// the colours of its head are seen but decide nothing.
std::optional<DataStream> MeasureDataStream(SurveyedEntry& e, const std::vector<std::uint8_t>& file, std::uint64_t at,
                                            std::uint64_t limit, const std::string& how, LzssTrace& trace,
                                            const DataYardstick& at_data, const catalog::StreamHead& head) {
  const char* method = "stream search";
  const TCatalogNode& n = *e.Node;
  const std::uint32_t rows_at = n.Params.Direct->ImageSkip;
  const std::uint64_t need = rows_at + std::uint64_t{n.Pitch} * n.Height;
  const bool size_known = !IsStandIn(e, kStandInImageSize);
  if (size_known) {
    trace.Run(From(file, at, at + n.ImageSize), ~std::size_t{0});
  } else {
    trace.RunToEnd(From(file, at, limit), need);
  }
  std::optional<StreamEnd> end = EndOfData(trace, need, false);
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
                 0.2, "a stream head");
    TakeBestCandidate(e);
    return std::nullopt;
  }
  const PaletteCheck palette = CheckPalette(trace.Decoded().subspan(head.PaletteAt), n.Bits().IntelOrder());
  const PictureCheck picture = CheckPicture(trace.Decoded().subspan(rows_at), n.Width, n.Height, n.Pitch);
  Set(e, kStandInImageOffset, at);
  Set(e, kStandInPaletteOffset, at);
  Set(e, kStandInImageSize, end->Stored);
  const std::string seen = "stream at " + Hex(at) + " (" + how + "): " + end->Text() + "; colours " + palette.Text() +
                           "; rows " + picture.Text() + (at_data.Text.empty() ? "" : "; it ends at its data " + at_data.Text);
  // The palette read: its first PaletteSize stored bytes must bring out the colours.
  const std::optional<std::size_t> colours_out = trace.ItemReaching(head.PaletteEnd);
  const bool palette_read = colours_out && trace.Items()[*colours_out].Stored <= PaletteReadOf(n);
  // The stream's end is the rule's only where the stated streams show that this game's streams
  // end at their data; otherwise where padding or other bytes end it is not known.
  const bool end_by_rule = size_known || (!at_data.Text.empty() && end->Certain && end->Decoded == need);
  if (palette_read && picture.Passed && end_by_rule) {
    Measured(e, method, seen);
  } else {
    Unresolved(e, method, seen);
    AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(at)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(at)},
                     {kStandInImageSize, end->Stored}},
                 0.4, "the stream as found");
    TakeBestCandidate(e);
  }
  return DataStream{at, at + end->Stored, end->Padding != 0};
}

// One file's streams, in catalogue order. Between two streams whose places are stated, the
// stand-in ones are found one after another. Where one of them is not found, a stream found
// behind a gap could be any later entry's of the same size: only those that follow their
// stated neighbour without a gap, from the front or from the back, stay measured.
// The yardstick of the data-mode streams: the streams whose places and sizes the catalogue
// states, measured by the rule alone. Where each ends at the item that brings out its data,
// this game's streams end at their data: "as the stated streams do" and their places, else
// empty.
DataYardstick DataStreamsEndAtTheirData(const Family& f) {
  std::string text;
  bool padded = false;
  LzssTrace trace;
  for (const SurveyedEntry* s : f.Yardsticks) {
    const TCatalogNode& n = *s->Node;
    const std::vector<std::uint8_t>* file = n.ImageFile ? f.File(n.ImageFile) : nullptr;
    if (!file || !n.Params.Direct) return {};
    const std::uint64_t need = n.Params.Direct->ImageSkip + std::uint64_t{n.Pitch} * n.Height;
    // The whole stated stream: its data, then nothing but literals.
    trace.Run(From(*file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), ~std::size_t{0});
    const std::optional<std::size_t> item = trace.ItemReaching(need);
    if (!item) return {};
    const auto items = trace.Items();
    if (!std::all_of(items.begin() + static_cast<std::ptrdiff_t>(*item) + 1, items.end(),
                     [](const LzssItemEnd& i) { return i.Literal >= 0; }))
      return {};
    // A run of padding literals (as a tool pads a stream to a size) shows that this game's
    // streams may carry one; a few literals behind the data do not.
    const std::uint32_t padding = n.ImageSize - items[*item].Stored;
    padded = padded || items.size() - *item - 1 >= LzssTrace::kPaddingItems;
    text += (text.empty() ? "" : ", ") + std::string(n.ImageFile) + " " + Hex(n.ImageOffset) +
            (padding ? " with " + Hex(padding) + " bytes of literals behind its data" : "");
  }
  if (text.empty()) return {};
  return {"(as the stated streams at " + text + " do" +
              (padded ? "; runs of padding literals of one value behind a stream's data count with it" : "") + ")",
          padded};
}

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
    const std::vector<std::uint64_t> starts = PaletteReadStarts(*file, pos, limit, *f.Entries[i]->Node, f.Rule.Head, trace);
    std::vector<std::vector<DataCandidate>> places(j - i);
    for (std::size_t k = i; k < j; ++k) places[k - i] = DataCandidates(*file, starts, limit, *f.Entries[k]->Node, trace);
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
      found[k - i] = MeasureDataStream(e, *file, best.At, limit, how, trace, at_data, f.Rule.Head);
      if (!found[k - i]) {
        all = false;
        continue;
      }
      // The best order of the stretch leaves this entry without a place: its places would
      // push out the others' better ones, and its own stream may be damaged.
      constexpr double kSame = 1e-9;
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
        std::uint64_t earliest = best.End;
        for (std::size_t x : ranked) earliest = std::min(earliest, mine[x].End);
        if (in_best_order) from = earliest;
        continue;
      }
      from = found[k - i]->End;
    }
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
          AddCandidate(e, e.Result->Fields, 0.5, "the stream found after a gap");
          TakeBestCandidate(e);
        }
      }
      // The last entry of the stretch owns a stream that it decodes to an end right in front of
      // the stated stream behind (too few bytes lie between for another).
      constexpr std::uint64_t kNoRoom = 64;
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

// ---- Grouping ---------------------------------------------------------------------------------

// How the entries of each placement rule are measured together.
enum class Grouping : std::uint8_t {
  ByFile,      // one family per file: the pictures the rule chains through it, stated ones too
  EachAlone,   // one family per entry with stand-ins; the stated ones are only its yardsticks
  AllTogether  // one family of every entry of the rule, over their picture and palette files
};

struct RuleFamily {
  catalog::PlaceRule Rule;
  const char* Name;
  void (*Run)(Family&);
  Grouping By;
  bool StatedYardsticks;  // the rule's stated entries are each family's yardsticks
};

constexpr RuleFamily kRuleFamilies[] = {
    {catalog::PlaceRule::BackToBack, "run-length pictures back to back", RunLengthChain, Grouping::ByFile, false},
    {catalog::PlaceRule::PaletteBehind, "a picture with its palette behind", LoadScreen, Grouping::EachAlone, true},
    {catalog::PlaceRule::ChainRounded, "pictures chained by the rounding", ChainedPictures, Grouping::ByFile, false},
    {catalog::PlaceRule::OneStream, "streams of palette and pixels", DataStreams, Grouping::ByFile, true},
    {catalog::PlaceRule::CellsAndMap, "cells and maps", SurveyOpening, Grouping::AllTogether, false},
};

const RuleFamily* FamilyOfRule(catalog::PlaceRule rule) {
  for (const RuleFamily& f : kRuleFamilies) {
    if (f.Rule == rule) return &f;
  }
  return nullptr;
}

void AddFileName(Family& f, const char* name) {
  if (name && std::find(f.FileNames.begin(), f.FileNames.end(), name) == f.FileNames.end()) f.FileNames.push_back(name);
}

}  // namespace

std::vector<Family> Families(std::vector<SurveyedEntry>& all) {
  std::vector<Family> out;
  std::vector<Family> together;  // AllTogether families, behind the others
  // Families keyed by rule, file and (EachAlone) entry, in the order first met.
  std::map<std::tuple<const RuleFamily*, std::string, int>, std::size_t> by_key;
  std::map<const RuleFamily*, std::vector<SurveyedEntry*>> stated;  // the yardsticks of each rule
  for (SurveyedEntry& e : all) {
    const catalog::PlacementRule& placement = PlacementRuleOf(e.Index);
    const RuleFamily* rule = FamilyOfRule(placement.Rule);
    if (!rule) continue;
    const TCatalogNode& n = *e.Node;
    if (!e.Result && rule->StatedYardsticks) stated[rule].push_back(&e);
    if (rule->By == Grouping::AllTogether) {
      auto it = std::find_if(together.begin(), together.end(), [&](const Family& f) { return f.Run == rule->Run; });
      if (it == together.end()) {
        together.emplace_back();
        it = std::prev(together.end());
        it->Name = rule->Name;
        it->Run = rule->Run;
        it->Rule = placement;
      }
      it->Entries.push_back(&e);
      AddFileName(*it, n.ImageFile);
      AddFileName(*it, n.PaletteFile);
      continue;
    }
    if (rule->By == Grouping::EachAlone && !e.Result) continue;
    const std::string image = n.ImageFile ? n.ImageFile : "";
    const int alone = rule->By == Grouping::EachAlone ? e.Index : 0;
    auto [it, added] = by_key.emplace(std::tuple{rule, image, alone}, out.size());
    if (added) {
      Family f;
      f.Name = std::string(rule->Name) + " " + image + (alone ? " " + std::to_string(alone) : "");
      f.FileNames = {image};
      f.Run = rule->Run;
      f.Rule = placement;
      out.push_back(std::move(f));
    }
    out[it->second].Entries.push_back(&e);
  }
  // Families measured with the stated entries of their rule beside them, their yardsticks.
  for (auto& [key, at] : by_key) {
    const auto yardsticks = stated.find(std::get<0>(key));
    if (yardsticks == stated.end()) continue;
    Family& f = out[at];
    for (SurveyedEntry* s : yardsticks->second) {
      f.Yardsticks.push_back(s);
      AddFileName(f, s->Node->ImageFile);
    }
  }
  for (Family& f : together) out.push_back(std::move(f));
  // A family without stand-ins has nothing to measure.
  std::erase_if(out, [](const Family& f) {
    return std::none_of(f.Entries.begin(), f.Entries.end(), [](const SurveyedEntry* e) { return e->Result != nullptr; });
  });
  return out;
}

}  // namespace mirotel::survey
