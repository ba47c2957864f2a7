// Naming an entry on the command line: by index, by caption path, or by the tail of one.
#include <gtest/gtest.h>

#include <string>

#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "plugin/plugin.h"

namespace mirotel {
namespace {

// Checks how a typed reference is matched to a catalogue entry, and how a node is turned back into
// its caption path. Each table row is resolved against a walk of the plug-in's own tree and must
// give either the expected index or a one-line refusal containing the given text. The rows show
// that leading zeros and stray slashes are ignored, that the top folder may be left out, and that
// a tail shared by several entries is refused. The second test goes the other way, from node to
// path.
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
      {"stage1", 0, "names 3 entries: 27 ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1, 34 "},
      {"背景", 0, "names 2 entries"},
      {"モモコボンバー/私服", 0, "no entry"},
      {"ユキ", 0, "is a folder"},
      {"中村", 0, "is a folder"},
      {"ソラミツ", 0, "is a folder"},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ", 0, "is a folder"},
      // Half-width and full-width middle dots are different characters.
      {"ﾗﾝｷﾝｸﾞ表示画面･縦", 0, "no entry"},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾋﾟﾛｰｸﾞ/モモコ", 0, "no entry"},
      {"", 0, "give an index or a caption path"},
      {"/", 0, "give an index or a caption path"},
      {"-3", 0, "no entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reference);
    std::string error;
    const WalkNode* node = host::ResolveEntry(walk, c.Reference, error);
    // Entries are numbered from 1, so 0 is free to mark a refused row. Only those rows use
    // Message, which is null in the others.
    if (c.Index > 0) {
      // Stops the whole test on null, because the next line dereferences the node.
      ASSERT_NE(node, nullptr) << error;
      EXPECT_EQ(node->Index, c.Index);
    } else {
      EXPECT_EQ(node, nullptr);
      EXPECT_NE(error.find(c.Message), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(EntryReference, CaptionPathsRunFromTheTopFolder) {
  const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  EXPECT_EQ(host::CaptionPathText(*walk.Entry(27)), "ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1");
  EXPECT_EQ(host::CaptionPathText(walk.Nodes.front()), "ソラミツ");
  const std::vector<std::string> path = host::CaptionPath(*walk.Entry(162));
  // The size must hold before path[1] and path[2] are read.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[1], "その他");
  EXPECT_EQ(path[2], "ﾗﾝｷﾝｸﾞ表示画面・縦");
}

}  // namespace
}  // namespace mirotel
