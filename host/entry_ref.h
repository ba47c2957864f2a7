// SPDX-License-Identifier: GPL-3.0-or-later
// Naming entries of a catalogue on the command line: by walk index, range or list of them,
// by caption path, by folder, or by the name of the file an extraction wrote.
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

// The entries that a reference names, in the order it names them, each once.
struct EntrySelection {
  std::vector<const WalkNode*> Entries;
  // One line for each name that was taken as a folder although it also names entries
  // elsewhere ("'ユキ' is taken as ユキ (folder, 21 entries); オープニング/ユキ (entry 22)
  // is named by its path or its index").
  std::vector<std::string> Notes;
};

// Reads `reference`, one of:
// - an index, 1 to the number of entries ("27", also "027");
// - a range of indices, both ends included ("3-5");
// - a caption path in UTF-8, captions joined by '/', with or without the top folder
//   ("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1", "ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1"), or the tail
//   of one where it fits exactly one node ("おしまい", "ｱﾚﾝｼﾞﾓｰﾄﾞ/stage1"); a folder stands
//   for all the entries below it;
// - the name of a file that extraction writes, with or without its folders and extension
//   ("041 stage1", "ｱﾚﾝｼﾞﾓｰﾄﾞ/041 stage1.png", "115 ... (composite).png");
// - a comma list of any of these ("3-5,27,おしまい").
// Captions are compared folded (host/fold.h): half-width and full-width katakana, narrow and
// wide letters and digits, upper and lower case all match. A full path (from the top folder
// or from below it) wins over longer paths that end with it, so "ユキ" is the folder ユキ
// although "オープニング/ユキ" ends with it. Returns false with `error` set to one line when
// some part names nothing or several things.
bool SelectEntries(const CatalogueWalk& walk, std::string_view reference, EntrySelection& selection,
                   std::string& error);

// One entry: any reference whose selection comes to exactly one entry. Returns null and
// sets `error` to one line otherwise, listing what the reference names.
const WalkNode* ResolveEntry(const CatalogueWalk& walk, std::string_view reference, std::string& error);

}  // namespace mirotel::host
