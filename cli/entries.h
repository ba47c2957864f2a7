// The picture entries of a loaded module's catalogue, in walk order, and how the commands
// name them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/plugin_records.h"

namespace mirotel::cli {

struct ListedEntry {
  int Index = 0;                     // 1-based, in walk order
  const TCatalogNode* Node = nullptr;
  std::vector<std::string> Folders;  // UTF-8 captions from the top folder down
  std::string Caption;               // UTF-8
  bool Measured = true;              // false where the catalogue carries stand-in positions
};

// Every picture entry below the descriptor's root.
std::vector<ListedEntry> ListEntries(const TPluginDescriptor& descriptor);

// An index or a caption path (as host/entry_ref.h takes them) as a position in `entries`,
// the list of the same descriptor; nullopt with `error` set.
std::optional<std::size_t> ResolveEntry(const TPluginDescriptor& descriptor, const std::vector<ListedEntry>& entries,
                                        std::string_view reference, std::string& error);

// "009 ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1": the index and the path below the top folder.
std::string Label(const ListedEntry& entry);

// The kind of entry in a word or two.
std::string KindName(const TCatalogNode& node);

}  // namespace mirotel::cli
