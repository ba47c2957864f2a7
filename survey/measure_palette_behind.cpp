// SPDX-License-Identifier: GPL-3.0-or-later
// A picture's stream at a place the catalogue states, its palette behind it where the rounding
// of the stream's stored length puts it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/reads.h"
#include "survey/measurers.h"

namespace mirotel::survey {
namespace {

// Where the stated entries show that this game's streams end at their data, the stream's end
// and the palette's place follow from the rule alone, and the picture and palette checks only
// tell whether the bytes there are what the entry shows. Otherwise the colours are looked at:
//
// Palettes looked for further on, each offered with the stored size that would put it there,
// at most this many: past a few, places that only happen to look like colours crowd out the
// stream's own end.
constexpr std::size_t kPalettesOffered = 8;
// A picture measured by the rule (its end and its palette's place pinned by it) need only show
// that its bytes are a picture's, not damaged or cleared: it is no picture where one value
// covers at least this share of it,
constexpr double kMostFlat = 0.98;
// and it is one where its rows agree at least this share as often as the stated pictures' do:
// a cleared or overwritten stream decodes to a flat stretch or to noise.
constexpr double kOfStatedAgreement = 0.25;
//
// Scores of the candidates an unresolved entry offers, best first:
// the stream's end by its decoded length, where its picture looks like one;
constexpr double kScoreEndPictured = 0.5;
// a palette further on: colours that look like a palette, with nothing but their place to say
// the stream ends there;
constexpr double kScoreFurtherPalette = 0.3;
// the stream's end by its decoded length, where its picture does not look like one.
constexpr double kScoreEndNoPicture = 0.1;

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
struct LoadYardstick {
  std::string Text;        // empty: no stated entry shows that the streams end at their data
  double LeastScore = 0;   // the least of the stated pictures' row agreement (PictureCheck::Score)
};
LoadYardstick StreamsEndAtTheirData(const Family& f) {
  std::string text;
  double least = 2;
  LzssTrace trace;
  for (const SurveyedEntry* s : f.Yardsticks) {
    const TCatalogNode& n = *s->Node;
    const std::vector<std::uint8_t>* file = n.ImageFile ? f.File(n.ImageFile) : nullptr;
    if (!file) return {};
    const std::optional<std::uint32_t> end = DataEndOf(*file, n, trace);
    if (!end || *end != n.ImageSize || catalog::ChainNext(n.ImageOffset, *end) != n.PaletteOffset) return {};
    const std::uint32_t skip = n.Params.Direct ? n.Params.Direct->ImageSkip : 0;
    least = std::min(least, CheckPicture(trace.Decoded().subspan(skip, std::size_t{n.Width} * n.Height), n.Width, n.Height).Score());
    text += (text.empty() ? "" : ", ") + std::string(n.ImageFile) + " (" + Hex(*end) + ")";
  }
  if (text.empty()) return {};
  return {"as the stated streams end at their data and their palettes lie where the rule puts them: " + text, least};
}

// Whether a picture measured by the rule shows what the stated ones do: not one flat value,
// and rows that agree at least kOfStatedAgreement as often as the stated pictures' do (this
// game's own pictures say how smooth a picture of it is; photographs and dithered pictures
// agree far less often than drawn ones).
bool LikeTheStated(const PictureCheck& c, const LoadYardstick& stated) {
  return c.Values >= 2 && c.Commonest < kMostFlat && c.Score() >= kOfStatedAgreement * stated.LeastScore;
}

}  // namespace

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
  if (const LoadYardstick stated = StreamsEndAtTheirData(f); !stated.Text.empty()) {
    const std::string& yardstick = stated.Text;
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
    if (LikeTheStated(picture, stated) && fits) return Measured(e, by_rule, seen);
    Unresolved(e, by_rule, seen);
    AddCandidate(e, {{kStandInImageSize, *data_end}, {kStandInPaletteOffset, static_cast<std::uint32_t>(palette_at)}},
                 picture.Passed ? kScoreEndPictured : kScoreEndNoPicture, "the stream's end by its decoded length");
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
  for (std::uint64_t p = palette_at + 4; p + catalog::kPaletteBytes <= file->size() && e.Result->Candidates.size() < kPalettesOffered; p += 4) {
    if (const std::uint64_t run = RunEnd(*file, p); run >= p + catalog::kPaletteBytes) {
      p += (run - catalog::kPaletteBytes - p) / 4 * 4;  // the last place inside the run, passed over by the loop
      continue;
    }
    if (CheckPalette(From(*file, p), n.Bits().IntelOrder()).Passed) {
      AddCandidate(e, {{kStandInImageSize, static_cast<std::uint32_t>(p - 4 - start)}, {kStandInPaletteOffset, static_cast<std::uint32_t>(p)}},
                   kScoreFurtherPalette, "a palette at " + Hex(p));
    }
  }
  AddCandidate(e, {{kStandInImageSize, end->Stored}, {kStandInPaletteOffset, static_cast<std::uint32_t>(palette_at)}},
               picture.Passed ? kScoreEndPictured : kScoreEndNoPicture, "the stream's end by its decoded length");
  TakeBestCandidate(e);
}

}  // namespace mirotel::survey
