// Naming one entry of a catalogue on the command line: by its walk index or its caption path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/walk.h"

namespace mirotel::host {

// The captions of a walked node in UTF-8, from the top folder ("ソラミツ") down to the node.
std::vector<std::string> CaptionPath(const WalkNode& node);
// The same joined by '/'.
std::string CaptionPathText(const WalkNode& node);

// Finds the entry that `reference` names:
// - an index, 1 to the number of entries ("27", also "027");
// - a caption path in UTF-8, captions joined by '/', with or without the top folder
//   ("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1", "ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1");
// - the tail of such a path, where it fits exactly one entry ("おしまい", "ｱﾚﾝｼﾞﾓｰﾄﾞ/stage1").
// A full path (from the top folder or from below it) wins over longer paths that end with it,
// so the full path of a folder ("中村") is refused even where an entry's path ends with it.
// Returns null and sets `error` to a one-line message when the reference names no entry,
// several entries, or a folder.
const WalkNode* ResolveEntry(const CatalogueWalk& walk, std::string_view reference, std::string& error);

}  // namespace mirotel::host
