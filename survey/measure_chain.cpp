// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures chained behind one another in one file: each picture's stream begins where the
// rounding of the one in front's stored length puts it, its picture behind a skip within the
// stated range, and the file's palette lies behind the last.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/reads.h"
#include "survey/measurers.h"

namespace mirotel::survey {
namespace {

// The bytes of the filler's value that a stream's last item may hold: a run of filler may
// begin this far in front of the stream's end.
constexpr std::uint64_t kFillerInStream = 2;
// Decoded bytes that a stream's start must yield without reading a window place it has not
// written: from inside a stream or from other bytes such a read comes within a few items.
constexpr std::size_t kStreamProbe = 256;
// Rows behind a stream's end that are looked at to tell whether the picture goes on there.
constexpr std::uint64_t kRowsBehind = 4;
// The skips of the pictures whose values are stated are multiples of this. How the others are
// aligned within the stated range the catalogue leaves open, so among ends that the rows cannot
// tell apart a skip of this step only orders the candidates offered: it chooses none.
constexpr std::uint64_t kStatedSkipStep = 8;
// The last picture's ends where its last row could as well go on to the next end are offered
// up to this many at a time: a longer such row of ends is rows that agree anywhere, no
// picture's edge.
constexpr std::size_t kOffered = 4;
// At most this many ends left that the rows cannot tell apart still show the entry's picture
// (the next stream is looked for behind them); more show only rows that agree anywhere, as a
// stream read from a wrong start can decode to.
constexpr std::size_t kFewEnds = 4;

// Two ends whose skips differ by less than a row put the same bytes into rows of two phases:
// the picture at one is the picture at the other shifted along its rows, its first columns
// taken from the row in front (or its last from the row behind). At the column where the
// wrong phase wraps the true rows, the picture's horizontal edges step by one row: the
// changes down the columns in front of that column come one row later than the changes
// behind it. Those columns are compared with this many times as many behind them.
constexpr std::uint64_t kSeamReach = 2;
// Evidence of a phase: the products of the changes on both sides, summed over the rows, at
// the lag that wins must be at least this (a few columns that change together a few times)...
constexpr std::uint64_t kSeamLeast = 16;
// ...and at least this many times those at the other lag (the yardsticks' true phases beat
// their shifted ones by hundreds, while edges of a true picture that happen to slant meet
// the other lag now and then).
constexpr std::uint64_t kSeamDominance = 8;
// The shifts the yardstick is tried at, each way: up to one reference's length, the most
// that one item adds to a stream.
constexpr std::uint64_t kSeamShifts = 18;

// Scores of the candidates an unresolved entry offers, best first:
// an end the rows leave whose skip is a multiple of kStatedSkipStep, as the stated ones are;
constexpr double kScoreEndOnStep = 0.6;
// an end the rows leave at another skip;
constexpr double kScoreEnd = 0.5;
// the stream's end as found, where its picture looks like one, but the chain does not close;
constexpr double kScoreFoundPictured = 0.5;
// a stream found behind a break of the chain, which may be a later picture's;
constexpr double kScoreBehindBreak = 0.5;
// an end where the rows frame the last picture, where no end is chosen;
constexpr double kScoreFramed = 0.4;
// an end chosen by where a next stream seemed to begin, whose picture is not seen there;
constexpr double kScoreEndByFalseNext = 0.3;
// the stream's end as found, where its picture does not look like one.
constexpr double kScoreFoundNoPicture = 0.1;

constexpr std::uint64_t RoundUp4(std::uint64_t v) { return (v + 3) / 4 * 4; }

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

// Of item ends that could end a stream with the `area` bytes of its picture right in front,
// those whose skip is a multiple of kStatedSkipStep, as every stated skip is.
std::vector<std::size_t> AlignedSkips(const LzssTrace& trace, std::span<const std::size_t> ends, std::uint64_t area) {
  std::vector<std::size_t> aligned;
  for (std::size_t k : ends) {
    if ((trace.Items()[k].Decoded - area) % kStatedSkipStep == 0) aligned.push_back(k);
  }
  return aligned;
}

// Which of two skips puts a picture's rows in their true phase, where one can be told.
enum class Phase : std::uint8_t { Neither, Earlier, Later };

// Which of two skips at most a third of a row apart (`earlier` < `later`) puts the rows of a
// `width` x `height` picture in their true phase, by the seam that the other phase shows
// (kSeamReach): the bytes are arranged in rows from `earlier`; in front of column
// `later - earlier` lie the bytes of the row in front when `later` is the true skip, and
// behind it those of the same row. Reads only the `width` x `height` bytes from `earlier`.
Phase SeamPhase(std::span<const std::uint8_t> decoded, std::uint64_t earlier, std::uint64_t later, std::uint64_t width,
                std::uint64_t height) {
  const std::uint64_t shift = later - earlier;
  if (later <= earlier || height < 3 || shift * (kSeamReach + 1) > width || earlier + width * height > decoded.size())
    return Phase::Neither;
  // Changes down the columns in front of the seam and behind it, per row.
  std::vector<std::uint64_t> front(height, 0), behind(height, 0);
  for (std::uint64_t r = 1; r < height; ++r) {
    const std::uint64_t row = earlier + r * width;
    for (std::uint64_t c = 0; c < shift * (kSeamReach + 1); ++c) {
      const bool change = decoded[row + c] != decoded[row + c - width];
      (c < shift ? front : behind)[r] += change ? 1 : 0;
    }
  }
  std::uint64_t aligned = 0, stepped = 0;
  for (std::uint64_t r = 1; r < height; ++r) {
    aligned += front[r] * behind[r];
    if (r + 1 < height) stepped += front[r + 1] * behind[r];
  }
  if (aligned >= kSeamLeast && aligned >= kSeamDominance * stepped) return Phase::Earlier;
  if (stepped >= kSeamLeast && stepped >= kSeamDominance * aligned) return Phase::Later;
  return Phase::Neither;
}

// Of item ends that the rows leave (`left`, in stream order, each ending a picture of `area`
// bytes), the one whose phase SeamPhase finds against every other; none where that holds for
// none.
std::optional<std::size_t> EndBySeam(const LzssTrace& trace, std::span<const std::size_t> left, std::uint64_t area,
                                     std::uint64_t width) {
  const auto items = trace.Items();
  const std::uint64_t height = area / width;
  std::optional<std::size_t> found;
  for (std::size_t a = 0; a < left.size(); ++a) {
    bool wins = true;
    for (std::size_t b = 0; b < left.size() && wins; ++b) {
      if (a == b) continue;
      const std::size_t lo = std::min(a, b), hi = std::max(a, b);
      const Phase phase = SeamPhase(trace.Decoded(), items[left[lo]].Decoded - area, items[left[hi]].Decoded - area, width, height);
      wins = phase == (a < b ? Phase::Earlier : Phase::Later);
    }
    if (wins) {
      if (found) return std::nullopt;
      found = left[a];
    }
  }
  return found;
}

struct StreamEndChoice {
  std::optional<std::size_t> Item;  // the item that ends the stream, where one is chosen
  std::vector<std::size_t> Left;    // otherwise the ends the rows leave
  std::string Why;
  // Ends where the picture's rows alone would frame it (its first and last rows whole, its
  // first row breaking with the bytes in front), whatever lies behind: LastStreamEnd's.
  std::vector<std::size_t> Framed;
};

// Of item ends (in stream order) that could each end a stream with the `area` bytes of its
// picture right in front, those that the picture's rows do not contradict: the bytes that a
// later end adds behind the earliest must go on the picture's last row (agree with the row
// above), and the bytes that an earlier end puts in front of the latest one's picture must
// go on its first row (agree with the row below: they lie in front of the picture and are
// not its rows, which the picture at the true skip does not claim). Where more than one is
// left, the one whose rows the others' shift along the rows (EndBySeam) is taken where the
// seam is trusted on this game (`seam_fails` empty, else why not); otherwise they are offered,
// and a skip that is a multiple of kStatedSkipStep only orders them.
StreamEndChoice ChooseStreamEnd(const LzssTrace& trace, const RowAgreement& rows, std::span<const std::size_t> ends,
                                std::uint64_t area, const std::string& seam_fails) {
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
  const auto left = std::to_string(choice.Left.size());
  if (seam_fails.empty()) {
    if (const std::optional<std::size_t> k = EndBySeam(trace, choice.Left, area, rows.Width())) {
      choice.Item = k;
      choice.Why = "of " + left + " of " + n + " item ends that leave the picture's rows whole, the one at whose skip its "
                   "horizontal edges run straight where at the others' they step by one row (rows shifted along themselves, "
                   "as the stated pictures shifted show)";
      return choice;
    }
  }
  const std::vector<std::size_t> aligned = AlignedSkips(trace, choice.Left, area);
  choice.Why = left + " of " + n + " item ends leave the picture's rows whole, and " + std::to_string(aligned.size()) +
               " of them give a skip that is a multiple of " + std::to_string(kStatedSkipStep) +
               " (how skips are aligned within their range is each game's own, so that tells none of them apart); " +
               (seam_fails.empty() ? std::string("their rows' phase tells none of them from the others")
                                   : "their rows' phase is not weighed: " + seam_fails);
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
  // Ends where the picture could begin and end by its rows alone: its first and last rows
  // whole, its first row breaking with the bytes in front and not going on from the end in
  // front (whatever lies behind).
  std::vector<std::size_t> framed;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::uint64_t d = items[ends[i]].Decoded, skip = d - area;
    if (rows.Share(d - width, d) < kSearchAgreement) continue;
    if (rows.Share(skip + width, skip + 2 * width) < kSearchAgreement) continue;
    if (rows.Share(skip, skip + width) >= kPictureAgreement) continue;  // the first row goes on the bytes in front
    const bool first_goes_on = FirstRowGoesOn(trace, rows, ends, i, area);
    if (!first_goes_on) framed.push_back(ends[i]);
    fits[i] = rows.Share(d, d + kRowsBehind * width) < kPictureAgreement;
    if (fits[i] && !first_goes_on && !LastRowGoesOn(trace, rows, ends, i)) by_rows.push_back(ends[i]);
    if (!first_goes_on && ClosedBehind(file, o, o + items[ends[i]].Stored, catalog::ChainNext(o, items[ends[i]].Stored), palette, probe))
      behind_closed.push_back(ends[i]);
  }
  // Where the first row begins at one end but the last row goes on from it to the next,
  // whose first row could begin at the one in front, and so on up to an end where the last
  // row stops: each of those ends could be the stream's.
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
  choice.Framed = framed;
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
    // One end in front of filler or a stream of its own, where every other end that the rows
    // would frame lies in front of it with the bytes decoded between going on as the picture's
    // last row: the stream cannot run on into what lies behind, and the picture is not seen
    // ending anywhere else, so the rows decoded behind (filler decodes to flat rows) tell
    // nothing against it.
    if (closed.size() == 1 && std::all_of(framed.begin(), framed.end(), [&](std::size_t k) {
          return k == closed.front() ||
                 (k < closed.front() && rows.Disagreeing(items[k].Decoded, items[closed.front()].Decoded) == 0);
        })) {
      choice.Item = closed.front();
      choice.Why = "of " + std::to_string(ends.size()) + " item ends in the range of skips, the one where the picture's first and last "
                   "rows are whole and its rows break in front, with filler or a stream of its own behind, and every other end the "
                   "rows would frame in front of it, its last row going on to it";
      return choice;
    }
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

// The seam's yardstick: the chains' pictures whose offset, size and skip the catalogue states
// (in either file: the family's yardsticks), each tried against itself shifted along its rows
// by 1 to kSeamShifts bytes either way. SeamPhase must never take a shifted one, and must tell
// at least one shift from the true phase, or the pictures of this game do not show their
// phase so (flat edges, no horizontal edges): empty where it holds, otherwise why not.
std::string SeamYardstickFails(const Family& f, LzssTrace& trace) {
  bool told = false, any = false;
  for (const SurveyedEntry* s : f.Yardsticks) {
    if (s->Result || !s->Node->Params.Direct) continue;
    const TCatalogNode& n = *s->Node;
    const std::vector<std::uint8_t>* file = f.File(n.ImageFile ? n.ImageFile : "");
    if (!file) return "the stated picture's file: " + MissingFile(n.ImageFile ? n.ImageFile : "");
    const std::uint64_t skip = n.Params.Direct->ImageSkip;
    trace.Run(From(*file, n.ImageOffset, std::uint64_t{n.ImageOffset} + n.ImageSize), ~std::size_t{0});
    any = true;
    for (std::uint64_t shift = 1; shift <= kSeamShifts && shift <= skip; ++shift) {
      const Phase in_front = SeamPhase(trace.Decoded(), skip - shift, skip, n.Width, n.Height);
      const Phase behind = SeamPhase(trace.Decoded(), skip, skip + shift, n.Width, n.Height);
      if (in_front == Phase::Earlier || behind == Phase::Later)
        return "the stated picture from " + Hex(n.ImageOffset) + " would be taken shifted by " + std::to_string(shift) + " bytes";
      told = told || in_front == Phase::Later || behind == Phase::Earlier;
    }
  }
  if (!any) return "no picture of the chain is stated whole";
  return told ? std::string{} : "no stated picture's rows are told from themselves shifted";
}

}  // namespace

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
  // Whether the rows' phase tells ends apart on this game's pictures: empty where it does.
  LzssTrace seam_yardstick;
  const std::string seam = SeamYardstickFails(f, seam_yardstick);
  // Where the entry's stream begins, where known.
  std::uint64_t at = 0;
  bool at_known = false;
  bool resynced = false;
  std::optional<std::size_t> first_resynced;  // the first entry found by search behind a break
  // Entries whose end was chosen by where the next stream was found, and entries whose picture
  // was seen from where their stream was taken to begin (measured, or ends offered).
  std::vector<char> by_next(f.Entries.size(), 0), pictured(f.Entries.size(), 0);
  // Entries whose next stream was found at the only place behind its stream's ends in the range
  // of skips where a stream of the next picture begins.
  std::vector<char> next_alone(f.Entries.size(), 0);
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
    bool seen_framed = false;  // no end chosen, but the picture seen at a few ends
    std::vector<std::size_t> framed_ends;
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
        if (!trace.PaddingEnd(k + 1, true)) continue;
        const std::optional<StreamEnd> padded = EndAt(trace, k, true);
        // Bytes of one value that run on from the last picture's data up to its palette are
        // the file's, no padding of the stream's: its end is weighed by its rows
        // (LastStreamEnd), as where other bytes lie behind it.
        if (!next && padded && catalog::ChainNext(o, padded->Stored) > palette) break;
        end = padded;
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
          if (!ends.empty()) choice = ChooseStreamEnd(trace, rows, ends, area, seam);
        } else {
          // The last picture: nothing by rule follows it (LastStreamEnd).
          where = "the last of the chain, ending in front of the palette at " + Hex(palette);
          choice = LastStreamEnd(*file, o, palette, trace, rows, area, within, skips, probe);
        }
        // The picture is seen from here where a few ends frame it, though no end is chosen
        // (many show only rows that agree anywhere, as LastStreamEnd's ends left do).
        seen_framed = choice && !choice->Framed.empty() && choice->Framed.size() <= kFewEnds &&
                      std::all_of(choice->Framed.begin(), choice->Framed.end(), [&](std::size_t k) {
                        return CheckPicture(trace.Decoded().subspan(items[k].Decoded - area, area), n.Width, n.Height).Passed;
                      });
        if (seen_framed) framed_ends = choice->Framed;
        if (choice && choice->Item) {
          end = EndAt(trace, *choice->Item, true);
          // Behind the last picture, bytes of one value that run on up to the palette are the
          // file's: the stream ends at its data.
          if (end && !next && catalog::ChainNext(o, end->Stored) > palette) {
            end->Stored = end->DataEnd;
            end->Padding = 0;
            end->Certain = true;
          }
          how = where + "; " + choice->Why;
          by_next[i] = n_at.has_value();
          if (n_at) {
            // The places where this stream's ends in the range of skips could put the next one
            // reach up to `furthest`: is the next picture's stream seen beginning at none of them
            // but the one found?
            std::uint64_t furthest = *n_at;
            for (const LzssItemEnd& item : items) {
              if (item.Decoded > skips.High + area || item.Stored > within) break;
              furthest = std::max<std::uint64_t>(furthest, catalog::ChainNext(o, item.Stored));
            }
            next_alone[i] = true;
            for (std::uint64_t p = *n_at + 4; p <= furthest && next_alone[i]; p += 4)
              next_alone[i] = !StartsChainPicture(*file, p, palette, *next, skips, probe);
          }
        } else if (choice && !choice->Left.empty()) {
          const std::vector<std::size_t> aligned = AlignedSkips(trace, choice->Left, area);
          for (std::size_t k : choice->Left) {
            const bool on_step = std::find(aligned.begin(), aligned.end(), k) != aligned.end();
            AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(o)}, {kStandInImageSize, items[k].Stored},
                             {kStandInImageSkip, static_cast<std::uint32_t>(items[k].Decoded - area)}},
                         on_step ? kScoreEndOnStep : kScoreEnd, n_at ? "an item end that rounds to " + Hex(*n_at) : "an item end in front of the palette");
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
      if (seen_framed) {
        // The ends where the rows frame the picture, offered to be told apart by eye.
        pictured[i] = true;
        const auto items = trace.Items();
        for (std::size_t k : framed_ends) {
          AddCandidate(e, {{kStandInImageOffset, static_cast<std::uint32_t>(o)}, {kStandInImageSize, items[k].Stored},
                           {kStandInImageSkip, static_cast<std::uint32_t>(items[k].Decoded - area)}},
                       kScoreFramed, "an item end where the picture's rows frame it");
        }
        TakeBestCandidate(e);
      }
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
                   picture.Passed ? kScoreFoundPictured : kScoreFoundNoPicture, "the stream's end as found");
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
    // Bytes in front of the true next stream that decode like its start reach into it, and the
    // true start then begins a stream of the next picture too, a few bytes behind: where none
    // does, the place found is the next stream's, though its picture's end is not told.
    if (next_alone[i]) {
      e.Result->Evidence += "; the next picture's end is not told from there, but at no other place that this stream's ends could "
                            "put the next one does a stream of it begin";
      continue;
    }
    Unresolved(e, method, e.Result->Evidence + "; but no picture of the next entry is seen from there");
    AddCandidate(e, e.Result->Fields, kScoreEndByFalseNext, "the end chosen by where a next stream seemed to begin");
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
    AddCandidate(e, e.Result->Fields, kScoreBehindBreak, "the stream found behind a break of the chain");
    TakeBestCandidate(e);
  }
}

}  // namespace mirotel::survey
