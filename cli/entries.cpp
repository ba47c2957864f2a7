// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/entries.h"

#include <algorithm>
#include <cstdio>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

// Flattens the catalogue tree into a list of its picture entries and turns a user's reference into
// places in that list. ListEntries walks the overlay's tree when there is one, else the
// descriptor's, and SelectListed walks the tree again and matches entries by node address. It
// therefore needs the same root that the list was made from: a copy of the tree has other
// addresses and matches nothing.
std::vector<ListedEntry> ListEntries(const TPluginDescriptor& descriptor, const host::PositionOverlay* overlay) {
  const CatalogueWalk walk = WalkCatalogue(overlay ? overlay->Root() : descriptor.Root);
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
    // The last caption on the path is the entry's own; it is copied before pop_back leaves only
    // the folders.
    entry.Caption = entry.Folders.back();
    entry.Folders.pop_back();
    entry.Positions = overlay ? overlay->SourceOf(node.Index)
                      : ours  ? host::CatalogueSource(node.Index)
                              : host::PositionSource::Stated;
    entry.Measured = entry.Positions != host::PositionSource::StandIn;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool SelectListed(const TCatalogNode* root, const std::vector<ListedEntry>& entries,
                  std::string_view reference, std::vector<std::size_t>& chosen, std::vector<std::string>& notes,
                  std::string& error) {
  const CatalogueWalk walk = WalkCatalogue(root);
  host::EntrySelection selection;
  if (!host::SelectEntries(walk, reference, selection, error)) return false;
  for (const WalkNode* found : selection.Entries) {
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const ListedEntry& entry) { return entry.Node == found->Node; });
    if (at == entries.end()) {
      error = "entry " + std::to_string(found->Index) + " is not in the list";
      return false;
    }
    const auto position = static_cast<std::size_t>(at - entries.begin());
    // Overlapping references add an entry once, in order of first mention: 3-5 and then 4-6 choose
    // four entries.
    if (std::find(chosen.begin(), chosen.end(), position) == chosen.end()) chosen.push_back(position);
  }
  notes.insert(notes.end(), selection.Notes.begin(), selection.Notes.end());
  return true;
}

std::string Label(const ListedEntry& entry) {
  // The captions are the module's and the positions file's: shown as outside text.
  std::string label = text::ThreeDigits(entry.Index) + " ";
  // Starts at 1 to leave out the top folder, which would be the same in each label.
  for (std::size_t i = 1; i < entry.Folders.size(); ++i) label += text::Shown(entry.Folders[i]) + "/";
  return label + text::Shown(entry.Caption);
}

std::string KindName(const TCatalogNode& node) { return std::string(EntryKindName(node)); }

}  // namespace mirotel::cli
