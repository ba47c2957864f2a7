// SPDX-License-Identifier: GPL-3.0-or-later
// The folders whose entries carry stand-ins, each measured by the rules its data follows.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/rules.h"
#include "survey/survey.h"

namespace mirotel::survey {

struct SurveyedEntry {
  const TCatalogNode* Node = nullptr;
  int Index = 0;
  std::vector<std::string> Path;          // UTF-8 captions from "ソラミツ" down
  std::unique_ptr<EntryResult> Result;    // set where the entry carries stand-ins
};

// Every entry of the catalogue in walk order, with its caption path; those with stand-ins
// carry a result holding the stand-in values, "not surveyed" until a family measures them.
std::vector<SurveyedEntry> CatalogueEntries();

// A field of an entry by its name in `list --json`, from the node and its parameter record.
std::uint32_t NodeValue(const TCatalogNode& node, StandInField field);

// Entries measured together: one chain of pictures, one file, one folder.
struct Family {
  std::string Name;
  std::vector<SurveyedEntry*> Entries;  // walk order; stated entries too where they anchor the others
  std::vector<std::string> FileNames;
  std::vector<const std::vector<std::uint8_t>*> Files;  // by FileNames; null: not readable
  // Entries of the same kind whose values the catalogue states, in other files too: what the
  // family's method must find, measured as if unknown, before it measures the others.
  std::vector<SurveyedEntry*> Yardsticks;
  void (*Run)(Family&) = nullptr;
  // The catalogue's rule for the family's entries (its skip range and stream layout are all
  // of theirs; the places of each entry's own offsets: PlacementRuleOf(its index)).
  catalog::PlacementRule Rule{};
  const std::vector<std::uint8_t>* File(std::string_view name) const;
};

std::vector<Family> Families(std::vector<SurveyedEntry>& all);

// What a family's measurement writes into an entry's result (nothing for an entry without
// stand-ins).
bool IsStandIn(const SurveyedEntry& e, StandInField field);
void Set(SurveyedEntry& e, StandInField field, std::uint64_t value);
void Measured(SurveyedEntry& e, std::string method, std::string evidence);
void Unresolved(SurveyedEntry& e, std::string method, std::string evidence);
// A candidate of the entry's stand-in fields among `fields`; the others are dropped.
void AddCandidate(SurveyedEntry& e, std::vector<Field> fields, double score, std::string why);
// Fields of an unresolved entry: those of its best candidate (the best four are kept).
void TakeBestCandidate(SurveyedEntry& e);
// The bytes of `file` from `offset` up to `end` (or its end).
std::span<const std::uint8_t> From(const std::vector<std::uint8_t>& file, std::uint64_t offset,
                                   std::uint64_t end = ~std::uint64_t{0});

}  // namespace mirotel::survey
