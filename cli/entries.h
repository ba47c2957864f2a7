// SPDX-License-Identifier: GPL-3.0-or-later
// The picture entries of a loaded module's catalogue, in walk order, and how the commands
// name them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/plugin_records.h"
#include "host/positions.h"

namespace mirotel::cli {

struct ListedEntry {
  int Index = 0;                     // 1-based, in walk order
  const TCatalogNode* Node = nullptr;
  std::vector<std::string> Folders;  // UTF-8 captions from the top folder down
  std::string Caption;               // UTF-8
  bool Measured = true;              // false where the catalogue carries stand-in positions
  host::PositionSource Positions = host::PositionSource::Stated;
};

// Every picture entry below the descriptor's root, or below the overlay's copy of it where
// positions are laid over the catalogue.
std::vector<ListedEntry> ListEntries(const TPluginDescriptor& descriptor, const host::PositionOverlay* overlay = nullptr);

// The entries that `reference` names (any form host/entry_ref.h reads), as positions in
// `entries`, the list of the tree at `root`, added to `chosen` where not there yet; notes
// about names taken as folders go to `notes`. False with `error` set.
bool SelectListed(const TCatalogNode* root, const std::vector<ListedEntry>& entries,
                  std::string_view reference, std::vector<std::size_t>& chosen, std::vector<std::string>& notes,
                  std::string& error);

// "009 ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1": the index and the path below the top folder.
std::string Label(const ListedEntry& entry);

// The kind of entry in a word or two.
std::string KindName(const TCatalogNode& node);

}  // namespace mirotel::cli
