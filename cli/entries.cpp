#include "cli/entries.h"

#include <cstdio>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/text.h"

namespace mirotel::cli {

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

}  // namespace

std::vector<ListedEntry> ListEntries(const TPluginDescriptor& descriptor) {
  const CatalogueWalk walk = WalkCatalogue(descriptor.Root);
  // Stand-in positions are known for our own catalogue, whose entries match by walk index;
  // a module with another tree is taken as measured.
  const bool ours = walk.EntryCount() == WalkCatalogue(kRootList).EntryCount();
  std::vector<ListedEntry> entries;
  for (const WalkNode& node : walk.Nodes) {
    if (node.IsFolder()) continue;
    ListedEntry entry;
    entry.Index = node.Index;
    entry.Node = node.Node;
    for (const TCatalogNode* folder : node.Folders) entry.Folders.push_back(host::ShiftJisToUtf8(folder->Caption));
    entry.Caption = host::ShiftJisToUtf8(node.Node->Caption ? node.Node->Caption : "");
    entry.Measured = !ours || FindStandIn(node.Index) == nullptr;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::size_t> ResolveEntry(const std::vector<ListedEntry>& entries, std::string_view reference,
                                        std::string& error) {
  const std::string text(reference);
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const long index = text.size() < 7 ? std::stol(text) : -1;
    if (index < 1 || index > static_cast<long>(entries.size())) {
      error = "no entry " + text + " (entries are numbered 1 to " + std::to_string(entries.size()) + ")";
      return std::nullopt;
    }
    return static_cast<std::size_t>(index - 1);
  }
  const std::vector<std::string> wanted = Split(reference);
  if (wanted.empty()) {
    error = "no entry '" + text + "'";
    return std::nullopt;
  }
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> path = entries[i].Folders;
    path.push_back(entries[i].Caption);
    if (wanted.size() > path.size()) continue;
    if (std::equal(wanted.rbegin(), wanted.rend(), path.rbegin())) found.push_back(i);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    error = "no entry '" + text + "'";
  } else {
    error = "'" + text + "' names " + std::to_string(found.size()) + " entries:";
    for (std::size_t i : found) error += " " + std::to_string(entries[i].Index);
    error += "; give more of its path or its index";
  }
  return std::nullopt;
}

std::string Label(const ListedEntry& entry) {
  char index[16];
  std::snprintf(index, sizeof index, "%03d ", entry.Index);
  std::string label = index;
  for (std::size_t i = 1; i < entry.Folders.size(); ++i) label += entry.Folders[i] + "/";
  return label + entry.Caption;
}

std::string KindName(const TCatalogNode& node) { return std::string(EntryKindName(node)); }

}  // namespace mirotel::cli
