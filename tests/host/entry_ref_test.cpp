// SPDX-License-Identifier: GPL-3.0-or-later
// Naming entries on the command line: by index, range or list, by caption path or the tail of
// one, by folder, by the name of an extracted file; captions compared folded.
#include <gtest/gtest.h>

#include <string>

#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "host/fold.h"
#include "text/text.h"
#include "plugin/plugin.h"

namespace mirotel {
namespace {

TEST(EntryReference, ResolvesIndicesAndCaptionPaths) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  const struct {
    const char* Reference;
    int Index;              // 0: refused
    const char* Message;    // part of the error for refused references
  } cases[] = {
      {"27", 27, nullptr},
      {"027", 27, nullptr},
      {"1", 1, nullptr},
      {"163", 163, nullptr},
      {"0", 0, "numbered 1 to 163"},
      {"164", 0, "numbered 1 to 163"},
      {"99999999999", 0, "numbered 1 to 163"},
      {"ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1", 27, nullptr},
      {"ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1", 27, nullptr},
      {"/ロード画面//ｱｰｹｰﾄﾞﾓｰﾄﾞ横/stage1/", 34, nullptr},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ/stage1", 41, nullptr},
      {"おしまい", 155, nullptr},
      {"ﾗﾝｷﾝｸﾞ表示画面・縦", 162, nullptr},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ/モモコ", 137, nullptr},
      {"オープニング/ユキ", 22, nullptr},
      {"stage1", 0,
       "'stage1' names ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1 (entry 27), ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ横/stage1 (entry 34) or "
       "ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ/stage1 (entry 41): give more of its path"},
      {"背景", 0, "'背景' names みさと/背景 (entry 107) or 中村/背景 (entry 132)"},
      {"モモコボンバー/私服", 0, "no entry"},
      // A folder's full path names the folder; an entry of the same caption elsewhere is said too.
      {"ユキ", 0, "'ユキ' names ユキ (folder, 21 entries) or オープニング/ユキ (entry 22): give one entry"},
      {"中村", 0, "中村 (folder, 4 entries) or オープニング/中村 (entry 21)"},
      {"ソラミツ", 0, "names ソラミツ (folder, 163 entries)"},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ", 0, "names ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ (folder, 9 entries) or モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ (folder, 12 entries)"},
      // Folded, the half-width and full-width middle dots are one character.
      {"ﾗﾝｷﾝｸﾞ表示画面･縦", 162, nullptr},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾋﾟﾛｰｸﾞ/モモコ", 137, nullptr},
      // Half-width and full-width katakana, narrow and wide letters, either case.
      {"ﾕｷ(大)", 3, nullptr},
      {"メニュー画面・その10", 117, nullptr},
      {"ＮＯＲＶ(大)", 11, nullptr},
      {"z-dinemkiii(小)", 10, nullptr},
      {"ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/ＳＴＡＧＥ１", 27, nullptr},
      {"ｵｰﾌﾟﾆﾝｸﾞ/ﾕｷ", 22, nullptr},
      // Hiragana stay hiragana.
      {"ロード画面/あーけーどもーど縦/stage1", 0, "no entry"},
      // The names of extracted files.
      {"041 stage1", 41, nullptr},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ/041 stage1.png", 41, nullptr},
      {"ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ/041 stage1.bmp", 41, nullptr},
      {"115 ﾒﾆｭｰ画面・その8 (composite).png", 115, nullptr},
      {"042 stage1", 0, "no entry"},
      // A caption with digits and a dash is a caption, not a range.
      {"ﾊﾟﾀｰﾝ1-1", 68, nullptr},
      {"5-5", 5, nullptr},
      {"27,027", 27, nullptr},
      {"3-5", 0, "'3-5' names 3 entries: give one"},
      {"27,28", 0, "names 2 entries"},
      {"", 0, "give an index, a range, a caption path or a folder"},
      {"/", 0, "give an index, a range, a caption path or a folder"},
      {"-3", 0, "no entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    std::string error;
    const WalkNode* node = host::ResolveEntry(walk, c.Reference, error);
    if (c.Index > 0) {
      ASSERT_NE(node, nullptr) << error;
      EXPECT_EQ(node->Index, c.Index);
    } else {
      EXPECT_EQ(node, nullptr);
      EXPECT_NE(error.find(c.Message), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(EntryReference, SelectsRangesListsAndFolders) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  const auto span = [](int first, int last) {
    std::vector<int> indices;
    for (int i = first; i <= last; ++i) indices.push_back(i);
    return indices;
  };
  const auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* Reference;
    std::vector<int> Indices;  // in order; empty: refused
    const char* Message;       // part of the note (or of the error for refused references)
  } cases[] = {
      {"27", {27}, nullptr},
      {"3-5", {3, 4, 5}, nullptr},
      {"3-5,27,4", {3, 4, 5, 27}, nullptr},
      {"１－３", {1, 2, 3}, nullptr},
      {"1-163", span(1, 163), nullptr},
      {"ソラミツ", span(1, 163), nullptr},
      {"ロード画面", span(27, 49), nullptr},
      {"ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ", span(41, 49), nullptr},
      {"ユキ", span(108, 128), "'ユキ' is taken as ユキ (folder, 21 entries); オープニング/ユキ (entry 22) is named"},
      {"ﾕｷ", span(108, 128), "オープニング/ユキ (entry 22)"},
      {"オープニング/ユキ", {22}, nullptr},
      {"中村,21", join(span(129, 132), {21}), "オープニング/中村 (entry 21)"},
      {"みさと", span(67, 107), nullptr},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ", {}, "or モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ (folder, 12 entries): give more of its path"},
      {"5-3", {}, "'5-3': a range runs from its lower index to its higher one"},
      {"0-2", {}, "entries are numbered 1 to 163"},
      {"160-170", {}, "entries are numbered 1 to 163"},
      {"3,nothing", {}, "no entry 'nothing'"},
      {"3,", {}, "'3,' has an empty item in its list"},
      {"3,,4", {}, "empty item"},
      {",", {}, "empty item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    host::EntrySelection selection;
    std::string error;
    const bool ok = host::SelectEntries(walk, c.Reference, selection, error);
    if (c.Indices.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.Message), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
      continue;
    }
    ASSERT_TRUE(ok) << error;
    std::vector<int> indices;
    for (const WalkNode* node : selection.Entries) indices.push_back(node->Index);
    EXPECT_EQ(indices, c.Indices);
    if (c.Message) {
      ASSERT_EQ(selection.Notes.size(), 1u);
      EXPECT_NE(selection.Notes[0].find(c.Message), std::string::npos) << selection.Notes[0];
    } else {
      EXPECT_TRUE(selection.Notes.empty()) << selection.Notes[0];
    }
  }
}

// The fold of the command (ICU's NFKC case fold where the build has ICU) and the built-in one
// of the Windows build agree on every caption and on what people type for them.
TEST(CaptionFold, TheBuiltInFoldAgreesWithTheLibraryOne) {
  const struct {
    const char* Text;
    const char* Folded;
  } cases[] = {
      {"ｱｰｹｰﾄﾞﾓｰﾄﾞ縦", "アーケードモード縦"},
      {"ﾊﾟﾀｰﾝ1-1", "パターン1-1"},
      {"ｳﾞｧﾜﾞｦﾞ", "ヴァヷヺ"},
      {"ﾎﾟﾎﾞﾎ", "ポボホ"},
      {"ﾟｱ", "\u309Aア"},  // a mark with nothing to compose stays a combining mark
      {"ｱﾞ", "ア\u3099"},
      {"ｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞ", "ガギグゲゴザジズゼゾダヂヅデドバビブベボ"},
      {"｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰ", "。「」、・ヲァィゥェォャュョッー"},
      {"ＮＯＲＶ（大）　Z-DINEmkIII", "norv(大) z-dinemkiii"},
      {"ＡＢＣａｂｃ０１２！～", "abcabc012!~"},
      {"ソラミツ", "ソラミツ"},
      {"\xFF" "a", "\uFFFDa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(host::FoldCaptionBuiltin(c.Text), c.Folded);
    EXPECT_EQ(host::FoldCaption(c.Text), c.Folded);
  }
  for (const WalkNode& node : WalkCatalogue(kDescriptor.Root).Nodes) {
    const std::string caption = text::ShiftJisToUtf8(node.Node->Caption);
    SCOPED_TRACE(caption);
    EXPECT_EQ(host::FoldCaptionBuiltin(caption), host::FoldCaption(caption));
  }
}

TEST(EntryReference, CaptionPathsRunFromTheTopFolder) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  EXPECT_EQ(host::CaptionPathText(*walk.Entry(27)), "ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1");
  EXPECT_EQ(host::CaptionPathText(walk.Nodes.front()), "ソラミツ");
  const std::vector<std::string> path = host::CaptionPath(*walk.Entry(162));
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[1], "その他");
  EXPECT_EQ(path[2], "ﾗﾝｷﾝｸﾞ表示画面・縦");
}

}  // namespace
}  // namespace mirotel
