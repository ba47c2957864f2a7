// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/families.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "catalog/catalogue.h"
#include "catalog/reads.h"
#include "survey/measurers.h"
#include "survey/opening.h"

namespace mirotel::survey {

// Sorts surveyed entries into families that are measured together, and holds the helpers for
// reading their files and recording what was found. Families picks a group and a measuring
// function for each entry by its placement rule, and attaches stated entries as yardsticks where
// the rule asks for them. An entry with a null Result is a stated one: the recording helpers leave
// it alone, and a family made up of such entries alone is dropped. NodeValue reads a field's
// present value from the node, 0 where the parameters it needs are absent.
std::uint32_t NodeValue(const TCatalogNode& node, StandInField field) {
  const bool tiled = catalog::KindOf(node) == catalog::EntryKind::Tiled;
  switch (field) {
    case kStandInImageOffset:
      return node.ImageOffset;
    case kStandInImageSize:
      return node.ImageSize;
    case kStandInPaletteOffset:
      return node.PaletteOffset;
    case kStandInMapOffset:
      return tiled && node.Params.Tiled ? node.Params.Tiled->MapOffset : 0;
    case kStandInImageSkip:
      if (tiled) return node.Params.Tiled ? node.Params.Tiled->ImageSkip : 0;
      return node.Params.Direct ? node.Params.Direct->ImageSkip : 0;
  }
  return 0;
}

// FileNames and Files run in parallel, so whatever fills Files must keep to the order of
// FileNames.
const std::vector<std::uint8_t>* Family::File(std::string_view name) const {
  for (std::size_t i = 0; i < FileNames.size(); ++i) {
    if (FileNames[i] == name) return Files[i];
  }
  return nullptr;
}

bool IsStandIn(const SurveyedEntry& e, StandInField field) {
  if (!e.Result) return false;
  for (const Field& f : e.Result->Fields) {
    if (f.Name == field) return true;
  }
  return false;
}

void Set(SurveyedEntry& e, StandInField field, std::uint64_t value) {
  if (!e.Result) return;
  for (Field& f : e.Result->Fields) {
    if (f.Name == field) f.Value = static_cast<std::uint32_t>(value);
  }
}

// Changes the verdict only: the values must be put in place through Set or TakeBestCandidate.
void Measured(SurveyedEntry& e, std::string method, std::string evidence) {
  if (!e.Result) return;
  e.Result->State = Status::Measured;
  e.Result->Method = std::move(method);
  e.Result->Evidence = std::move(evidence);
}

void Unresolved(SurveyedEntry& e, std::string method, std::string evidence) {
  if (!e.Result) return;
  e.Result->State = Status::Unresolved;
  e.Result->Method = std::move(method);
  e.Result->Evidence = std::move(evidence);
}

void AddCandidate(SurveyedEntry& e, std::vector<Field> fields, double score, std::string why) {
  if (!e.Result) return;
  std::vector<Field> kept;
  for (Field& f : fields) {
    if (IsStandIn(e, f.Name)) kept.push_back(std::move(f));
  }
  e.Result->Candidates.push_back({std::move(kept), score, std::move(why)});
}

void TakeBestCandidate(SurveyedEntry& e) {
  if (!e.Result || e.Result->Candidates.empty()) return;
  auto& c = e.Result->Candidates;
  // A candidate's number is its place in this list, so sorting makes number 1 the best. Being
  // stable, the sort leaves equal scores in the order they were added: scores 1.2, 1.5, 1.5 put
  // the second one added first.
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.Score > b.Score; });
  if (c.size() > 4) c.resize(4);
  // The entry carries the best candidate's values, but its State is left for the caller to set
  // through Measured or Unresolved.
  for (const Field& f : c.front().Fields) Set(e, f.Name, f.Value);
}

// The bytes from `offset` up to `end`, cut at the end of the file: in a file of 100 bytes, 90 to
// 200 gives 10 bytes. The view points into `file` and must not outlive it.
std::span<const std::uint8_t> From(const std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, file.size());
  // Also catches an offset past the file, which subspan does not allow.
  if (offset >= end) return {};
  return std::span<const std::uint8_t>(file).subspan(offset, end - offset);
}


std::string MissingFile(const std::string& name) { return name + " cannot be read"; }

// The end of the run of equal bytes that starts at `at`: in 5 0 0 0 7, starting at 1, it is 4. An
// `at` past the file comes back unchanged.
std::uint64_t RunEnd(const std::vector<std::uint8_t>& file, std::uint64_t at) {
  std::uint64_t end = at;
  while (end < file.size() && file[end] == file[at]) ++end;
  return end;
}

// Takes the stream to end with `item`, and lets the trace say how far padding reaches behind it.
// Data ending at 1000 with padding up to 1024 gives Stored 1024 and Padding 24; without padding,
// Stored stays at DataEnd. Nullopt where the trace has no such item.
std::optional<StreamEnd> EndAt(const LzssTrace& trace, std::size_t item, bool gap_follows) {
  const auto items = trace.Items();
  if (item >= items.size()) return std::nullopt;
  StreamEnd end;
  end.DataEnd = items[item].Stored;
  end.Decoded = items[item].Decoded;
  end.Stored = end.DataEnd;
  if (auto padded = trace.PaddingEnd(item + 1, gap_follows, &end.Certain)) {
    end.Stored = *padded;
    end.Padding = *padded - end.DataEnd;
  }
  return end;
}

// The same for a stream known by its unpacked length: the item that reaches `decoded` bytes is its
// last. Nullopt where the trace finds none.
std::optional<StreamEnd> EndOfData(const LzssTrace& trace, std::size_t decoded, bool gap_follows) {
  const std::optional<std::size_t> item = trace.ItemReaching(decoded);
  if (!item) return std::nullopt;
  return EndAt(trace, *item, gap_follows);
}

namespace {


// ---- Grouping ---------------------------------------------------------------------------------

// How the entries of each placement rule are measured together.
enum class Grouping : std::uint8_t {
  ByFile,      // one family per file: the pictures the rule chains through it, stated ones too
  EachAlone,   // one family per entry with stand-ins; the stated ones are only its yardsticks
  AllTogether  // one family of every entry of the rule, over their picture and palette files
};

struct RuleFamily {
  catalog::PlaceRule Rule;
  const char* Name;
  void (*Run)(Family&);
  Grouping By;
  bool StatedYardsticks;  // the rule's stated entries are each family's yardsticks
};

// Entries whose rule has no row here join no family. CellsAndMap takes no yardsticks because its
// single family already holds the stated entries.
constexpr RuleFamily kRuleFamilies[] = {
    {catalog::PlaceRule::BackToBack, "run-length pictures back to back", RunLengthChain, Grouping::ByFile, true},
    {catalog::PlaceRule::PaletteBehind, "a picture with its palette behind", LoadScreen, Grouping::EachAlone, true},
    {catalog::PlaceRule::ChainRounded, "pictures chained by the rounding", ChainedPictures, Grouping::ByFile, true},
    {catalog::PlaceRule::OneStream, "streams of palette and pixels", DataStreams, Grouping::ByFile, true},
    {catalog::PlaceRule::CellsAndMap, "cells and maps", SurveyOpening, Grouping::AllTogether, false},
};

// The pointer leads into the static table, so Families can use it as the rule's identity in its
// map keys.
const RuleFamily* FamilyOfRule(catalog::PlaceRule rule) {
  for (const RuleFamily& f : kRuleFamilies) {
    if (f.Rule == rule) return &f;
  }
  return nullptr;
}

void AddFileName(Family& f, const char* name) {
  if (name && std::find(f.FileNames.begin(), f.FileNames.end(), name) == f.FileNames.end()) f.FileNames.push_back(name);
}

}  // namespace

// The families keep pointers into `all`, which must not grow or be moved from while they are in
// use.
std::vector<Family> Families(std::vector<SurveyedEntry>& all) {
  std::vector<Family> out;
  std::vector<Family> together;  // AllTogether families, behind the others
  // Families keyed by rule, file and (EachAlone) entry, in the order first met.
  std::map<std::tuple<const RuleFamily*, std::string, int>, std::size_t> by_key;
  std::map<const RuleFamily*, std::vector<SurveyedEntry*>> stated;  // the yardsticks of each rule
  for (SurveyedEntry& e : all) {
    const catalog::PlacementRule& placement = PlacementRuleOf(e.Index);
    const RuleFamily* rule = FamilyOfRule(placement.Rule);
    if (!rule) continue;
    const TCatalogNode& n = *e.Node;
    // Comes before the EachAlone skip below, which would otherwise lose the stated entries as
    // yardsticks.
    if (!e.Result && rule->StatedYardsticks) stated[rule].push_back(&e);
    if (rule->By == Grouping::AllTogether) {
      auto it = std::find_if(together.begin(), together.end(), [&](const Family& f) { return f.Run == rule->Run; });
      if (it == together.end()) {
        together.emplace_back();
        it = std::prev(together.end());
        it->Name = rule->Name;
        it->Run = rule->Run;
        it->Rule = placement;
      }
      it->Entries.push_back(&e);
      AddFileName(*it, n.ImageFile);
      AddFileName(*it, n.PaletteFile);
      continue;
    }
    if (rule->By == Grouping::EachAlone && !e.Result) continue;
    const std::string image = n.ImageFile ? n.ImageFile : "";
    // 0 lets all entries of one file share a key; the index gives each EachAlone entry a key of
    // its own.
    const int alone = rule->By == Grouping::EachAlone ? e.Index : 0;
    // out.size() is the place a new family will take. For a known key emplace changes nothing, and
    // `it` leads to the family made earlier.
    auto [it, added] = by_key.emplace(std::tuple{rule, image, alone}, out.size());
    if (added) {
      Family f;
      f.Name = std::string(rule->Name) + " " + image + (alone ? " " + std::to_string(alone) : "");
      f.FileNames = {image};
      f.Run = rule->Run;
      f.Rule = placement;
      out.push_back(std::move(f));
    }
    out[it->second].Entries.push_back(&e);
  }
  // Families measured with the stated entries of their rule beside them, their yardsticks.
  for (auto& [key, at] : by_key) {
    const auto yardsticks = stated.find(std::get<0>(key));
    if (yardsticks == stated.end()) continue;
    Family& f = out[at];
    for (SurveyedEntry* s : yardsticks->second) {
      f.Yardsticks.push_back(s);
      AddFileName(f, s->Node->ImageFile);
    }
  }
  for (Family& f : together) out.push_back(std::move(f));
  // A family without stand-ins has nothing to measure.
  std::erase_if(out, [](const Family& f) {
    return std::none_of(f.Entries.begin(), f.Entries.end(), [](const SurveyedEntry* e) { return e->Result != nullptr; });
  });
  return out;
}

}  // namespace mirotel::survey
