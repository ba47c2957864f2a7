// SPDX-License-Identifier: GPL-3.0-or-later
// The walk from the descriptor's Root meets every folder and entry in the order of the
// game's catalogue, with the captions stored as Shift-JIS. This file is plain UTF-8: the
// expected captions are converted from the stored bytes by the host's converter, and the
// captions whose bytes are easy to get wrong are also compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "plugin/plugin.h"
#include "text/text.h"

namespace mirotel {
namespace {

// The walk's result is compared with a hand-written flat list, in which each folder comes before
// its contents and a depth number takes the place of nesting. Tests on the real catalogue start at
// kDescriptor.Root and find nodes by position in Nodes or by Entry, whose numbers start at 1 and
// skip folders. Those numbers are written into several tests, so adding, removing or moving an
// entry shifts the ones behind it. Later tests build small trees on the stack to pin down nesting,
// list ends and the depth limit without relying on catalogue data. The tests share no state, as
// each makes its own walk.
struct Expected {
  int Depth;
  std::string Caption;
  bool Folder;
};

// The tree as the catalogue lists it.
std::vector<Expected> ExpectedTree() {
  std::vector<Expected> tree;
  // Nesting comes from the order of the calls alone: a folder's own call must come before those of
  // the folders inside it, one depth further down. Its entries are listed at depth + 1 straight
  // after it.
  auto folder = [&tree](int depth, const char* caption, std::vector<std::string> entries) {
    tree.push_back({depth, caption, true});
    // The captions can be moved out because entries is the lambda's own copy. A caller's vector,
    // such as misato, stays whole.
    for (std::string& entry : entries) tree.push_back({depth + 1, std::move(entry), false});
  };
  // Counts from 1 and includes count itself: stem "stage" with 7 gives "stage1" to "stage7".
  auto numbered = [](const std::string& stem, int count) {
    std::vector<std::string> captions;
    for (int i = 1; i <= count; ++i) captions.push_back(stem + std::to_string(i));
    return captions;
  };

  // An empty entry list means that the folder holds no entries directly. It may still hold
  // folders, which the deeper calls below it add.
  folder(0, "ソラミツ", {});
  folder(1, "オープニング",
         {"YOU & ME 1", "YOU & ME 2", "ユキ(大)", "ユキ(小)", "ジェイナス(大)", "ジェイナス(小)", "セリア(大)",
          "セリア(小)", "Z-DINEmkIII(大)", "Z-DINEmkIII(小)", "norv(大)", "norv(小)", "モモコ(大)", "モモコ(小)",
          "みき(大)", "みき(小)", "みさと(大)", "みさと(小)", "ジーニアス山田", "加藤", "中村", "ユキ", "モモコ",
          "全員集合", "ﾀｲﾄﾙ画面・背景1", "ﾀｲﾄﾙ画面・背景2"});
  folder(1, "ロード画面", {});
  folder(2, "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦", numbered("stage", 7));
  folder(2, "ｱｰｹｰﾄﾞﾓｰﾄﾞ横", numbered("stage", 7));
  folder(2, "ｱﾚﾝｼﾞﾓｰﾄﾞ", numbered("stage", 9));
  folder(1, "モモコボンバー", {});
  folder(2, "ｱｰｹｰﾄﾞﾓｰﾄﾞ", {"私服", "体操服", "ｳｪｲﾄﾚｽ", "ﾊﾞﾆｰｶﾞｰﾙ", "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ"});
  folder(2, "ｱﾚﾝｼﾞﾓｰﾄﾞ",
         {"私服", "ｾｰﾗｰ服", "看護服", "ﾄﾚﾊﾟﾝ", "ﾊﾟｼﾞｬﾏ", "ｳｻｷﾞ", "ｽｸｰﾙ水着", "ﾀﾝｸﾄｯﾌﾟ", "ﾜｲｼｬﾂ", "ﾋﾞｷﾆ", "某鬼娘",
          "ﾒｲﾄﾞ服"});
  // "ﾊﾟﾀｰﾝ", the group number, "-" and the number within the group.
  std::vector<std::string> misato = {"静止"};
  // Sizes of groups 1 to 5, 39 captions in all. With the still picture before them and the
  // background behind them the folder has 41 entries, numbers 67 to 107 of the walk.
  const int groups[] = {8, 10, 16, 2, 3};
  for (int group = 1; group <= 5; ++group) {
    // The group number becomes part of the stem, so group 2 runs from "ﾊﾟﾀｰﾝ2-1" to "ﾊﾟﾀｰﾝ2-10".
    for (std::string& caption : numbered("ﾊﾟﾀｰﾝ" + std::to_string(group) + "-", groups[group - 1]))
      misato.push_back(caption);
  }
  misato.push_back("背景");
  folder(1, "みさと", misato);
  std::vector<std::string> yuki = numbered("ﾒﾆｭｰ画面・その", 14);
  for (const char* caption : {"ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ1", "ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ2", "ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面1",
                              "ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面2", "ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面1", "ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面2",
                              "ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面3"})
    yuki.push_back(caption);
  folder(1, "ユキ", yuki);
  folder(1, "中村", {"中村(その1)", "中村(その2)", "中村(その3)", "背景"});
  folder(1, "ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ", {"ジェイナス", "セリア", "Z-DINEmkIII", "norv", "モモコ", "みき&みさと"});
  folder(1, "データモード",
         {"ｴｸｾﾘｵﾝ・ﾀｲﾄﾙﾛｺﾞ", "ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ", "ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ", "ｴｸｾﾗｲｻﾞｰ・ｲﾝｽﾄｶｰﾄﾞ", "ｴｸｾﾘｵﾝ・ﾌｧｲﾀｰEX資料",
          "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ", "ﾌｫｰﾒｰｼｮﾝZ・広告用ﾁﾗｼ", "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・ﾀｲﾄﾙﾛｺﾞ", "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・広告用ﾁﾗｼ",
          "ﾓﾓｺ120%・ﾀｲﾄﾙﾛｺﾞ", "ﾓﾓｺ120%・広告用ﾁﾗｼ", "ﾓﾓｺ120%・没ｸﾞﾗﾌｨｯｸ", "ぶたさん・ﾀｲﾄﾙﾛｺﾞ", "ぶたさん・広告用ﾁﾗｼ",
          "ﾌﾟﾗｽｱﾙﾌｧ・ﾀｲﾄﾙﾛｺﾞ", "ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ", "おしまい"});
  folder(1, "その他",
         {"ｾｰﾌﾞﾃﾞｰﾀ作成時", "ｾｰﾌﾞﾃﾞｰﾀ作成失敗時", "ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ縦)", "ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ横)",
          "ﾈｰﾐﾝｸﾞ画面・縦", "ﾈｰﾐﾝｸﾞ画面・横", "ﾗﾝｷﾝｸﾞ表示画面・縦", "ﾗﾝｷﾝｸﾞ表示画面・横"});
  return tree;
}

TEST(CatalogueWalk, MeetsEveryFolderAndEntryInCatalogueOrder) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  ASSERT_TRUE(walk.Complete);
  const std::vector<Expected> expected = ExpectedTree();
  // Fatal on purpose: the loop below reads walk.Nodes[i] for each expected row and would run past
  // the end of a shorter walk.
  ASSERT_EQ(walk.Nodes.size(), expected.size());
  // 15 folders and 163 entries. This checks the expected list itself, so that a line lost from
  // both the list and the catalogue still shows up.
  ASSERT_EQ(expected.size(), 15u + 163u);
  int index = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const WalkNode& node = walk.Nodes[i];
    SCOPED_TRACE("node " + std::to_string(i) + ": " + expected[i].Caption);
    EXPECT_EQ(text::ShiftJisToUtf8(node.Node->Caption), expected[i].Caption);
    EXPECT_EQ(node.Depth, expected[i].Depth);
    EXPECT_EQ(node.IsFolder(), expected[i].Folder);
    // The counter moves on only for entries and is not reset at a new folder, so numbers run
    // through the whole catalogue: the second folder list of stages starts at 34, not at 1.
    EXPECT_EQ(node.Index, expected[i].Folder ? 0 : ++index);
    // A node at depth 0 has no folders above it, and one at depth 2 has two. The check is fatal
    // because back() below needs a folder to be there.
    ASSERT_EQ(node.Folders.size(), static_cast<std::size_t>(node.Depth));
    if (node.Depth > 0) {
      // The node lies in the child list of its last folder.
      const TCatalogNode* list = node.Folders.back()->Params.Children;
      bool found = false;
      // Compares addresses, not captions, since several nodes share a caption. The scan relies on
      // the list ending in a terminator.
      for (const TCatalogNode* n = list; !n->IsTerminator(); ++n) found = found || n == node.Node;
      EXPECT_TRUE(found);
    }
  }
  EXPECT_EQ(walk.EntryCount(), 163);
  EXPECT_EQ(text::ShiftJisToUtf8(walk.Entry(163)->Node->Caption), "ﾗﾝｷﾝｸﾞ表示画面・横");
  // The last eight entries belong to "その他", so 163 - 8 = 155 is the last one of the folder before
  // it.
  EXPECT_EQ(text::ShiftJisToUtf8(walk.Entry(155)->Node->Caption), "おしまい");
  EXPECT_EQ(text::ShiftJisToUtf8(walk.Nodes.back().Folders.back()->Caption), "その他");
}

TEST(CatalogueWalk, RootListHoldsOneFolderThenTheTerminator) {
  const TCatalogNode* root = kDescriptor.Root;
  ASSERT_EQ(root, kRootList);
  EXPECT_TRUE(root[0].IsFolder());
  EXPECT_TRUE(root[1].IsTerminator());
  // Every byte of a terminator is zero; folders carry nothing but Flags, Params and Caption.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&root[1]);
  // Going over the raw bytes covers any padding as well as the named fields.
  for (std::size_t i = 0; i < sizeof(TCatalogNode); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  for (const WalkNode& node : WalkCatalogue(root).Nodes) {
    if (!node.IsFolder()) continue;
    const TCatalogNode& f = *node.Node;
    // Joined by OR, the fields give 0 only if each of them is 0.
    EXPECT_EQ(f.Width | f.Height | f.Pitch | f.Aux, 0);
    EXPECT_EQ(f.Backdrop, nullptr);
    EXPECT_EQ(f.PaletteFile, nullptr);
    EXPECT_EQ(f.ImageFile, nullptr);
    EXPECT_EQ(f.PaletteOffset | f.ImageOffset | f.ImageSize, 0u);
    // Fatal, because the next line reads the first node of the list.
    ASSERT_NE(f.Params.Children, nullptr);
    EXPECT_FALSE(f.Params.Children[0].IsTerminator()) << "every list holds a node before its terminator";
  }
}

// Captions whose Shift-JIS bytes are easy to get wrong: a trail byte 0x5C (the backslash),
// half-width katakana (one byte each), and the two middle dots.
TEST(CatalogueWalk, CaptionsHoldTheShiftJisBytes) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  struct Case {
    int Index;  // 0: the top folder
    const char* Bytes;
  };
  const Case cases[] = {
      {0, "\x83\x5C\x83\x89\x83\x7E\x83\x63"},  // ソラミツ
      {162, "\xD7\xDD\xB7\xDD\xB8\xDE\x95\x5C\x8E\xA6\x89\xE6\x96\xCA\x81\x45\x8F\x63"},  // ﾗﾝｷﾝｸﾞ表示画面・縦
      {27, "stage1"},
      {25, "\xC0\xB2\xC4\xD9\x89\xE6\x96\xCA\x81\x45\x94\x77\x8C\x69\x31"},  // ﾀｲﾄﾙ画面・背景1
  };
  for (const Case& c : cases) {
    // Entry(0) gives null, so the top folder has to be taken from the front of Nodes instead.
    const TCatalogNode* node = c.Index == 0 ? walk.Nodes.front().Node : walk.Entry(c.Index)->Node;
    // Both sides become std::string so that the bytes are compared and not the two pointers.
    EXPECT_EQ(std::string(node->Caption), std::string(c.Bytes)) << "entry " << c.Index;
  }
  // The half-width dot of the epilogue folder is the single byte 0xA5, the full-width dot
  // of "ﾈｰﾐﾝｸﾞ画面・縦" the pair 0x81 0x45.
  const std::string epilogue = walk.Entry(133)->Folders.back()->Caption;
  // This caption is half-width throughout, one byte per character, so a 0xA5 found in it can't be
  // the second half of a two-byte character.
  EXPECT_NE(epilogue.find('\xA5'), std::string::npos);
  EXPECT_EQ(epilogue.find("\x81\x45"), std::string::npos);
  EXPECT_NE(std::string(walk.Entry(160)->Node->Caption).find("\x81\x45"), std::string::npos);
}

TEST(CatalogueWalk, EqualCaptionsAreDistinctNodes) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  // Returns pointers into walk.Nodes, which stay good only while walk lives and its node list is
  // unchanged. Folders have Index 0 and are left out, which is why "ユキ" is found once below
  // although a folder has that name too.
  auto entries_captioned = [&walk](const std::string& caption) {
    std::vector<const WalkNode*> found;
    for (const WalkNode& node : walk.Nodes) {
      if (node.Index > 0 && text::ShiftJisToUtf8(node.Node->Caption) == caption) found.push_back(&node);
    }
    return found;
  };
  const struct {
    const char* Caption;
    std::size_t Count;
  } cases[] = {{"stage1", 3}, {"私服", 2}, {"背景", 2}, {"モモコ", 2}};
  for (const auto& c : cases) {
    const std::vector<const WalkNode*> found = entries_captioned(c.Caption);
    ASSERT_EQ(found.size(), c.Count) << c.Caption;
    for (std::size_t i = 1; i < found.size(); ++i) {
      EXPECT_NE(found[i]->Node, found[0]->Node);
      EXPECT_NE(found[i]->Folders.back(), found[0]->Folders.back()) << "in distinct lists";
    }
  }
  // The folder "ユキ" and the entry "ユキ" of "オープニング" are unrelated nodes.
  const std::vector<const WalkNode*> yuki = entries_captioned("ユキ");
  ASSERT_EQ(yuki.size(), 1u);
  EXPECT_EQ(text::ShiftJisToUtf8(yuki[0]->Folders.back()->Caption), "オープニング");
}

// ---- The walk itself, on small trees --------------------------------------------------------

TEST(CatalogueWalk, NestedListsAreWalkedToTheirOwnTerminators) {
  // top: [A: [x, B: [y], z], w]
  TCatalogNode b_list[2] = {};
  // The lists are built from the innermost outwards, as a folder needs the address of its
  // children. Each array has one element more than it has nodes, and that last one stays all zero
  // to end the list.
  b_list[0].Flags = 0x40;
  b_list[0].Caption = "y";
  TCatalogNode a_list[4] = {};
  a_list[0].Flags = 0x40;
  a_list[0].Caption = "x";
  a_list[1].Flags = kFolderFlags;
  a_list[1].Params = TNodeParams(static_cast<const TCatalogNode*>(b_list));
  a_list[1].Caption = "B";
  a_list[2].Flags = 0x40;
  a_list[2].Caption = "z";
  TCatalogNode top[3] = {};
  top[0].Flags = kFolderFlags;
  top[0].Params = TNodeParams(static_cast<const TCatalogNode*>(a_list));
  top[0].Caption = "A";
  top[1].Flags = 0x40;
  top[1].Caption = "w";

  const CatalogueWalk walk = WalkCatalogue(top);
  ASSERT_TRUE(walk.Complete);
  std::string order;
  // Writes each node as caption, depth and, for entries, "#" and the number. "y2#2" is thus y at
  // depth 2, the second entry.
  for (const WalkNode& node : walk.Nodes) {
    order += node.Node->Caption;
    order += std::to_string(node.Depth);
    if (node.Index) order += "#" + std::to_string(node.Index);
    order += ' ';
  }
  // B's contents come between B and z, and z is back at depth 1: the end of the inner list ends
  // that list alone. B takes no number, so y is 2 and z is 3.
  EXPECT_EQ(order, "A0 x1#1 B1 y2#2 z1#3 w0#4 ");
  EXPECT_EQ(walk.IndexOf(&a_list[2]), 3);
  EXPECT_EQ(walk.IndexOf(&a_list[1]), 0) << "folders have no index";
  EXPECT_EQ(walk.Entry(2)->Node, &b_list[0]);
  // There are four entries, so 5 is just past the end and 0 just before the start. Both give null.
  EXPECT_EQ(walk.Entry(5), nullptr);
  EXPECT_EQ(walk.Entry(0), nullptr);
  ASSERT_EQ(walk.Entry(2)->Folders.size(), 2u);
  // Folders runs from the outermost folder to the one that holds the node directly.
  EXPECT_EQ(walk.Entry(2)->Folders[0], &top[0]);
  EXPECT_EQ(walk.Entry(2)->Folders[1], &a_list[1]);
}

TEST(CatalogueWalk, OnlyAnAllZeroNodeEndsAList) {
  // A node with Flags 0 but a caption is an entry, not the end of the list.
  TCatalogNode list[3] = {};
  // A walk that looked at Flags alone would stop here and return no nodes at all.
  list[0].Caption = "zero flags";
  list[1].Flags = 0x40;
  list[1].Caption = "after";
  const CatalogueWalk walk = WalkCatalogue(list);
  ASSERT_EQ(walk.Nodes.size(), 2u);
  EXPECT_EQ(walk.Nodes[1].Index, 2);
  // Starting on the terminator is an empty list, and a null list counts as empty too.
  EXPECT_TRUE(WalkCatalogue(list + 2).Nodes.empty());
  EXPECT_TRUE(WalkCatalogue(nullptr).Nodes.empty());
}

TEST(CatalogueWalk, AFolderThatHoldsItselfEndsAtTheDepthLimit) {
  TCatalogNode loop[2] = {};
  loop[0].Flags = kFolderFlags;
  // The folder's child list is the very list it stands in, so going down never reaches an end.
  loop[0].Params = TNodeParams(static_cast<const TCatalogNode*>(loop));
  loop[0].Caption = "again";
  const CatalogueWalk walk = WalkCatalogue(loop);
  EXPECT_FALSE(walk.Complete);
  // Depths run from 0 to the limit inclusive, hence one node more than the limit: a limit of 8
  // would give 9. The folder at the limit is still recorded but not entered, and Complete turns
  // false to show that the walk was cut short.
  EXPECT_EQ(walk.Nodes.size(), static_cast<std::size_t>(kMaxWalkDepth) + 1);
  EXPECT_EQ(walk.Nodes.back().Depth, kMaxWalkDepth);
}

TEST(CatalogueWalk, NamesTheKindAndReaderOfEachEntry) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  const struct {
    int Index;
    const char* Kind;
    const char* Reader;
  } cases[] = {
      {1, "tiled", "ReadTiledImage"},          {108, "tiled 16x16", "ReadTiledImage"},
      {27, "direct", "ReadDirectImage"},       {67, "direct run-length", "ReadDirectImage"},
      {139, "pitched", "ReadPitchedImage"},    {107, "unpacked", "host"},
      {129, "unpacked tiled", "host"},         {158, "strips", "host"},
  };
  // The cases name entries by number, so they hold only while the catalogue keeps its order. 27,
  // for example, is the first stage picture, behind the 26 entries of the opening folder.
  for (const auto& c : cases) {
    const TCatalogNode& node = *walk.Entry(c.Index)->Node;
    EXPECT_EQ(EntryKindName(node), c.Kind) << c.Index;
    EXPECT_EQ(ReaderName(node), c.Reader) << c.Index;
  }
  EXPECT_EQ(EntryKindName(*walk.Nodes.front().Node), "folder");
}

}  // namespace
}  // namespace mirotel
