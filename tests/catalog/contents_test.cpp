// SPDX-License-Identifier: GPL-3.0-or-later
// What the catalogue holds, checked against the game's catalogue tables field by field.
// Entries are found by their UTF-8 caption paths through the host's entry resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "plugin/plugin.h"
#include "text/text.h"

namespace mirotel {
namespace {

const CatalogueWalk& Walk() {
  static const CatalogueWalk walk = WalkCatalogue(kDescriptor.Root);
  return walk;
}

// Reports a path that does not resolve, with the resolver's reason, and then returns null without
// ending the test. Callers must check for null before they read the node.
const TCatalogNode* Entry(const std::string& path) {
  std::string error;
  const WalkNode* node = host::ResolveEntry(Walk(), path, error);
  EXPECT_NE(node, nullptr) << path << ": " << error;
  return node ? node->Node : nullptr;
}

// Gives a null name a text of its own, so an absent file compares equal only to an absent file and
// a failure message stays printable. Both sides of a comparison pass through here and are
// converted alike.
std::string Name(const char* text) { return text ? text::ShiftJisToUtf8(text) : std::string("(nil)"); }

// Own and Shared state how many entries refer to the same record address: exactly one, or more
// than one. Two separate records with equal values would not count as shared.
enum class Record { None, OwnDirect, SharedDirect, OwnTiled, StripList };

// A full row: every field of the node and of its parameter record.
struct FullRow {
  const char* Path;
  std::uint32_t Flags;
  std::uint16_t Width, Height, Pitch, Aux;
  const char* Backdrop;  // path, or nullptr
  const char* PaletteFile;
  std::uint32_t PaletteOffset;
  const char* ImageFile;
  std::uint32_t ImageOffset, ImageSize;
  Record Params;
  // TDirectParams {PaletteSize, PaletteSkip, ImageSkip}, or TTiledParams {MapOffset, MapSize,
  // MapSkip, PaletteSize, PaletteSkip, ImageSkip} with MapFile below.
  std::vector<std::uint32_t> Values;
  // Defaults to null so that rows without a tiled record can leave it out.
  const char* MapFile = nullptr;
};

// The ASSERT lines return from this function only, so a row that fails early does not keep the
// caller from checking the rows after it.
void ExpectRow(const FullRow& row) {
  SCOPED_TRACE(row.Path);
  const TCatalogNode* node = Entry(row.Path);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Flags, row.Flags);
  EXPECT_EQ(node->Width, row.Width);
  EXPECT_EQ(node->Height, row.Height);
  EXPECT_EQ(node->Pitch, row.Pitch);
  EXPECT_EQ(node->Aux, row.Aux);
  // Compares addresses: the backdrop must be the very node that the path resolves to, not one with
  // equal fields.
  EXPECT_EQ(node->Backdrop, row.Backdrop ? Entry(row.Backdrop) : nullptr);
  EXPECT_EQ(Name(node->PaletteFile), Name(row.PaletteFile));
  EXPECT_EQ(node->PaletteOffset, row.PaletteOffset);
  EXPECT_EQ(Name(node->ImageFile), Name(row.ImageFile));
  EXPECT_EQ(node->ImageOffset, row.ImageOffset);
  EXPECT_EQ(node->ImageSize, row.ImageSize);
  const ParamsKind kind = ParamsKindOf(*node);
  int sharers = 0;
  for (const WalkNode& other : Walk().Nodes) {
    // The entry itself is among the nodes counted, so a record of its own gives 1. Index 0 is left
    // out, and the kind is compared along with the address.
    if (other.Index > 0 && ParamsKindOf(*other.Node) == kind && other.Node->Params.Raw == node->Params.Raw) ++sharers;
  }
  switch (row.Params) {
    case Record::None:
      EXPECT_EQ(kind, ParamsKind::None);
      EXPECT_EQ(node->Params.Raw, nullptr);
      break;
    case Record::OwnDirect:
    case Record::SharedDirect: {
      // The kind is settled before the record is read through Params.Direct, since Params can also
      // hold a tiled record or a strip list. A mismatch leaves the function here.
      ASSERT_EQ(kind, ParamsKind::Direct);
      const TDirectParams& p = *node->Params.Direct;
      // Comparing whole vectors also catches a row that lists too few or too many values.
      EXPECT_EQ(std::vector<std::uint32_t>({p.PaletteSize, p.PaletteSkip, p.ImageSkip}), row.Values);
      if (row.Params == Record::OwnDirect) {
        EXPECT_EQ(sharers, 1);
      } else {
        EXPECT_GT(sharers, 1);
      }
      break;
    }
    case Record::OwnTiled: {
      ASSERT_EQ(kind, ParamsKind::Tiled);
      const TTiledParams& p = *node->Params.Tiled;
      EXPECT_EQ(Name(p.MapFile), Name(row.MapFile));
      EXPECT_EQ(std::vector<std::uint32_t>({p.MapOffset, p.MapSize, p.MapSkip, p.PaletteSize, p.PaletteSkip, p.ImageSkip}),
                row.Values);
      EXPECT_EQ(sharers, 1);
      break;
    }
    case Record::StripList:
      ASSERT_EQ(kind, ParamsKind::Strips);
      // The two arcade endings, for the upright and the sideways screen, point to one strip list.
      // Their rows leave Values empty because only the sharing is checked.
      EXPECT_EQ(sharers, 2);
      break;
  }
}

// One complete entry of each kind (two for 0x8050: a shared and an own record).
TEST(CatalogueContents, OneCompleteEntryOfEachKind) {
  // Some values can be worked out from others. The first map covers 320 by 224 pixels in cells of
  // 8: 40 * 28 cells at two bytes are 0x8C0. In the naming screen, Pitch 92 and Aux 30 are its
  // place on the backdrop: 92 + 216 = 308 and 30 + 194 = 224, inside 320 by 224. In the 0x9152
  // row, Pitch 512 is the stored row length for a picture 294 wide.
  const FullRow rows[] = {
      {"オープニング/ユキ(大)", 0x0251, 320, 224, 0, 0, nullptr, "prolog.bin", 0x84AB0, "prolog.bin", 0x2AFF4, 0x545F,
       Record::OwnTiled, {0x7D404, 0x8C0, 0, 0x200, 0, 0}, "prolog.bin"},
      {"ユキ/ﾒﾆｭｰ画面・その2", 0xB651, 160, 208, 0, 0, nullptr, "ykbin", 0x3DCEC, "ykbin", 4, 0x54B6, Record::OwnTiled,
       {4, 0x5572, 0xA204, 0x240, 0, 0x5204}, "ykbin"},
      {"ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1", 0x8050, 320, 224, 0, 0, nullptr, "load00.chr", 0xA880, "load00.chr", 0x14,
       0xA866, Record::SharedDirect, {0, 0, 0xA0C}},
      {"モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/私服", 0x8050, 232, 192, 0, 0, nullptr, "momob1.chr", 0x12270, "momob1.chr", 0x28,
       0x39FA, Record::OwnDirect, {0, 0, 0x5728}},
      {"みさと/静止", 0x4050, 320, 224, 0, 0, "みさと/背景", "misato.m_k", 4, "misato.m_k", 0x10D8, 0x2AC4,
       Record::SharedDirect, {0, 0, 0xA0C}},
      {"データモード/ｴｸｾﾘｵﾝ・ﾀｲﾄﾙﾛｺﾞ", 0x9152, 294, 82, 512, 0, nullptr, "dtexbin", 0x32AC, "dtexbin", 0x32AC, 0x328E,
       Record::SharedDirect, {0x254, 0x14, 0x220}},
      {"ユキ/ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面1", 0x0040, 216, 194, 92, 30, "その他/ﾈｰﾐﾝｸﾞ画面・横", "yname.bin", 0x13A00,
       "yname.bin", 0x2087B, 0xA8C0, Record::None, {}},
      {"中村/中村(その1)", 0x2241, 224, 456, 0, 0, nullptr, "stconnk2.bin", 0x1E608, "stconnk1.bin", 0, 0xAA40,
       Record::OwnTiled, {0x1C280, 0xC78, 0, 0x200, 0, 0}, "stconnk2.bin"},
      {"その他/ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ縦)", 0x0062, 320, 224, 0, 0, nullptr, nullptr, 0, "endt01.bin", 0x4C44, 0x23000,
       Record::StripList, {}},
  };
  for (const FullRow& row : rows) ExpectRow(row);
}

// The tables of "ユキ", "中村" and "その他" give every field of their host-decoded entries.
TEST(CatalogueContents, HostDecodedTables) {
  // The four maps of "中村" lie end to end in stconnk2.bin: 0x1C280 + 0xC78 = 0x1CEF8, then 0x1D27C
  // and 0x1D7F8, and the last ends at 0x1E608, where the palette starts. ImageSize need not be
  // Width times Height: 0x12C00 is 240 rows of 320 bytes, although those pictures show 224.
  const FullRow rows[] = {
      {"ユキ/ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ1", 0x40, 232, 224, 0, 0, nullptr, "ending.bin", 0x418, "ending.bin", 0xDB87, 0xCB00, Record::None, {}},
      {"ユキ/ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ2", 0x40, 232, 224, 0, 0, nullptr, "ending.bin", 0x418, "ending.bin", 0x3613D, 0xCB00, Record::None, {}},
      {"ユキ/ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面1", 0x40, 224, 200, 0, 20, "その他/ﾈｰﾐﾝｸﾞ画面・縦", "tname.bin", 0x13A00, "tname.bin", 0x209FB, 0xAF00, Record::None, {}},
      {"ユキ/ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面2", 0x40, 224, 216, 0, 0, "その他/ﾈｰﾐﾝｸﾞ画面・縦", "tname.bin", 0x13E00, "tname.bin", 0x3C07C, 0xBD00, Record::None, {}},
      {"ユキ/ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面2", 0x40, 184, 200, 124, 24, "その他/ﾈｰﾐﾝｸﾞ画面・横", "yname.bin", 0x13C00, "yname.bin", 0x2C33B, 0x8FC0, Record::None, {}},
      {"ユキ/ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面3", 0x40, 272, 210, 48, 14, "その他/ﾈｰﾐﾝｸﾞ画面・横", "yname.bin", 0x13E00, "yname.bin", 0x397BB, 0xDF20, Record::None, {}},
      {"中村/中村(その2)", 0x2241, 144, 200, 0, 0, nullptr, "stconnk2.bin", 0x1E608, "stconnk1.bin", 0, 0xFBC0, Record::OwnTiled, {0x1CEF8, 0x384, 0, 0x200, 0, 0}, "stconnk2.bin"},
      {"中村/中村(その3)", 0x2241, 208, 216, 0, 0, nullptr, "stconnk2.bin", 0x1E608, "stconnk1.bin", 0, 0x15B40, Record::OwnTiled, {0x1D27C, 0x57C, 0, 0x200, 0, 0}, "stconnk2.bin"},
      {"中村/背景", 0x2241, 240, 480, 0, 0, nullptr, "stconnk2.bin", 0x1E808, "stconnk2.bin", 0, 0xE140, Record::OwnTiled, {0x1D7F8, 0xE10, 0, 0x200, 0, 0}, "stconnk2.bin"},
      {"その他/ｾｰﾌﾞﾃﾞｰﾀ作成時", 0x40, 640, 448, 0, 0, nullptr, "back1.bin", 0x4640C, "back1.bin", 0xC, 0x46000, Record::None, {}},
      {"その他/ｾｰﾌﾞﾃﾞｰﾀ作成失敗時", 0x40, 320, 224, 0, 0, nullptr, "back2.bin", 0x11A0C, "back2.bin", 0xB, 0x11800, Record::None, {}},
      {"その他/ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ横)", 0x62, 320, 224, 0, 0, nullptr, nullptr, 0, "endy01.bin", 0x4644, 0x23000, Record::StripList, {}},
      {"その他/ﾈｰﾐﾝｸﾞ画面・縦", 0x40, 320, 224, 0, 0, nullptr, "tname.bin", 0, "tname.bin", 0x200, 0x12C00, Record::None, {}},
      {"その他/ﾈｰﾐﾝｸﾞ画面・横", 0x40, 320, 224, 0, 0, nullptr, "yname.bin", 0, "yname.bin", 0x200, 0x12C00, Record::None, {}},
      {"その他/ﾗﾝｷﾝｸﾞ表示画面・縦", 0x40, 320, 224, 0, 0, nullptr, "trank.bin", 0, "trank.bin", 0x200, 0x12C00, Record::None, {}},
      {"その他/ﾗﾝｷﾝｸﾞ表示画面・横", 0x40, 320, 224, 0, 0, nullptr, "yrank.bin", 0, "yrank.bin", 0x200, 0x12C00, Record::None, {}},
      {"みさと/背景", 0x40, 320, 224, 0, 0, nullptr, "ykabg01.bmp", 0, "ykabg01.bmp", 0x200, 0x12C00, Record::None, {}},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ/みき&みさと", 0x40, 640, 448, 0, 0, nullptr, "epl5.bg", 0, "epl5.bg", 0x2A00, 0x46000, Record::None, {}},
  };
  for (const FullRow& row : rows) ExpectRow(row);
}

// The menu pictures of "ユキ" read one packed stream from offset 4 of ykbin.
TEST(CatalogueContents, MenuPicturesTakeTheirPiecesOutOfOneStream) {
  // Sizes count packed bytes from offset 4, skips count unpacked bytes, so both grow with the
  // number. Each picture's cells are followed by its map: 160 by 208 in cells of 16 gives 10 * 13
  // * 2 = 0x104 bytes, and 0x5100 + 0x104 = 0x5204 is where picture 2 starts. Picture 13 is 11
  // cells wide, its map takes 0x11E bytes and ends at 0x4354E, and picture 14 starts at the next
  // multiple of 4, 0x43550.
  const struct {
    int Number;
    std::uint32_t ImageSize, ImageSkip, MapSize, MapSkip;
  } rows[] = {
      {1, 0x2B09, 0, 0x2B09, 0x5100},           {2, 0x54B6, 0x5204, 0x5572, 0xA204},
      {3, 0x7E7B, 0xA308, 0x7F37, 0xF308},      {4, 0xA643, 0xF40C, 0xA6F9, 0x1440C},
      {5, 0xCD6B, 0x14510, 0xCE22, 0x19410},    {6, 0xF53E, 0x19514, 0xF5F4, 0x1E514},
      {7, 0x11ECF, 0x1E618, 0x11F8B, 0x23618},  {8, 0x14969, 0x2371C, 0x14A25, 0x2871C},
      {9, 0x17478, 0x28820, 0x17539, 0x2DC20},  {10, 0x19F1D, 0x2DD24, 0x19FDC, 0x32F24},
      {11, 0x1C9F0, 0x33028, 0x1CAAF, 0x38228}, {12, 0x1F85A, 0x3832C, 0x1F926, 0x3DC2C},
      {13, 0x22615, 0x3DD30, 0x226E2, 0x43430}, {14, 0x25248, 0x43550, 0x2530C, 0x48950},
  };
  for (const auto& row : rows) {
    const std::string path = "ユキ/ﾒﾆｭｰ画面・その" + std::to_string(row.Number);
    SCOPED_TRACE(path);
    const TCatalogNode* node = Entry(path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Flags, 0xB651u);
    EXPECT_EQ(node->Width, row.Number == 13 ? 176 : 160);
    EXPECT_EQ(node->Height, 208);
    EXPECT_EQ(Name(node->ImageFile), "ykbin");
    EXPECT_EQ(node->ImageOffset, 4u);
    EXPECT_EQ(node->ImageSize, row.ImageSize);
    EXPECT_EQ(node->PaletteOffset, 0x3DCECu);
    // Must hold before the next line reads the record as a tiled one. Here a failure ends the
    // whole test, so later pictures go unchecked.
    ASSERT_EQ(ParamsKindOf(*node), ParamsKind::Tiled);
    const TTiledParams& tiled = *node->Params.Tiled;
    EXPECT_EQ(Name(tiled.MapFile), "ykbin");
    EXPECT_EQ(tiled.MapOffset, 4u);
    EXPECT_EQ(tiled.MapSize, row.MapSize);
    EXPECT_EQ(tiled.MapSkip, row.MapSkip);
    EXPECT_EQ(tiled.ImageSkip, row.ImageSkip);
    EXPECT_EQ(tiled.PaletteSize, 0x240u);
    EXPECT_EQ(tiled.PaletteSkip, 0u);
  }
}

// Single values the tables state outside the full rows.
TEST(CatalogueContents, StatedValues) {
  // A plain enum, not an enum class: the facts name its values without a prefix, and
  // std::to_string takes them as numbers for the trace.
  enum Field { PaletteOffset, ImageOffset, ImageSize, MapSize, ImageSkip, Width, Height };
  // Map sizes written as products are columns * rows * 2 bytes, with cells of 8 pixels: 40 * 28 *
  // 2 is the 0x8C0 that other rows give as a number.
  const struct {
    const char* Path;
    Field What;
    std::uint32_t Value;
  } facts[] = {
      {"オープニング/YOU & ME 1", PaletteOffset, 0xBCE80},
      {"オープニング/YOU & ME 1", Height, 480},
      {"オープニング/YOU & ME 2", PaletteOffset, 0xBD080},
      {"オープニング/YOU & ME 2", MapSize, 0x12C0},
      {"オープニング/ユキ(小)", PaletteOffset, 0x84CB0},
      {"オープニング/みさと(小)", PaletteOffset, 0x868B0},
      {"オープニング/中村", PaletteOffset, 0x86EB0},
      {"オープニング/中村", MapSize, 0x8C0},
      {"オープニング/加藤", MapSize, 0x8C0},
      {"オープニング/ユキ", PaletteOffset, 0x874B0},
      {"オープニング/ユキ", MapSize, 0x8C0},
      {"オープニング/モモコ", PaletteOffset, 0x876B0},
      {"オープニング/全員集合", PaletteOffset, 0x87AB0},
      {"オープニング/全員集合", MapSize, 40 * 28 * 2},
      {"オープニング/ﾀｲﾄﾙ画面・背景1", PaletteOffset, 0x2A280},
      {"オープニング/ﾀｲﾄﾙ画面・背景2", PaletteOffset, 0x2A480},
      {"オープニング/ﾀｲﾄﾙ画面・背景2", Width, 840},
      {"オープニング/Z-DINEmkIII(小)", MapSize, 41 * 22 * 2},
      {"オープニング/ユキ(小)", MapSize, 17 * 25 * 2},
      {"ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ/stage9", ImageOffset, 0x14},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/私服", ImageOffset, 0x58},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ｳｻｷﾞ", ImageSkip, 0x9328},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ｽｸｰﾙ水着", ImageSkip, 0x9328},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ﾀﾝｸﾄｯﾌﾟ", ImageSkip, 0x9128},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ﾜｲｼｬﾂ", ImageSkip, 0x9128},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ﾒｲﾄﾞ服", PaletteOffset, 0x2BA40},
      {"モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ/ﾄﾚﾊﾟﾝ", Height, 216},
      {"モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ", PaletteOffset, 0x12270},
      {"みさと/ﾊﾟﾀｰﾝ1-1", ImageOffset, 0x3BAC},
      {"みさと/ﾊﾟﾀｰﾝ5-1", ImageOffset, 0x21C},
      {"みさと/ﾊﾟﾀｰﾝ5-1", PaletteOffset, 4},
      {"データモード/ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ", ImageOffset, 0x8E58},
      {"データモード/ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ", ImageSize, 0x1622E},
      {"データモード/おしまい", ImageOffset, 0x5C5F0},
      {"データモード/おしまい", PaletteOffset, 0x5C5F0},
      {"データモード/おしまい", ImageSize, 0xF655},
      {"データモード/おしまい", Width, 320},
      {"データモード/おしまい", Height, 240},
      {"データモード/ﾓﾓｺ120%・ﾀｲﾄﾙﾛｺﾞ", Height, 176},
  };
  for (const auto& fact : facts) {
    SCOPED_TRACE(std::string(fact.Path) + " field " + std::to_string(fact.What));
    const TCatalogNode* node = Entry(fact.Path);
    ASSERT_NE(node, nullptr);
    std::uint32_t value = 0;
    switch (fact.What) {
      case PaletteOffset: value = node->PaletteOffset; break;
      case ImageOffset: value = node->ImageOffset; break;
      case ImageSize: value = node->ImageSize; break;
      case Width: value = node->Width; break;
      case Height: value = node->Height; break;
      case MapSize:
        // MapSize lives in the tiled record and ImageSkip is read from the direct one, so each
        // checks the kind before it follows the pointer. A fact about the wrong kind of entry
        // stops the test here.
        ASSERT_EQ(ParamsKindOf(*node), ParamsKind::Tiled);
        value = node->Params.Tiled->MapSize;
        break;
      case ImageSkip:
        ASSERT_EQ(ParamsKindOf(*node), ParamsKind::Direct);
        value = node->Params.Direct->ImageSkip;
        break;
    }
    EXPECT_EQ(value, fact.Value);
  }
}

// Per folder: the game files its entries read, and which file each entry names.
TEST(CatalogueContents, GameFilesByFolder) {
  // Files are compared as sets, so a file that a folder does not list fails just as a missing one
  // does. A tiled entry's map file counts as well as its palette and image files.
  const struct {
    const char* Folder;
    std::set<std::string> Files;
  } folders[] = {
      {"オープニング", {"prolog.bin", "opening.bin"}},
      {"ロード画面",
       {"load00.chr", "load01.chr", "load02.chr", "load05.chr", "load06.chr", "load07.chr", "load08.chr", "load10.chr",
        "load11.chr", "load12.chr", "load15.chr", "load16.chr", "load17.chr", "load18.chr", "load20.chr", "load21.chr",
        "load22.chr", "load23.chr", "load24.chr", "load25.chr", "load26.chr", "load27.chr", "load28.chr"}},
      {"モモコボンバー", {"momob1.chr", "momob2.chr"}},
      {"みさと", {"misato.m_k", "misato4.m_k", "ykabg01.bmp"}},
      {"ユキ", {"ykbin", "ending.bin", "tname.bin", "yname.bin"}},
      {"中村", {"stconnk1.bin", "stconnk2.bin"}},
      {"ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ", {"epl0.bg", "epl1.bg", "epl2.bg", "epl3.bg", "epl4.bg", "epl5.bg"}},
      {"データモード", {"dtexbin", "dtfzbin", "dtfcbin", "dtmkbin", "dtbsbin", "dtpabin"}},
      {"その他",
       {"back1.bin", "back2.bin", "endt01.bin", "endy01.bin", "tname.bin", "yname.bin", "trank.bin", "yrank.bin"}},
  };
  std::set<std::string> all;
  for (const auto& folder : folders) {
    std::set<std::string> files;
    for (const WalkNode& node : Walk().Nodes) {
      // Folders[0] is the root and Folders[1] the folder right below it, so entries in deeper
      // folders count for their top-level one. Index is tested first, which keeps Folders[1] from
      // being read for nodes that are not entries.
      if (node.Index == 0 || Name(node.Folders[1]->Caption) != folder.Folder) continue;
      // Strip entries have no palette file, and a std::string must not be built from null.
      // ImageFile is inserted without such a test, so every entry has to name one.
      if (node.Node->PaletteFile) files.insert(node.Node->PaletteFile);
      files.insert(node.Node->ImageFile);
      if (ParamsKindOf(*node.Node) == ParamsKind::Tiled) files.insert(node.Node->Params.Tiled->MapFile);
    }
    EXPECT_EQ(files, folder.Files) << folder.Folder;
    all.insert(files.begin(), files.end());
  }
  // The folder sets add up to 56 names, but tname.bin and yname.bin stand in two of them, which
  // leaves 54 different files.
  EXPECT_EQ(all.size(), 54u);

  // Loading screens: one file each, in catalogue order.
  const char* load_files[] = {"load00.chr", "load01.chr", "load02.chr", "load05.chr", "load06.chr", "load07.chr",
                              "load08.chr", "load10.chr", "load11.chr", "load12.chr", "load15.chr", "load16.chr",
                              "load17.chr", "load18.chr", "load20.chr", "load21.chr", "load22.chr", "load23.chr",
                              "load24.chr", "load25.chr", "load26.chr", "load27.chr", "load28.chr"};
  // The 26 entries of "オープニング" come first, so the loading screens have the walk indices 27 to 49.
  // A new entry ahead of them shifts this range.
  for (int i = 0; i < 23; ++i) {
    const TCatalogNode& node = *Walk().Entry(27 + i)->Node;
    EXPECT_STREQ(node.ImageFile, load_files[i]);
    EXPECT_STREQ(node.PaletteFile, load_files[i]);
  }
  // "オープニング": cells and map in opening.bin for the eight "(小)" pictures, else in prolog.bin.
  for (int index = 1; index <= 26; ++index) {
    const WalkNode& node = *Walk().Entry(index);
    // The caption is converted first because the search text is UTF-8 while the stored caption is
    // Shift-JIS.
    const bool small = Name(node.Node->Caption).find("(小)") != std::string::npos;
    EXPECT_STREQ(node.Node->ImageFile, small ? "opening.bin" : "prolog.bin") << index;
    EXPECT_STREQ(node.Node->Params.Tiled->MapFile, node.Node->ImageFile) << index;
    EXPECT_STREQ(node.Node->PaletteFile, "prolog.bin") << index;
  }
}

// ---- Stand-ins ---------------------------------------------------------------------------

TEST(CatalogueStandIns, ListTheEntriesNotYetMeasuredInWalkOrder) {
  const std::span<const StandIn> stand_ins = StandIns();
  // The placement test below counts 123 entries that follow a rule. Seven of those are measured,
  // the ones named by number in `measured`, and the remaining 116 are listed here. Measuring
  // another entry changes this count and that set together.
  ASSERT_EQ(stand_ins.size(), 116u);
  int previous = 0;
  std::set<int> listed;
  for (const StandIn& stand_in : stand_ins) {
    // Starting from 0 and strictly rising, the indices can neither repeat nor include 0.
    EXPECT_GT(stand_in.Index, previous);
    previous = stand_in.Index;
    const WalkNode* node = Walk().Entry(stand_in.Index);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Node, stand_in.Entry);
    // Compares addresses, so the lookup must return the element of this same table and not a copy.
    EXPECT_EQ(FindStandIn(stand_in.Index), &stand_in);
    listed.insert(stand_in.Index);
    // The mask holds stand-in fields only, each named by the one table, in record order.
    const char* field_names[] = {"PaletteOffset", "ImageOffset", "ImageSize", "MapOffset", "ImageSkip"};
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      if (!(stand_in.Mask & (1u << bit))) continue;
      // Guards the index into field_names: bit 0 is PaletteOffset and bit 4 is ImageSkip, and a
      // higher bit in the mask stops the test before the array is read past its end.
      ASSERT_LT(bit, std::size(field_names)) << stand_in.Index;
      EXPECT_EQ(StandInFieldName(1u << bit), field_names[bit]);
      // Checks the way back too: the name of a bit must lead to that same bit.
      EXPECT_EQ(StandInFieldNamed(field_names[bit]), 1u << bit);
    }
    EXPECT_NE(stand_in.Mask, 0u);
  }
  // Measured: every host-decoded entry, the 14 menu pictures and the entries whose positions
  // the tables give in full.
  std::set<int> measured = {3, 27, 50, 67, 139, 140, 155};
  for (int i = 108; i <= 121; ++i) measured.insert(i);
  for (const WalkNode& node : Walk().Nodes) {
    // Adds the entries that the host decodes, found by their flags, so they need no list of
    // numbers here.
    if (node.Index > 0 && !node.Node->Bits().PluginDecoded()) measured.insert(node.Index);
  }
  for (int index = 1; index <= 163; ++index) {
    // Each index must be in exactly one of the two sets. An entry that is both listed and measured
    // fails, and so does one that is in neither.
    EXPECT_EQ(listed.count(index) == 0, measured.count(index) == 1) << index;
  }
  // The indices just outside 1 to 163 give null.
  EXPECT_EQ(FindStandIn(0), nullptr);
  EXPECT_EQ(FindStandIn(164), nullptr);
}

// A stand-in stands only in a field that the tables leave open for its folder.
TEST(CatalogueStandIns, StandOnlyWhereTheTablesLeaveValuesOpen) {
  const struct {
    const char* Folder;
    std::uint32_t Allowed;
  } folders[] = {
      {"オープニング", kStandInImageOffset | kStandInImageSize | kStandInMapOffset},
      {"ロード画面", kStandInImageSize | kStandInPaletteOffset},
      {"モモコボンバー", kStandInImageOffset | kStandInImageSize | kStandInImageSkip},
      {"みさと", kStandInImageOffset | kStandInImageSize},
      {"データモード", kStandInImageOffset | kStandInImageSize | kStandInPaletteOffset},
  };
  for (const StandIn& stand_in : StandIns()) {
    const std::string folder = Name(Walk().Entry(stand_in.Index)->Folders[1]->Caption);
    const auto* row = std::find_if(std::begin(folders), std::end(folders),
                                   [&](const auto& f) { return folder == f.Folder; });
    ASSERT_NE(row, std::end(folders)) << "a stand-in in " << folder;
    EXPECT_EQ(stand_in.Mask & ~row->Allowed, 0u) << stand_in.Index << " " << stand_in.Mask;
    // Stand-in sizes leave room for a packed picture: a multiple of 4, above zero.
    if (stand_in.Mask & kStandInImageSize) {
      EXPECT_GT(stand_in.Entry->ImageSize, 0u);
      EXPECT_EQ(stand_in.Entry->ImageSize % 4, 0u) << stand_in.Index;
    }
  }
}

// The rule that places each entry's data: one per kind, the same for the stated entries of
// the kind, and on each stand-in the rule of its entry.
TEST(CataloguePlacementRules, OnePerKindOfStoredData) {
  using catalog::Place;
  using catalog::PlaceRule;
  const struct {
    const char* Folder;
    std::uint32_t Flags;  // 0: any
    PlaceRule Rule;
    Place Palette;
    bool InFileOrder;  // the kind's pictures lie in catalogue order through each file
  } kinds[] = {
      {"オープニング", 0x0251, PlaceRule::CellsAndMap, Place::Stated, false},
      {"ロード画面", 0x8050, PlaceRule::PaletteBehind, Place::BehindImage, false},
      {"モモコボンバー", 0x8050, PlaceRule::ChainRounded, Place::Stated, true},
      {"みさと", 0x4050, PlaceRule::BackToBack, Place::Stated, true},
      {"データモード", 0x9152, PlaceRule::OneStream, Place::AtImage, true},
  };
  // Counts the entries that match a kind, so that a changed folder name or flag value cannot
  // quietly turn a row of the table into one that checks nothing.
  int ruled = 0;
  for (const WalkNode& node : Walk().Nodes) {
    if (node.Index == 0) continue;
    const catalog::PlacementRule& rule = PlacementRuleOf(node.Index);
    const std::string folder = Name(node.Folders[1]->Caption);
    // Folder and flags must both match. "みさと/背景" lies in a listed folder but has flags 0x0040
    // instead of 0x4050, so it matches no kind and must have no rule.
    const auto* kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) {
      return folder == k.Folder && node.Node->Flags == k.Flags;
    });
    if (kind == std::end(kinds)) {
      EXPECT_EQ(rule.Rule, PlaceRule::None) << node.Index;
      EXPECT_FALSE(rule.InFileOrder) << node.Index;
      continue;
    }
    ++ruled;
    EXPECT_EQ(rule.Rule, kind->Rule) << node.Index;
    EXPECT_EQ(rule.InFileOrder, kind->InFileOrder) << node.Index;
    // Where palettes of cell pictures lie is not compared, so the Palette value in that row of the
    // table has no effect.
    if (kind->Rule != PlaceRule::CellsAndMap) {
      EXPECT_EQ(rule.Palette, kind->Palette) << node.Index;
    }
    // The skip range only where the entry's own record holds a skip left open, and the
    // stream's layout only for a stream of palette and pixels.
    EXPECT_EQ(rule.Skip.Empty(), kind->Rule != PlaceRule::ChainRounded) << node.Index;
    // The palette takes 0x200 bytes from 0x14 up to 0x214, and the pixel rows begin at 0x220.
    // These are the same 0x14 and 0x220 that the records of 0x9152 entries hold as PaletteSkip and
    // ImageSkip.
    if (kind->Rule == PlaceRule::OneStream) {
      EXPECT_EQ(rule.Head.PaletteAt, 0x14u);
      EXPECT_EQ(rule.Head.PaletteEnd, 0x214u);
      EXPECT_EQ(rule.Head.RowsAt, 0x220u);
    } else {
      EXPECT_EQ(rule.Head.RowsAt, 0u) << node.Index;
    }
  }
  // The terms follow the order of the kinds table, 123 in all. With 163 entries, 40 are left
  // without a rule.
  EXPECT_EQ(ruled, 26 + 23 + 17 + 40 + 17);
  // The low end of this range equals the ImageSkip of 0x5728 that the full row for this entry
  // states.
  const catalog::PlacementRule& costume = PlacementRuleOf(Walk().IndexOf(Entry("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/私服")));
  EXPECT_EQ(costume.Skip.Low, 0x5728u);
  EXPECT_EQ(costume.Skip.High, 0xBCA8u);
  EXPECT_EQ(costume.Image, Place::Stated);
  // Entries of one kind share the rule but not always the place of the image: this one is placed
  // by the chain, while the one above has a stated offset.
  EXPECT_EQ(PlacementRuleOf(Walk().IndexOf(Entry("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/体操服"))).Image, Place::ChainRounded);
  for (const StandIn& stand_in : StandIns()) {
    const catalog::PlacementRule& rule = PlacementRuleOf(stand_in.Index);
    EXPECT_EQ(stand_in.Rule.Rule, rule.Rule) << stand_in.Index;
    EXPECT_EQ(stand_in.Rule.Image, rule.Image) << stand_in.Index;
    EXPECT_EQ(stand_in.Rule.Skip.High, rule.Skip.High) << stand_in.Index;
    EXPECT_NE(rule.Rule, PlaceRule::None) << stand_in.Index;
  }
  // An index outside 1 to 163, negative ones included, gives a rule of kind None, so callers can
  // read the result without a range check.
  for (int index : {-1, 0, 164, 1000}) EXPECT_EQ(PlacementRuleOf(index).Rule, PlaceRule::None) << index;
}

}  // namespace
}  // namespace mirotel
