// The folders whose entries carry stand-ins, each measured by the rules its data follows.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "survey/survey.h"

namespace mirotel::survey {

struct SurveyedEntry {
  const TCatalogNode* Node = nullptr;
  int Index = 0;
  std::vector<std::string> Path;          // UTF-8 captions from "ソラミツ" down
  std::unique_ptr<EntryResult> Result;    // set where the entry carries stand-ins
};

// A field of an entry by its name in `list --json`, from the node and its parameter record.
std::uint32_t NodeValue(const TCatalogNode& node, std::string_view field);

// Entries measured together: one chain of pictures, one file, one folder.
struct Family {
  std::string Name;
  std::vector<SurveyedEntry*> Entries;  // walk order; stated entries too where they anchor the others
  std::vector<std::string> FileNames;
  std::vector<const std::vector<std::uint8_t>*> Files;  // by FileNames; null: not readable
  void (*Run)(Family&) = nullptr;
  const std::vector<std::uint8_t>* File(std::string_view name) const;
};

std::vector<Family> Families(std::vector<SurveyedEntry>& all);

}  // namespace mirotel::survey
