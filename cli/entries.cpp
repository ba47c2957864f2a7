#include "cli/entries.h"

#include <cstdio>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "text/format.h"
#include "text/text.h"

namespace mirotel::cli {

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
    entry.Folders = host::CaptionPath(node);
    entry.Caption = entry.Folders.back();
    entry.Folders.pop_back();
    entry.Measured = !ours || FindStandIn(node.Index) == nullptr;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::size_t> ResolveEntry(const TPluginDescriptor& descriptor, const std::vector<ListedEntry>& entries,
                                        std::string_view reference, std::string& error) {
  const CatalogueWalk walk = WalkCatalogue(descriptor.Root);
  const WalkNode* found = host::ResolveEntry(walk, reference, error);
  if (!found) return std::nullopt;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Node == found->Node) return i;
  }
  error = "entry " + std::to_string(found->Index) + " is not in the list";
  return std::nullopt;
}

std::string Label(const ListedEntry& entry) {
  std::string label = text::ThreeDigits(entry.Index) + " ";
  for (std::size_t i = 1; i < entry.Folders.size(); ++i) label += entry.Folders[i] + "/";
  return label + entry.Caption;
}

std::string KindName(const TCatalogNode& node) { return std::string(EntryKindName(node)); }

}  // namespace mirotel::cli
