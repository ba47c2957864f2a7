#include "cli/entries.h"

#include <cstdio>

#include "catalog/catalogue.h"
#include "host/text.h"

namespace mirotel::cli {

namespace {

constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxEntries = 65536;

void Walk(const TCatalogNode* list, std::vector<std::string>& folders, int depth, std::vector<ListedEntry>& out,
          std::vector<const TCatalogNode*>* nodes_only) {
  if (!list || depth > kMaxDepth) return;
  for (const TCatalogNode* node = list; !node->IsTerminator() && out.size() < kMaxEntries; ++node) {
    const char* caption = node->Caption ? node->Caption : "";
    if (node->IsFolder()) {
      folders.push_back(nodes_only ? std::string() : host::ShiftJisToUtf8(caption));
      Walk(node->Params.Children, folders, depth + 1, out, nodes_only);
      folders.pop_back();
      continue;
    }
    ListedEntry entry;
    entry.Index = static_cast<int>(out.size()) + 1;
    entry.Node = node;
    if (!nodes_only) {
      entry.Folders = folders;
      entry.Caption = host::ShiftJisToUtf8(caption);
    }
    out.push_back(std::move(entry));
  }
}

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
  std::vector<ListedEntry> entries;
  std::vector<std::string> folders;
  Walk(descriptor.Root, folders, 0, entries, nullptr);

  // Stand-in positions are known for our own catalogue; its entries match by walk order.
  std::vector<ListedEntry> own;
  std::vector<const TCatalogNode*> unused;
  Walk(kRootList, folders, 0, own, &unused);
  for (const StandIn& stand_in : StandIns()) {
    for (std::size_t i = 0; i < own.size() && i < entries.size(); ++i) {
      if (own[i].Node == stand_in.Entry) entries[i].Measured = false;
    }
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

std::string KindName(const TCatalogNode& node) {
  const NodeFlags bits = node.Bits();
  if (bits.PluginDecoded()) {
    switch (bits.ReaderSlot()) {
      case 0: return bits.RunLength() ? "direct run-length" : "direct";
      case 1: return bits.CellMode() == 3 ? "tiled 16x16" : "tiled";
      case 2: return "pitched";
      default: return "reader " + std::to_string(bits.ReaderSlot());
    }
  }
  switch (bits.ReaderSlot()) {
    case 0: return "unpacked";
    case 1: return "unpacked tiled";
    case 2: return "strips";
    default: return "unknown";
  }
}

}  // namespace mirotel::cli
