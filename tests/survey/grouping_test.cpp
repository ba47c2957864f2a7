// SPDX-License-Identifier: GPL-3.0-or-later
// How the survey groups the entries it measures: by the placement rule that the catalogue
// hands out for each entry, each rule's entries in families of one file (or one entry, or
// all of them), with the rule's stated entries beside them where they are yardsticks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "survey/families.h"

namespace mirotel::survey {
namespace {

using catalog::PlaceRule;

std::multiset<std::size_t> Many(std::size_t count, std::size_t value) {
  std::multiset<std::size_t> many;
  for (std::size_t i = 0; i < count; ++i) many.insert(value);
  return many;
}

TEST(SurveyGrouping, FamiliesFollowThePlacementRules) {
  std::vector<SurveyedEntry> all = CatalogueEntries();
  ASSERT_EQ(all.size(), 163u);
  const std::vector<Family> families = Families(all);

  const struct {
    PlaceRule Rule;
    std::size_t Families;
    std::multiset<std::size_t> Sizes;  // entries of each family
    std::size_t Yardsticks;            // of each family
    std::multiset<std::size_t> Files;  // files of each family
  } expected[] = {
      {PlaceRule::BackToBack, 2, {37, 3}, 1, {1, 2}},
      {PlaceRule::PaletteBehind, 22, Many(22, 1), 1, Many(22, 2)},
      {PlaceRule::ChainRounded, 2, {5, 12}, 1, {1, 2}},
      {PlaceRule::OneStream, 6, {6, 2, 2, 3, 2, 2}, 3, {1, 2, 2, 2, 2, 2}},
      {PlaceRule::CellsAndMap, 1, {26}, 0, {2}},
  };
  std::map<PlaceRule, std::vector<const Family*>> by_rule;
  std::map<int, int> member_of;  // stand-in index: families holding it
  for (const Family& f : families) {
    ASSERT_FALSE(f.Entries.empty());
    ASSERT_NE(f.Run, nullptr);
    const PlaceRule rule = PlacementRuleOf(f.Entries.front()->Index).Rule;
    for (const SurveyedEntry* e : f.Entries) {
      EXPECT_EQ(PlacementRuleOf(e->Index).Rule, rule) << f.Name << ": entry " << e->Index;
      if (e->Result) ++member_of[e->Index];
      // A family of one file holds the entries of that file.
      if (f.FileNames.size() == 1 || rule != PlaceRule::CellsAndMap) {
        EXPECT_EQ(std::string(e->Node->ImageFile), f.FileNames.front()) << f.Name;
      }
    }
    for (const SurveyedEntry* s : f.Yardsticks) {
      EXPECT_EQ(s->Result, nullptr) << f.Name << ": a yardstick with stand-ins";
      EXPECT_EQ(PlacementRuleOf(s->Index).Rule, rule) << f.Name;
    }
    // The family carries its entries' rule: the costumes' skip range, the streams' layout.
    EXPECT_EQ(f.Rule.Rule, rule) << f.Name;
    EXPECT_EQ(f.Rule.Skip.Low, rule == PlaceRule::ChainRounded ? 0x5728u : 0u) << f.Name;
    EXPECT_EQ(f.Rule.Skip.High, rule == PlaceRule::ChainRounded ? 0xBCA8u : 0u) << f.Name;
    EXPECT_EQ(f.Rule.Head.PaletteAt, rule == PlaceRule::OneStream ? 0x14u : 0u) << f.Name;
    EXPECT_EQ(f.Rule.Head.PaletteEnd, rule == PlaceRule::OneStream ? 0x214u : 0u) << f.Name;
    EXPECT_EQ(f.Rule.Head.RowsAt, rule == PlaceRule::OneStream ? 0x220u : 0u) << f.Name;
    by_rule[rule].push_back(&f);
  }
  for (const auto& want : expected) {
    const std::vector<const Family*>& got = by_rule[want.Rule];
    EXPECT_EQ(got.size(), want.Families) << static_cast<int>(want.Rule);
    std::multiset<std::size_t> sizes, files;
    for (const Family* f : got) {
      sizes.insert(f->Entries.size());
      files.insert(f->FileNames.size());
      EXPECT_EQ(f->Yardsticks.size(), want.Yardsticks) << f->Name;
    }
    EXPECT_EQ(sizes, want.Sizes) << static_cast<int>(want.Rule);
    EXPECT_EQ(files, want.Files) << static_cast<int>(want.Rule);
  }
  EXPECT_EQ(families.size(), 33u);
  // Every stand-in is measured, in one family.
  for (const StandIn& s : StandIns()) EXPECT_EQ(member_of[s.Index], 1) << s.Index;
  EXPECT_EQ(member_of.size(), StandIns().size());
}

// Entries of no rule, or stated in families of no stand-in, make no family.
TEST(SurveyGrouping, NoFamilyWithoutStandIns) {
  std::vector<SurveyedEntry> all = CatalogueEntries();
  for (SurveyedEntry& e : all) {
    if (PlacementRuleOf(e.Index).Rule != PlaceRule::ChainRounded) e.Result.reset();
  }
  const std::vector<Family> families = Families(all);
  ASSERT_EQ(families.size(), 2u);
  for (const Family& f : families) EXPECT_EQ(PlacementRuleOf(f.Entries.front()->Index).Rule, PlaceRule::ChainRounded);
  std::vector<SurveyedEntry> none = CatalogueEntries();
  for (SurveyedEntry& e : none) e.Result.reset();
  EXPECT_TRUE(Families(none).empty());
}

}  // namespace
}  // namespace mirotel::survey
