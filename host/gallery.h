// The contact sheet written beside the extracted pictures.
#pragma once

#include <filesystem>
#include <span>
#include <string>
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
};

// Writes OUT/index.html for the given items (in catalogue order); returns false with `error` set.
bool WriteGallery(const std::filesystem::path& out_dir, std::span<const GalleryItem> items, std::string& error);

}  // namespace mirotel::host
