// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/entry_ref.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "output/file_names.h"
#include "host/fold.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::host {

namespace {

std::vector<std::string> Split(std::string_view text, char separator, bool keep_empty) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t at = text.find(separator, start);
    const std::size_t end = at == std::string_view::npos ? text.size() : at;
    if (keep_empty || end > start) parts.emplace_back(text.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// A name the user typed, as messages show it.
std::string Quoted(std::string_view text) { return "'" + text::Shown(text) + "'"; }

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A run of digits as a number; anything above a million is taken as a million.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = std::min(value * 10 + (c - '0'), 1'000'000);
  return value;
}

// Every way one caption of a path may be written, folded: the caption, the file-name form
// extraction gives it, and for an entry the file name with its index in front.
using Spellings = std::vector<std::string>;

void Add(Spellings& spellings, std::string text) {
  if (std::find(spellings.begin(), spellings.end(), text) == spellings.end()) spellings.push_back(std::move(text));
}

// The folded spellings of each node's path, built once per walk.
struct FoldedWalk {
  const CatalogueWalk& Walk;
  std::vector<std::vector<Spellings>> Paths;  // by node, from the top folder down

  explicit FoldedWalk(const CatalogueWalk& walk) : Walk(walk) {
    Paths.reserve(walk.Nodes.size());
    for (const WalkNode& node : walk.Nodes) {
      const std::vector<std::string> captions = CaptionPath(node);
      std::vector<Spellings> path;
      for (std::size_t i = 0; i < captions.size(); ++i) {
        Spellings spellings;
        Add(spellings, FoldCaption(captions[i]));
        Add(spellings, FoldCaption(SafeFileName(captions[i])));
        if (i + 1 == captions.size() && !node.IsFolder()) {
          Add(spellings, FoldCaption(SafeFileName(text::ThreeDigits(node.Index) + " " + captions[i])));
        }
        path.push_back(std::move(spellings));
      }
      Paths.push_back(std::move(path));
    }
  }
};

// The ways the last part of a typed path may name a caption: as typed, and as a file name
// without its extension and without the composite's mark.
Spellings LastPartSpellings(const std::string& part) {
  Spellings spellings{part};
  std::string stem = part;
  for (const char* extension : {".png", ".bmp"}) {
    if (stem.ends_with(extension)) stem.resize(stem.size() - 4);
  }
  Add(spellings, stem);
  static const std::string composite = " (composite)";
  if (stem.ends_with(composite)) Add(spellings, stem.substr(0, stem.size() - composite.size()));
  return spellings;
}

bool Matches(const std::vector<Spellings>& path, const std::vector<std::string>& wanted, const Spellings& last) {
  if (wanted.size() > path.size()) return false;
  const std::size_t base = path.size() - wanted.size();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const Spellings& have = path[base + i];
    const bool is_last = i + 1 == wanted.size();
    const auto found = [&](const std::string& w) { return std::find(have.begin(), have.end(), w) != have.end(); };
    if (is_last ? std::none_of(last.begin(), last.end(), found) : !found(wanted[i])) return false;
  }
  return true;
}

bool Inside(const WalkNode& node, const WalkNode& folder) {
  return std::find(node.Folders.begin(), node.Folders.end(), folder.Node) != node.Folders.end();
}

std::vector<const WalkNode*> EntriesOf(const CatalogueWalk& walk, const WalkNode& node) {
  if (!node.IsFolder()) return {&node};
  std::vector<const WalkNode*> entries;
  for (const WalkNode& other : walk.Nodes) {
    if (!other.IsFolder() && Inside(other, node)) entries.push_back(&other);
  }
  return entries;
}

// The path below the top folder, and what the node is.
std::string Described(const CatalogueWalk& walk, const WalkNode& node) {
  std::vector<std::string> path = CaptionPath(node);
  std::string text;
  for (std::size_t i = path.size() > 1 ? 1 : 0; i < path.size(); ++i) text += (text.empty() ? "" : "/") + text::Shown(path[i]);
  if (!node.IsFolder()) return text + " (entry " + std::to_string(node.Index) + ")";
  const std::size_t count = EntriesOf(walk, node).size();
  return text + " (folder, " + std::to_string(count) + (count == 1 ? " entry)" : " entries)");
}

// "A", "A or B", "A, B or C".
std::string Alternatives(const CatalogueWalk& walk, const std::vector<const WalkNode*>& nodes) {
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) text += i + 1 == nodes.size() ? " or " : ", ";
    text += Described(walk, *nodes[i]);
  }
  return text;
}

// What one caption path names: the nodes it names best (a full path over the tails of longer
// ones), and the others whose path ends with it.
struct NameMatch {
  std::vector<const WalkNode*> Best;
  std::vector<const WalkNode*> Others;
};

NameMatch MatchName(const FoldedWalk& folded, const std::string& name) {
  const std::vector<std::string> wanted = Split(name, '/', false);
  NameMatch match;
  if (wanted.empty()) return match;
  const Spellings last = LastPartSpellings(wanted.back());
  std::vector<const WalkNode*> exact, tails;
  for (std::size_t n = 0; n < folded.Walk.Nodes.size(); ++n) {
    const std::vector<Spellings>& path = folded.Paths[n];
    if (!Matches(path, wanted, last)) continue;
    const bool full = path.size() == wanted.size() || path.size() == wanted.size() + 1;
    (full ? exact : tails).push_back(&folded.Walk.Nodes[n]);
  }
  match.Best = !exact.empty() ? exact : tails;
  if (!exact.empty()) match.Others = tails;
  // A node inside a folder that is named as well is part of it, not another choice.
  const auto covered = [&](const WalkNode* node) {
    return std::any_of(match.Best.begin(), match.Best.end(),
                       [&](const WalkNode* f) { return f != node && f->IsFolder() && Inside(*node, *f); });
  };
  match.Others.erase(std::remove_if(match.Others.begin(), match.Others.end(), covered), match.Others.end());
  match.Best.erase(std::remove_if(match.Best.begin(), match.Best.end(), covered), match.Best.end());
  return match;
}

struct Part {
  std::vector<const WalkNode*> Entries;
  std::optional<NameMatch> Name;  // where the part was a caption path
};

// One index, range or caption path; false with `error` set when it names nothing or
// several things.
bool ReadPart(const FoldedWalk& folded, const std::string& part, std::string_view shown, Part& out,
              std::string& error) {
  const CatalogueWalk& walk = folded.Walk;
  const int count = walk.EntryCount();
  const std::string numbered = ": entries are numbered 1 to " + std::to_string(count);
  if (AllDigits(part)) {
    const WalkNode* node = walk.Entry(Number(part));
    if (node == nullptr) {
      error = "no entry " + text::Shown(shown) + numbered;
      return false;
    }
    out.Entries = {node};
    return true;
  }
  if (const std::size_t dash = part.find('-');
      dash != std::string::npos && AllDigits(part.substr(0, dash)) && AllDigits(part.substr(dash + 1))) {
    const int first = Number(part.substr(0, dash)), last = Number(part.substr(dash + 1));
    if (first > last) {
      error = "no entries " + Quoted(shown) + ": a range runs from its lower index to its higher one";
      return false;
    }
    if (first < 1 || last > count) {
      error = "no entries " + Quoted(shown) + numbered;
      return false;
    }
    for (int i = first; i <= last; ++i) out.Entries.push_back(walk.Entry(i));
    return true;
  }
  NameMatch match = MatchName(folded, part);
  if (match.Best.empty()) {
    error = "no entry " + Quoted(shown) + " in the catalogue";
    return false;
  }
  if (match.Best.size() > 1) {
    error = Quoted(shown) + " names " + Alternatives(walk, match.Best) + ": give more of its path or an index";
    return false;
  }
  out.Entries = EntriesOf(walk, *match.Best.front());
  if (out.Entries.empty()) {
    error = Quoted(shown) + " is a folder with no entries";
    return false;
  }
  out.Name = std::move(match);
  return true;
}

void Append(std::vector<const WalkNode*>& to, const std::vector<const WalkNode*>& entries) {
  for (const WalkNode* entry : entries) {
    if (std::find(to.begin(), to.end(), entry) == to.end()) to.push_back(entry);
  }
}

// The parts of a reference: the whole where it reads as one, otherwise its comma list.
bool ReadReference(const FoldedWalk& folded, std::string_view reference, std::vector<Part>& parts,
                   std::vector<std::string>& shown, std::string& error) {
  const std::string text = FoldCaption(reference);
  if (Split(text, '/', false).empty() && text.find(',') == std::string::npos) {
    error = "no entry " + Quoted(reference) + ": give an index, a range, a caption path or a folder";
    return false;
  }
  Part whole;
  std::string whole_error;
  if (ReadPart(folded, text, reference, whole, whole_error) || text.find(',') == std::string::npos) {
    error = whole_error;
    parts.push_back(std::move(whole));
    shown.emplace_back(reference);
    return error.empty();
  }
  // A caption may hold a comma; only a reference that names nothing whole is read as a list.
  for (const std::string& item : Split(text, ',', true)) {
    if (item.empty()) {
      error = Quoted(reference) + " has an empty item in its list";
      return false;
    }
    Part part;
    if (!ReadPart(folded, item, item, part, error)) return false;
    parts.push_back(std::move(part));
    shown.push_back(item);
  }
  return true;
}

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

bool SelectEntries(const CatalogueWalk& walk, std::string_view reference, EntrySelection& selection,
                   std::string& error) {
  const FoldedWalk folded(walk);
  std::vector<Part> parts;
  std::vector<std::string> shown;
  if (!ReadReference(folded, reference, parts, shown, error)) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Append(selection.Entries, parts[i].Entries);
    if (parts[i].Name && !parts[i].Name->Others.empty() && parts[i].Name->Best.front()->IsFolder()) {
      const std::vector<const WalkNode*>& others = parts[i].Name->Others;
      selection.Notes.push_back(Quoted(shown[i]) + " is taken as " +
                                Described(walk, *parts[i].Name->Best.front()) + "; " + Alternatives(walk, others) +
                                (others.size() == 1 ? " is" : " are") + " named by path or index");
    }
  }
  return true;
}

const WalkNode* ResolveEntry(const CatalogueWalk& walk, std::string_view reference, std::string& error) {
  const FoldedWalk folded(walk);
  std::vector<Part> parts;
  std::vector<std::string> shown;
  if (!ReadReference(folded, reference, parts, shown, error)) return nullptr;
  std::vector<const WalkNode*> entries;
  for (const Part& part : parts) Append(entries, part.Entries);
  if (entries.size() == 1) return entries.front();
  if (parts.size() == 1 && parts.front().Name) {
    std::vector<const WalkNode*> named = parts.front().Name->Best;
    named.insert(named.end(), parts.front().Name->Others.begin(), parts.front().Name->Others.end());
    error = Quoted(reference) + " names " + Alternatives(walk, named) + ": give one entry by its path or index";
  } else {
    error = Quoted(reference) + " names " + std::to_string(entries.size()) + " entries: give one";
  }
  return nullptr;
}

}  // namespace mirotel::host
