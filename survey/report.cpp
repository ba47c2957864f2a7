// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/report.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "codec/cells.h"
#include "codec/lzss.h"
#include "codec/run_length.h"
#include "output/bitmap.h"
#include "output/gallery.h"
#include "output/png.h"
#include "output/out_folder.h"
#include "text/format.h"
#include "text/text.h"
#include "survey/choices.h"

namespace mirotel::survey {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// The offset is tested first, so the subtraction behind it cannot wrap. In a file of 100 bytes,
// offset 90 with size 10 passes and size 11 does not; offset 100 with size 0 gives an empty span.
// The span points into the map's own bytes, so it holds only while `files` is left unchanged.
std::optional<std::span<const std::uint8_t>> Range(const Files& files, const char* name, std::uint64_t offset,
                                                   std::uint64_t size) {
  if (!name) return std::nullopt;
  auto it = files.find(name);
  if (it == files.end() || offset > it->second.size() || size > it->second.size() - offset) return std::nullopt;
  return std::span<const std::uint8_t>(it->second.data() + offset, static_cast<std::size_t>(size));
}

// The first field of that name wins. The fields are passed as a list, so a candidate's values can
// be tried without changing the entry; a field missing from the list keeps the node's value.
std::uint32_t FieldOr(const std::vector<Field>& fields, StandInField name, std::uint32_t otherwise) {
  for (const Field& f : fields) {
    if (f.Name == name) return f.Value;
  }
  return otherwise;
}

// A picture's block with its colour table from 256 colour words.
std::optional<host::Picture> Blank(const TCatalogNode& n, std::span<const std::uint8_t> palette, bool intel_order) {
  const std::optional<host::BlockLayout> layout = host::LayoutFor(n);
  if (!layout) return std::nullopt;
  host::Picture picture;
  picture.Layout = *layout;
  // The zero fill matters: the colour loop writes three of each entry's four bytes, and the
  // callers write pixels only, so the fourth bytes and any row padding keep this zero.
  picture.Block.assign(layout->Size, 0);
  host::WriteInfoHeader(std::span<std::uint8_t, host::kInfoHeaderSize>(picture.Block.data(), host::kInfoHeaderSize), *layout);
  // Reads two bytes per colour, the last at offset 510, so `palette` must hold at least 512 bytes;
  // nothing here checks that. Entries are four bytes apart and stored blue, green, red.
  for (std::size_t i = 0; i < 256; ++i) {
    const host::Bgr c = host::ExpandColour(host::ColourWord(palette.data() + 2 * i, intel_order));
    std::uint8_t* entry = picture.Block.data() + host::kInfoHeaderSize + 4 * i;
    entry[0] = c.Blue, entry[1] = c.Green, entry[2] = c.Red;
  }
  return picture;
}

// The cells of a picture of 8x8 cells laid out by its map, both as stored (the opening's kind).
std::optional<host::Picture> RenderCells(const TCatalogNode& n, const std::vector<Field>& fields, const Files& files) {
  const NodeFlags bits = n.Bits();
  const TTiledParams& t = *n.Params.Tiled;
  // Any other cell mode, and a packed map or palette, gives no picture instead of a wrong one. The
  // caller has already made sure that the tiled parameters are there, which the line above relies
  // on.
  if (bits.CellMode() != 1 || bits.MapPacked() || bits.PalettePacked()) return std::nullopt;
  const auto stored = Range(files, n.ImageFile, FieldOr(fields, kStandInImageOffset, n.ImageOffset),
                            FieldOr(fields, kStandInImageSize, n.ImageSize));
  // Only the map's offset can come from the fields; its size is the node's. The palette's place
  // and the image's skip are likewise the node's alone here, while Render also takes those two
  // from the fields for direct pictures.
  const auto map = Range(files, t.MapFile, FieldOr(fields, kStandInMapOffset, t.MapOffset), t.MapSize);
  const auto palette = Range(files, n.PaletteFile, n.PaletteOffset, catalog::kPaletteBytes);
  if (!stored || !map || !palette) return std::nullopt;
  Bytes cells(std::size_t{n.Width} * n.Height);
  codec::LzssExpand(cells, *stored, static_cast<std::int32_t>(t.ImageSkip));
  std::optional<host::Picture> picture = Blank(n, *palette, bits.IntelOrder());
  if (!picture) return std::nullopt;
  // The cells are composed straight into the block behind the header and colours, in the block's
  // own row order, so no row-reversing copy follows as it does in Render.
  codec::ComposeCells(std::span(picture->Block).subspan(picture->Layout.PixelOffset), *map, cells,
                      {bits.PixelFormat(), bits.CellMode(), n.Width, n.Height});
  return picture;
}

// The picture an entry shows with the given values in place of its stand-ins; nullopt where
// the bytes are not there.
std::optional<host::Picture> Render(const TCatalogNode& n, const std::vector<Field>& fields, const Files& files) {
  const NodeFlags bits = n.Bits();
  // The block built by Blank has a 256-colour table and one byte per pixel, so other pixel formats
  // stop here.
  if (bits.PixelFormat() != kPixelFormat8Bit256) return std::nullopt;
  if (catalog::KindOf(n) == catalog::EntryKind::Tiled) return n.Params.Tiled ? RenderCells(n, fields, files) : std::nullopt;
  if (!n.Params.Direct) return std::nullopt;
  const TDirectParams& d = *n.Params.Direct;
  const std::uint32_t image_offset = FieldOr(fields, kStandInImageOffset, n.ImageOffset);
  const std::uint32_t image_size = FieldOr(fields, kStandInImageSize, n.ImageSize);
  const std::uint32_t palette_offset = FieldOr(fields, kStandInPaletteOffset, n.PaletteOffset);
  const std::uint32_t skip = FieldOr(fields, kStandInImageSkip, d.ImageSkip);
  const auto stored = Range(files, n.ImageFile, image_offset, image_size);
  if (!stored) return std::nullopt;
  const std::size_t width = n.Width, height = n.Height;
  // The distance between stored rows, which may be more than the width shown. With width 320 and
  // pitch 512, row 2 is read from byte 1024 and only its first 320 bytes reach the picture.
  const std::size_t pitch = catalog::KindOf(n) == catalog::EntryKind::Pitched ? n.Pitch : width;
  // The 4096 bytes past the last row are room for the run-length expander, which is handed the
  // whole buffer; the LZSS one is held to the rows themselves.
  Bytes rows(pitch * height + 4096);
  if (bits.RunLength()) {
    codec::RunLengthExpand(rows, *stored, n.Width);
  } else {
    codec::LzssExpand(std::span(rows).first(pitch * height), *stored, static_cast<std::int32_t>(skip));
  }
  Bytes palette(catalog::kPaletteBytes);
  // A packed palette is bounded by its stored size and expanded into the full table; a plain one
  // must have all its bytes in the file. In both cases the offset may be a candidate's, so a bad
  // guess ends in nullopt.
  if (bits.PalettePacked()) {
    const auto packed = Range(files, n.PaletteFile, palette_offset, d.PaletteSize);
    if (!packed) return std::nullopt;
    codec::LzssExpand(palette, *packed, static_cast<std::int32_t>(d.PaletteSkip));
  } else {
    const auto plain = Range(files, n.PaletteFile, palette_offset, catalog::kPaletteBytes);
    if (!plain) return std::nullopt;
    std::copy(plain->begin(), plain->end(), palette.begin());
  }
  std::optional<host::Picture> picture = Blank(n, palette, bits.IntelOrder());
  if (!picture) return std::nullopt;
  // The block holds its rows bottom up: with height 200, decoded row 0 goes to block row 199 and
  // row 199 to block row 0. The target steps by the stride, which may exceed the width.
  for (std::size_t y = 0; y < height; ++y) {
    std::copy_n(rows.data() + y * pitch, width,
                picture->Block.data() + picture->Layout.PixelOffset + (height - 1 - y) * static_cast<std::size_t>(picture->Layout.Stride));
  }
  return picture;
}

std::string FieldsText(const std::vector<Field>& fields) {
  std::string t;
  for (const Field& f : fields) t += (t.empty() ? "" : ", ") + std::string(StandInFieldName(f.Name)) + " " + text::Hex(f.Value);
  return t;
}

constexpr char kStyle[] = R"(body { font-family: sans-serif; margin: 1em; background: #f4f4f4; }
section { margin-bottom: 2em; }
figure.item { display: inline-block; vertical-align: top; margin: 0.5em; padding: 0.5em; background: #fff;
  border: 1px solid #ccc; max-width: 100%; }
figure.item.unresolved { border-color: #c00; }
figure.item .pictures { display: flex; gap: 0.5em; flex-wrap: wrap; }
figure.item img { image-rendering: pixelated; display: block; }
.caption { font-weight: bold; }
.mark { font-size: 0.8em; padding: 0 0.3em; border-radius: 0.2em; background: #ddd; }
.unresolved .mark { background: #fcc; }
.error, .evidence, .fields, .why { font-size: 0.8em; max-width: 60em; }
figure.item.chosen { border-color: #06c; }
.chosen .mark { background: #cde; }
.candidate { border: 2px solid transparent; padding: 0.2em; width: min-content; min-width: 12em; }
.candidate.chosen { border-color: #06c; }
.candidate .number { font-size: 1.6em; font-weight: bold; }
.choose, .hint { font-family: monospace; font-size: 0.9em; }
.hint { margin: 0.3em 0; }
.error { color: #900; }
)";

// How every report page begins: what tells it from a page of someone else's.
constexpr std::string_view kReportHead =
    "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>mirotel survey</title>\n<style>";

}  // namespace

bool IsReportFile(const host::OutputFolder& folder, const std::string& name) {
  if (!folder.HasFile(name)) return false;
  if (name == "index.html") {
    // Only as many bytes as the fixed head has are asked for, and a shorter file compares unequal.
    // Changing kReportHead therefore makes pages written with the old head count as foreign files.
    const std::optional<std::vector<std::uint8_t>> start = folder.ReadFile(name, kReportHead.size());
    return start && std::string_view(reinterpret_cast<const char*>(start->data()), start->size()) == kReportHead;
  }
  // Three digits, "-" and more digits where the entry has several pictures, ".png".
  const auto digits = [&](std::size_t from, std::size_t to) {
    // An empty stretch is no number; this is what turns down "012-.png".
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  // Only the pictures of entries the survey measures: another number is not of a report's.
  if (name.size() < 7 || !name.ends_with(".png") || !digits(0, 3) || !FindStandIn(std::stoi(name.substr(0, 3)))) {
    return false;
  }
  // The name has at least seven characters here, so name[3] exists. "012.png" gives end 3 and
  // passes at once; "012-3.png" gives end 5 and has its digit at 4 checked; "0123.png" fails for
  // want of the dash. The number behind the dash is not compared with the entry's candidates.
  const std::size_t end = name.size() - 4;
  return end == 3 || (name[3] == '-' && digits(4, end));
}

// Stops at the first file that cannot be written, leaving the pictures already written in place.
// The encoder is handed the same `error` string and its failure does not end the report, so
// success is told by the return value, not by an empty `error`.
bool WriteReport(const SurveyResult& result, const std::filesystem::path& directory, std::string& error) {
  // Asked before the folder is opened, so a build that cannot write pictures does not create one.
  if (!host::PngAvailable()) {
    error = "this build writes no PNG files, which the report shows";
    return false;
  }
  // Written below the folder held open: nothing outside it, nothing through a link in it.
  host::OutputError out_error;
  const std::optional<host::OutputFolder> folder_out = host::OutputFolder::Open(directory, true, out_error);
  if (!folder_out) {
    error = out_error.Message;
    return false;
  }
  auto write = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
    if (folder_out->WriteWhole(name, bytes, out_error)) return true;
    error = out_error.Message;
    return false;
  };
  // The page must begin with exactly these bytes, since IsReportFile knows it by them. They end
  // inside an open style element, which is closed after the rules are added.
  std::string page(kReportHead);
  page += kStyle;
  const std::size_t chosen_count = static_cast<std::size_t>(
      std::count_if(result.Entries.begin(), result.Entries.end(), [](const EntryResult& e) { return ChosenCandidate(e) != 0; }));
  page += "</style></head><body>\n<h1>mirotel survey: " + std::to_string(result.MeasuredCount()) + " of " +
          std::to_string(result.Entries.size()) + " entries measured" +
          (chosen_count ? " (" + std::to_string(chosen_count) + " chosen by eye)" : std::string()) + "</h1>\n";
  std::string folder;
  bool open_section = false;
  for (const EntryResult& e : result.Entries) {
    std::string here;
    // Leaves out the first caption and the entry's own: a path of root, A, B, picture gives "A/B".
    // Adding to i instead of subtracting from the size keeps an empty path from wrapping.
    for (std::size_t i = 1; i + 1 < e.Path.size(); ++i) here += (here.empty() ? "" : "/") + e.Path[i];
    // Only neighbouring entries share a section, so a folder met again later gets a second one.
    // The flag is needed because the first entry's folder text may be empty and so equal to the
    // initial `folder`.
    if (here != folder || !open_section) {
      if (open_section) page += "</section>\n";
      page += "<section><h2>" + host::HtmlEscape(here) + "</h2>\n";
      folder = here;
      open_section = true;
    }
    const bool measured = e.State == Status::Measured;
    const std::size_t chosen = ChosenCandidate(e);
    // An entry left to the eye shows every candidate as a numbered picture, the number being
    // what --choose takes; any other shows its values as measured (or the best guess).
    const bool numbered = !e.Candidates.empty() && (!measured || chosen);
    std::string pictures;
    if (numbered) {
      // Counts from 1 because ChosenCandidate returns 0 for no choice; the candidate itself is at
      // k - 1.
      for (std::size_t k = 1; k <= e.Candidates.size(); ++k) {
        const std::vector<Field> values = CandidateValues(e, k);
        const std::string number = std::to_string(k);
        pictures += "<div class=\"candidate" + std::string(k == chosen ? " chosen" : "") + "\" data-candidate=\"" +
                    number + "\"><div class=\"number\">" + number + (k == chosen ? " (chosen)" : "") + "</div>";
        const std::optional<host::Picture> picture = Render(*e.Node, values, result.Files);
        std::vector<std::uint8_t> png;
        // Values that give no picture only put a note in this candidate's box, as wrong guesses
        // are to be expected; a failed write ends the whole report.
        if (picture && host::EncodePng(*picture, png, error)) {
          // Entry 12 with candidate 3 gives "012-3.png". IsReportFile accepts just this form and
          // the plain "012.png", so the names must change in both places together.
          const std::string name = text::ThreeDigits(e.Index) + "-" + number + ".png";
          if (!write(name, png)) return false;
          pictures += "<a href=\"" + name + "\"><img src=\"" + name + "\" width=\"" + std::to_string(e.Node->Width) +
                      "\" height=\"" + std::to_string(e.Node->Height) + "\" alt=\"candidate " + number + "\"></a>";
        } else {
          pictures += "<div class=\"error\">no picture from these values</div>";
        }
        pictures += "<div class=\"choose\">--choose " + std::to_string(e.Index) + "=" + number + "</div><div class=\"why\">" + host::HtmlEscape(e.Candidates[k - 1].Why + ": " + FieldsText(values)) +
                    "</div></div>";
      }
    } else {
      const std::optional<host::Picture> picture = Render(*e.Node, e.Fields, result.Files);
      std::vector<std::uint8_t> png;
      if (picture && host::EncodePng(*picture, png, error)) {
        const std::string name = text::ThreeDigits(e.Index) + ".png";
        if (!write(name, png)) return false;
        pictures += "<div><a href=\"" + name + "\"><img src=\"" + name + "\" width=\"" + std::to_string(e.Node->Width) +
                    "\" height=\"" + std::to_string(e.Node->Height) + "\" alt=\"\"></a><div class=\"why\">" +
                    host::HtmlEscape(std::string(measured ? "measured" : "best guess") + ": " + FieldsText(e.Fields)) +
                    "</div></div>";
      }
    }
    // A numbered entry has a box for each candidate even when none could be drawn, so its text is
    // never empty and an image tag has to be looked for instead.
    const bool failed = pictures.empty() || (numbered && pictures.find("<img") == std::string::npos);
    page += "<figure class=\"item" + std::string(measured ? (chosen ? " chosen" : "") : " unresolved") + (failed ? " failed" : "") +
            "\" data-index=\"" + std::to_string(e.Index) + "\" data-width=\"" + std::to_string(e.Node->Width) +
            "\" data-height=\"" + std::to_string(e.Node->Height) + "\">";
    page += "<figcaption><span class=\"caption\">" + host::HtmlEscape(e.Path.back()) + "</span> <span class=\"mark\">" +
            (chosen ? "chosen by eye" : measured ? "measured" : "unresolved") + "</span> " + text::ThreeDigits(e.Index) +
            "</figcaption>";
    if (failed && !numbered) {
      page += "<div class=\"error\">no picture to show: " + host::HtmlEscape(e.Evidence) + "</div>";
    } else {
      if (failed) page += "<div class=\"error\">no candidate makes a picture: " + host::HtmlEscape(e.Evidence) + "</div>";
      // An entry already chosen keeps its numbered pictures, so the choice can be compared again,
      // but no longer asks for one.
      if (numbered && !measured) {
        page += "<div class=\"hint\">Which picture is right? Give its number to the survey: mirotel survey --game GAME " +
                std::string("--choose ") + std::to_string(e.Index) + "=N</div>";
      }
      page += "<div class=\"pictures\">" + pictures + "</div>";
    }
    page += "<div class=\"fields\">" + host::HtmlEscape(FieldsText(e.Fields)) + "</div><div class=\"evidence\">" + host::HtmlEscape(e.Method) +
            ": " + host::HtmlEscape(e.Evidence) + "</div></figure>\n";
  }
  if (open_section) page += "</section>\n";
  page += "</body></html>\n";
  // Written last, so a report that fails over a picture leaves no new page pointing to missing
  // files.
  return write("index.html", std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
}

}  // namespace mirotel::survey
