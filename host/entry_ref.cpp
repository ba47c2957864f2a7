#include "host/entry_ref.h"

#include <algorithm>

#include "text/text.h"

namespace mirotel::host {

namespace {

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool EndsWith(const std::vector<std::string>& path, const std::vector<std::string>& tail) {
  return tail.size() <= path.size() && std::equal(tail.rbegin(), tail.rend(), path.rbegin());
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::vector<std::string> CaptionPath(const WalkNode& node) {
  std::vector<std::string> path;
  path.reserve(node.Folders.size() + 1);
  for (const TCatalogNode* folder : node.Folders) path.push_back(text::ShiftJisToUtf8(folder->Caption ? folder->Caption : ""));
  path.push_back(text::ShiftJisToUtf8(node.Node->Caption ? node.Node->Caption : ""));
  return path;
}

std::string CaptionPathText(const WalkNode& node) {
  std::string text;
  for (const std::string& caption : CaptionPath(node)) {
    if (!text.empty()) text += '/';
    text += caption;
  }
  return text;
}

const WalkNode* ResolveEntry(const CatalogueWalk& walk, std::string_view reference, std::string& error) {
  const int entries = walk.EntryCount();
  if (!reference.empty() && reference.find_first_not_of("0123456789") == std::string_view::npos) {
    const std::string_view digits = reference.substr(std::min(reference.find_first_not_of('0'), reference.size()));
    int index = 0;
    if (digits.size() <= 6) {
      for (char c : digits) index = index * 10 + (c - '0');
    } else {
      index = -1;
    }
    if (const WalkNode* node = index > 0 ? walk.Entry(index) : nullptr) return node;
    error = "no entry " + std::string(reference) + ": entries are numbered 1 to " + std::to_string(entries);
    return nullptr;
  }

  const std::vector<std::string> wanted = Split(reference);
  if (wanted.empty()) {
    error = "no entry " + Quoted(reference) + ": give an index or a caption path";
    return nullptr;
  }
  // A full path names its node, from the top folder or from below it; a tail names every
  // node whose path ends with it.
  std::vector<const WalkNode*> exact;
  std::vector<const WalkNode*> tails;
  bool folder_exact = false;
  bool folder_tail = false;
  for (const WalkNode& node : walk.Nodes) {
    const std::vector<std::string> path = CaptionPath(node);
    const bool tail = EndsWith(path, wanted);
    const bool full = tail && (path.size() == wanted.size() || path.size() == wanted.size() + 1);
    if (node.IsFolder()) {
      folder_exact = folder_exact || full;
      folder_tail = folder_tail || tail;
    } else {
      if (full) exact.push_back(&node);
      if (tail) tails.push_back(&node);
    }
  }
  if (exact.size() == 1) return exact.front();
  if (exact.empty() && folder_exact) {
    error = Quoted(reference) + " is a folder, not an entry";
    return nullptr;
  }
  const std::vector<const WalkNode*>& found = !exact.empty() ? exact : tails;
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    error = folder_tail ? Quoted(reference) + " is a folder, not an entry"
                        : "no entry " + Quoted(reference) + " in the catalogue";
    return nullptr;
  }
  error = Quoted(reference) + " names " + std::to_string(found.size()) + " entries:";
  for (std::size_t i = 0; i < found.size(); ++i) {
    error += (i == 0 ? " " : ", ") + std::to_string(found[i]->Index) + " " + CaptionPathText(*found[i]);
  }
  error += "; give more of its path or its index";
  return nullptr;
}

}  // namespace mirotel::host
