// SPDX-License-Identifier: GPL-3.0-or-later
// The contact sheet: one static page listing every extracted picture by folder.
#include "output/gallery.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <system_error>

#include "output/out_folder.h"
#include "text/format.h"
#include "text/text.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Number(std::uint64_t value) { return std::to_string(value); }

// IsGalleryPage compares a file's beginning with this text byte for byte, so after a change here
// pages written before it are no longer recognised.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";

// The first 48 characters, which end inside the :root rule, also serve IsGalleryPage as a mark;
// rules further down can change freely. The class names must match those that AppendItem,
// AppendPicture and GalleryPage write.
constexpr std::string_view kStyle = R"(
:root { font-family: sans-serif; color: #222; background: #f3f3f1; }
body { margin: 0 1.5rem 2rem; }
h1 { font-size: 1.6rem; margin: 1rem 0 .2rem; }
.summary { margin: 0 0 .6rem; color: #555; }
.summary .mark { margin-left: .4rem; }
nav ol { columns: 3 18rem; margin: 0; padding-left: 2rem; font-size: .9rem; }
h2 { font-size: 1.1rem; margin: 1.6rem 0 .6rem; padding-bottom: .2rem; border-bottom: 1px solid #ccc; }
.sep { color: #999; margin: 0 .3rem; }
.count { color: #777; font-weight: normal; font-size: .85rem; margin-left: .5rem; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(13rem, 1fr)); gap: .75rem; }
.item { margin: 0; padding: .4rem; display: flex; flex-direction: column; gap: .3rem;
        background: #fff; border: 1px solid #d6d6d6; border-radius: 4px; }
.item.standin { border-top: 3px solid #d99a00; }
.item.failed { border: 2px solid #c0392b; background: #fcefed; }
.item.pair { grid-column: span 2; }
.pics { display: flex; gap: .3rem; height: 10rem; }
.pic { position: relative; flex: 1 1 0; min-width: 0; display: block; background-color: #ccc;
       background-image: conic-gradient(#d2d2d2 25%, #e2e2e2 0 50%, #d2d2d2 0 75%, #e2e2e2 0);
       background-size: 16px 16px; }
.pic img { display: block; width: 100%; height: 100%; object-fit: contain;
           image-rendering: crisp-edges; image-rendering: pixelated; }
.pic .tag { position: absolute; left: 2px; bottom: 2px; font-size: .65rem; color: #fff;
            background: rgba(0, 0, 0, .6); padding: 0 .25rem; border-radius: 2px; }
.error { flex: 1; margin: 0; display: flex; align-items: center; justify-content: center; text-align: center;
         color: #9c1f12; font-size: .85rem; overflow-wrap: anywhere; }
figcaption { display: flex; flex-direction: column; gap: .15rem; }
.caption { font-weight: 600; overflow-wrap: anywhere; }
.meta { font-size: .8rem; color: #555; }
.meta > span + span::before { content: " \00B7  "; }
.mark { align-self: flex-start; font-size: .75rem; padding: 0 .3rem; border-radius: 3px;
        background: #ffe2a3; color: #5f3d00; }
.mark.fail { background: #f5c2ba; color: #74130a; }
.positions { align-self: flex-start; font-size: .75rem; color: #666; }
.positions.measured { padding: 0 .3rem; border-radius: 3px; background: #cfe8d4; color: #1d4d27; }
.summary .positions { margin-left: .4rem; }
)";

// One run of consecutive items in the same folder.
struct Section {
  // Index into the item list; the section covers First up to, not including, First + Count.
  std::size_t First = 0;
  std::size_t Count = 0;
};

// Relies on the items of a folder standing together, since only neighbours are joined. Folders A,
// A, B, A give three sections, {0, 2}, {2, 1} and {3, 1}, so a folder that comes back later is
// listed and counted again. No items give no sections.
std::vector<Section> Sections(std::span<const GalleryItem> items) {
  std::vector<Section> sections;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A new section starts with a count of 0 because the next line counts its first item as well
    // as the later ones.
    if (sections.empty() || items[i].Folders != items[sections.back().First].Folders) sections.push_back({i, 0});
    ++sections.back().Count;
  }
  return sections;
}

void AppendFolderPath(std::string& page, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    page += "(no folder)";
    return;
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) page += "<span class=\"sep\">/</span>";
    page += HtmlEscape(folders[i]);
  }
}

// The link and the image use the same file, so a click opens the picture at full size. The tag
// goes into the page unescaped, which suits the fixed words AppendItem passes.
void AppendPicture(std::string& page, const std::string& path, const GalleryItem& item, std::string_view tag) {
  // The order matters: percent-encoding works on the raw bytes of the path, and escaping for HTML
  // first would put the "&amp;" of an entity into the file name.
  const std::string href = HtmlEscape(UrlEscapePath(path));
  page += "<a class=\"pic\" href=\"" + href + "\"><img src=\"" + href + "\"";
  // Unknown sizes are left out rather than written as 0, and the test also keeps a negative int
  // from becoming a huge number in the unsigned cast.
  if (item.Width > 0 && item.Height > 0) {
    page += " width=\"" + Number(static_cast<std::uint64_t>(item.Width)) + "\" height=\"" +
            Number(static_cast<std::uint64_t>(item.Height)) + "\"";
  }
  page += " alt=\"" + HtmlEscape(item.Caption) + "\">";
  if (!tag.empty()) page += "<span class=\"tag\">" + std::string(tag) + "</span>";
  page += "</a>";
}

void AppendItem(std::string& page, const GalleryItem& item) {
  // An item with a picture and an error counts as failed too, and then shows both the picture and
  // the message. GalleryPage uses the same test for its summary, so the two must change together.
  const bool failed = item.Picture.empty() || !item.Error.empty();
  page += "<figure class=\"item";
  if (failed) page += " failed";
  if (!item.Measured) page += " standin";
  // Only two pictures side by side need the double width; a composite without a stored picture
  // keeps the single one.
  if (!item.Picture.empty() && !item.Composite.empty()) page += " pair";
  page += "\" id=\"e" + text::ThreeDigits(item.Index) + "\" data-index=\"" + std::to_string(item.Index) +
          "\" data-width=\"" + std::to_string(item.Width) + "\" data-height=\"" + std::to_string(item.Height) + "\">";

  page += "<div class=\"pics\">";
  // The "stored" tag is there to tell two pictures apart, so a picture without a composite goes
  // untagged.
  if (!item.Picture.empty()) AppendPicture(page, item.Picture, item, item.Composite.empty() ? "" : "stored");
  if (!item.Composite.empty()) AppendPicture(page, item.Composite, item, "composited");
  if (failed) {
    page += "<p class=\"error\">" + HtmlEscape(item.Error.empty() ? "no picture was written" : item.Error) + "</p>";
  }
  page += "</div>";

  page += "<figcaption><span class=\"caption\" lang=\"ja\">" + HtmlEscape(item.Caption) + "</span>";
  page += "<span class=\"meta\"><span class=\"index\">#" + text::ThreeDigits(item.Index) + "</span><span class=\"size\">" +
          std::to_string(item.Width) + "\xC3\x97" + std::to_string(item.Height) + "</span><span class=\"kind\">" +
          HtmlEscape(item.Kind) + "</span></span>";
  if (!item.Measured) {
    page += "<span class=\"mark\" title=\"the catalogue entry carries stand-in positions, not measured ones\">"
            "stand-in positions</span>";
  } else if (item.Positions == "measured") {
    page += "<span class=\"positions measured\" title=\"positions measured in the game's files\">measured positions</span>";
  } else if (item.Positions == "stated") {
    page += "<span class=\"positions\" title=\"positions the catalogue states\">stated positions</span>";
  }
  if (failed) page += "<span class=\"mark fail\">failed</span>";
  page += "</figcaption></figure>\n";
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  // Room for some growth by entities; a text with more of them only makes the string grow again.
  out.reserve(utf8.size() + utf8.size() / 8);
  std::size_t i = 0;
  while (i < utf8.size()) {
    // A length of 0 means that no character could be decoded here. One byte is then replaced and
    // decoding starts afresh at the next, so a broken sequence cannot swallow the good text after
    // it.
    const std::size_t length = text::DecodeUtf8(utf8.substr(i)).Length;
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Characters of several bytes hold none of the ASCII characters HTML treats specially, so they
    // are copied whole.
    if (length > 1) {
      out += utf8.substr(i, length);
      i += length;
      continue;
    }
    const char c = utf8[i++];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Escaping both kinds of quote lets the result stand in an attribute quoted either way.
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string UrlEscapePath(std::string_view relative_path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // A byte becomes three characters at most, so the string never has to grow.
  out.reserve(relative_path.size() * 3);
  for (const char c : relative_path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
#ifdef _WIN32
    // On Windows a backslash separates folders and must become '/' in a URL; elsewhere it is an
    // ordinary character of a file name and is encoded as %5C.
    const bool separator = byte == '/' || byte == '\\';
#else
    const bool separator = byte == '/';
#endif
    if (unreserved) {
      out += c;
    } else if (separator) {
      out += '/';
    } else {
      // Works byte by byte, so a UTF-8 character becomes several groups: the byte 0xE3 gives
      // "%E3", from 0xE3 >> 4 = 14 and 0xE3 & 0x0F = 3. Encoding '#', '?' and ':' keeps a file
      // name from being read as a fragment, a query or a scheme.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string GalleryPage(std::span<const GalleryItem> items) {
  std::size_t failed = 0, standin = 0, measured = 0;
  for (const GalleryItem& item : items) {
    if (item.Picture.empty() || !item.Error.empty()) ++failed;
    if (!item.Measured) ++standin;
    if (item.Measured && item.Positions == "measured") ++measured;
  }
  // The page is named after the top folder of the first item alone; the other items are not asked.
  const std::string title = items.empty() || items.front().Folders.empty() ? std::string("Pictures")
                                                                           : items.front().Folders.front();
  const std::vector<Section> sections = Sections(items);

  std::string page;
  // A rough guess at the page's size that only saves reallocations; a longer page still fits.
  page.reserve(4096 + items.size() * 900);
  page += kHead;
  page += HtmlEscape(title) + " \xE2\x80\x94 " + Number(items.size()) + (items.size() == 1 ? " picture" : " pictures");
  page += "</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<header>\n<h1 lang=\"ja\">" + HtmlEscape(title) + "</h1>\n";
  page += "<p class=\"summary\">" + Number(items.size()) + (items.size() == 1 ? " picture" : " pictures") + " in " +
          Number(sections.size()) + (sections.size() == 1 ? " folder" : " folders");
  if (failed) page += "<span class=\"mark fail\">" + Number(failed) + " failed</span>";
  if (standin) page += "<span class=\"mark\">" + Number(standin) + " with stand-in positions</span>";
  if (measured) page += "<span class=\"positions measured\">" + Number(measured) + " with measured positions</span>";
  page += "</p>\n<nav><ol>\n";
  for (std::size_t s = 0; s < sections.size(); ++s) {
    // The anchors are numbered by section, from 1, and not made from folder names. The loop below
    // must give its sections the same ids, f1, f2 and so on, or the links lead nowhere.
    page += "<li><a href=\"#f" + Number(s + 1) + "\" lang=\"ja\">";
    AppendFolderPath(page, items[sections[s].First].Folders);
    page += "</a> <span class=\"count\">" + Number(sections[s].Count) + "</span></li>\n";
  }
  page += "</ol></nav>\n</header>\n<main>\n";
  for (std::size_t s = 0; s < sections.size(); ++s) {
    page += "<section class=\"folder\" id=\"f" + Number(s + 1) + "\">\n<h2 lang=\"ja\">";
    AppendFolderPath(page, items[sections[s].First].Folders);
    page += "<span class=\"count\">" + Number(sections[s].Count) + "</span></h2>\n<div class=\"grid\">\n";
    for (std::size_t i = sections[s].First; i < sections[s].First + sections[s].Count; ++i) AppendItem(page, items[i]);
    page += "</div>\n</section>\n";
  }
  page += "</main>\n</body>\n</html>\n";
  return page;
}

bool IsGalleryPage(std::string_view start) {
  // The head, then the title (a caption and a count) and the style sheet's beginning.
  const std::string style = "</title>\n<style>" + std::string(kStyle.substr(0, 48));
  // The title between the two marks varies from page to page, so the style mark is searched for
  // and not expected at a fixed place. HtmlEscape turns '<' into an entity, so no caption can
  // imitate the closing title tag. A beginning cut off before the style mark gives false.
  return start.starts_with(kHead) && start.find(style, kHead.size()) != std::string_view::npos;
}

// Exceptions from building the page or its paths end here as a message, so a caller has only the
// return value to look at.
bool WriteGallery(const std::filesystem::path& out_dir, std::span<const GalleryItem> items, std::string& error) {
  try {
    OutputError failure;
    std::optional<OutputFolder> folder = OutputFolder::Open(out_dir, true, failure);
    if (folder) {
      const std::string page = GalleryPage(items);
      if (folder->WriteWhole("index.html", std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()),
                             failure)) {
        return true;
      }
    }
    // Reached both when the folder could not be opened and when the write failed; either call has
    // put its reason into failure.
    error = failure.Message;
  } catch (const std::bad_alloc&) {
    error = "out of memory writing the gallery";
  } catch (const std::exception& e) {
    error = std::string("cannot write the gallery: ") + e.what();
  }
  return false;
}

}  // namespace mirotel::host
