// SPDX-License-Identifier: GPL-3.0-or-later
// The contact sheet written beside the extracted pictures.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirotel::host {

struct GalleryItem {
  int Index = 0;                      // 1 to 163 in walk order
  std::vector<std::string> Folders;   // UTF-8 captions from the top folder down, "ソラミツ" first
  std::string Caption;                // UTF-8
  int Width = 0;
  int Height = 0;
  std::string Kind;                   // as `mirotel list` names it
  bool Measured = true;               // false where the entry carries stand-in positions
  std::string Picture;                // path of the picture relative to the output folder; empty if it failed
  std::string Composite;              // path of the composited picture, or empty
  std::string Error;                  // why it failed, or empty
  std::string Positions;              // where its positions come from: "stated", "measured", "stand-in"; empty: unknown
};

// Writes OUT/index.html for the given items (in catalogue order); returns false with `error` set.
// The page goes to an exclusive temporary file in OUT, renamed onto index.html, so an existing
// page is replaced whole or left as it was, and no link in OUT is written through.
bool WriteGallery(const std::filesystem::path& out_dir, std::span<const GalleryItem> items, std::string& error);

// The page itself: one static HTML document, no scripts, nothing from outside. Picture paths
// are relative, separated by '/' (on Windows '\\' too).
std::string GalleryPage(std::span<const GalleryItem> items);

// Whether `start`, the beginning of a file (a few KB), is of a page GalleryPage wrote.
bool IsGalleryPage(std::string_view start);

// UTF-8 text made safe for HTML content and quoted attribute values. Malformed UTF-8 and
// control characters other than tab and line feed become U+FFFD.
std::string HtmlEscape(std::string_view utf8);

// A relative path as a relative URL: every byte outside A-Z a-z 0-9 - . _ ~ is percent-encoded,
// separators become '/'.
std::string UrlEscapePath(std::string_view relative_path);

}  // namespace mirotel::host
