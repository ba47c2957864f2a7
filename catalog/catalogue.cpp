// SPDX-License-Identifier: GPL-3.0-or-later
// The constant catalogue: 15 folders and 163 picture entries of the game, one row per entry.
// Compiled with the Shift-JIS execution character set, so every caption below is stored as
// code page 932 bytes. Everything here is constant-initialised; nothing runs at load time.
//
// Each folder is written as the table it comes from: one Row per entry holding what is known
// of it. Values that follow a rule (chained offsets, a palette behind its picture, a map's
// size) are computed by that rule; values that have not been measured in the game's files
// come from the stand-in table (stand_ins.h) and from nowhere else.
#include "catalog/catalogue.h"

#include "catalog/build.h"
#include "catalog/checks.h"

namespace mirotel {
namespace catalog {
namespace {

// ---- Flags of the eight kinds of entry ---------------------------------------------------

constexpr std::uint32_t kTiled8 = 0x0251;           // ReadTiledImage, 8x8 cells
constexpr std::uint32_t kTiled16Packed = 0xB651;    // ReadTiledImage, 16x16 cells, packed palette and map, bit 15
constexpr std::uint32_t kDirectLzss = 0x8050;       // ReadDirectImage, LZSS pixels, bit 15
constexpr std::uint32_t kDirectRunLength = 0x4050;  // ReadDirectImage, run-length pixels
constexpr std::uint32_t kPitched = 0x9152;          // ReadPitchedImage, IntelOrder, packed palette, bit 15
constexpr std::uint32_t kUnpacked = 0x0040;         // the host: unpacked 256-colour pixels
constexpr std::uint32_t kUnpackedTiled = 0x2241;    // the host: unpacked 8x8 cells and map (MapPacked set all the same)
constexpr std::uint32_t kStrips = 0x0062;           // the host: direct-colour strips

// ---- Shared parameter records ------------------------------------------------------------

// The 23 "ロード画面" entries (which read ImageSkip) and the 40 run-length entries of "みさと"
// (which read none of it).
constexpr TDirectParams kSkipA0C = {0, 0, 0xA0C};
// The 17 entries of "データモード": palette from the first 0x254 stored bytes, taken from decoded
// byte 0x14 on; source rows from decoded byte 0x220 on.
constexpr TDirectParams kDataModeParams = {0x254, 0x14, 0x220};
// Ten strips of 32x224 at X 288, 256, ... 0, covering a 320x224 picture; then the end record.
constexpr std::array<TStripRec, 11> MakeStripList() {
  std::array<TStripRec, 11> strips{};
  for (std::uint16_t i = 0; i < 10; ++i) strips[i] = {static_cast<std::uint16_t>(288 - 32 * i), 0, 32, 224};
  return strips;
}
constexpr std::array<TStripRec, 11> kStripList = MakeStripList();

// ---- "その他" (defined first: the naming-screen pictures of "ユキ" lie on two of its entries) --

constexpr Row StripPicture(const char* caption, const char* file, std::uint32_t pixels) {
  Row row;
  row.Caption = caption;
  row.Flags = kStrips;
  row.Width = 320;
  row.Height = 224;
  row.ImageFile = file;
  row.ImageOffset = pixels;
  row.ImageSize = 320 * 224 * 2;
  row.Kind = ParamsKind::Strips;
  row.Strips = kStripList.data();
  return row;
}

constexpr Row kOtherRows[] = {
    //       caption                  size       file          palette  pixels   ImageSize
    Unpacked("ｾｰﾌﾞﾃﾞｰﾀ作成時",        640, 448, "back1.bin", 0x4640C, 0xC, 0x46000),
    Unpacked("ｾｰﾌﾞﾃﾞｰﾀ作成失敗時",    320, 224, "back2.bin", 0x11A0C, 0xB, 0x11800),
    StripPicture("ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ縦)", "endt01.bin", 0x4C44),
    StripPicture("ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ横)", "endy01.bin", 0x4644),
    Unpacked("ﾈｰﾐﾝｸﾞ画面・縦",        320, 224, "tname.bin", 0, 0x200, 0x12C00),
    Unpacked("ﾈｰﾐﾝｸﾞ画面・横",        320, 224, "yname.bin", 0, 0x200, 0x12C00),
    Unpacked("ﾗﾝｷﾝｸﾞ表示画面・縦",    320, 224, "trank.bin", 0, 0x200, 0x12C00),
    Unpacked("ﾗﾝｷﾝｸﾞ表示画面・横",    320, 224, "yrank.bin", 0, 0x200, 0x12C00),
};
constexpr auto kOtherValues = Resolve("その他", kOtherRows);
constexpr ListOf<kOtherRows> kOther = Build<kOtherRows>(kOtherValues);

// ---- "オープニング" ------------------------------------------------------------------------

// 8x8 cells; palette in prolog.bin, cells and map in `file`; own TTiledParams with MapSkip 0,
// PaletteSize 0x200, PaletteSkip 0, ImageSkip 0 and MapSize two bytes per cell.
constexpr const char* kProlog = "prolog.bin";
constexpr const char* kOpeningBin = "opening.bin";
struct NextPalette {};  // the palette 0x200 behind the previous entry's
constexpr NextPalette kNext;

constexpr Row Opening(const char* caption, std::uint16_t width, std::uint16_t height, const char* file,
                      std::uint32_t palette) {
  Row row;
  row.Caption = caption;
  row.Flags = kTiled8;
  row.Width = width;
  row.Height = height;
  row.PaletteFile = kProlog;
  row.PaletteOffset = palette;
  row.ImageFile = file;
  row.ImagePlace = Place::StandIn;
  row.Kind = ParamsKind::Tiled;
  row.Tiled = {file, kStandIn, 0, 0, 0x200, 0, 0};
  row.Rule = PlaceRule::CellsAndMap;
  return row;
}
constexpr Row Opening(const char* caption, std::uint16_t width, std::uint16_t height, const char* file,
                      NextPalette) {
  Row row = Opening(caption, width, height, file, 0x200);
  row.PalettePlace = Place::StepOn;
  return row;
}

constexpr Row kOpeningRows[] = {
    //      caption            size       cells and map  palette
    Opening("YOU & ME 1",      320, 480, kProlog,       0xBCE80),
    Opening("YOU & ME 2",      480, 224, kProlog,       0xBD080).MapReads(0x12C0),
    Opening("ユキ(大)",         320, 224, kProlog,       0x84AB0).Cells(0x2AFF4, 0x545F).MapAt(0x7D404),
    Opening("ユキ(小)",         136, 200, kOpeningBin,   kNext),
    Opening("ジェイナス(大)",   320, 224, kProlog,       kNext),
    Opening("ジェイナス(小)",   168, 200, kOpeningBin,   kNext),
    Opening("セリア(大)",       320, 224, kProlog,       kNext),
    Opening("セリア(小)",       160, 216, kOpeningBin,   kNext),
    Opening("Z-DINEmkIII(大)", 320, 224, kProlog,       kNext),
    Opening("Z-DINEmkIII(小)", 328, 176, kOpeningBin,   kNext),
    Opening("norv(大)",        320, 224, kProlog,       kNext),
    Opening("norv(小)",        144, 184, kOpeningBin,   kNext),
    Opening("モモコ(大)",       320, 224, kProlog,       kNext),
    Opening("モモコ(小)",       120, 208, kOpeningBin,   kNext),
    Opening("みき(大)",         320, 224, kProlog,       kNext),
    Opening("みき(小)",         200, 192, kOpeningBin,   kNext),
    Opening("みさと(大)",       320, 224, kProlog,       kNext),
    Opening("みさと(小)",       208, 200, kOpeningBin,   kNext),
    Opening("ジーニアス山田",   320, 224, kProlog,       kNext),
    Opening("加藤",             160, 184, kProlog,       kNext).MapReads(0x8C0),
    Opening("中村",             144, 184, kProlog,       kNext).MapReads(0x8C0),
    Opening("ユキ",             200, 224, kProlog,       0x874B0).MapReads(0x8C0),
    Opening("モモコ",           192, 224, kProlog,       0x876B0).MapReads(0x8C0),
    Opening("全員集合",         320, 224, kProlog,       0x87AB0),
    Opening("ﾀｲﾄﾙ画面・背景1",  840, 224, kProlog,       0x2A280),
    Opening("ﾀｲﾄﾙ画面・背景2",  840, 224, kProlog,       0x2A480),
};
constexpr auto kOpeningValues = Resolve(folders::kOpening, kOpeningRows);
constexpr auto kOpeningTiled = OwnTiled<kOpeningRows>(kOpeningValues);
constexpr ListOf<kOpeningRows> kOpening = Build<kOpeningRows>(kOpeningValues, {.Tiled = kOpeningTiled.data()});

// ---- "ロード画面" ----------------------------------------------------------------------------

// 320x224, LZSS, one picture per file: packed at 0x14, the palette behind it; the shared
// record with ImageSkip 0xA0C.
constexpr Row Load(const char* caption, const char* file) {
  Row row;
  row.Caption = caption;
  row.Flags = kDirectLzss;
  row.Width = 320;
  row.Height = 224;
  row.PaletteFile = file;
  row.PalettePlace = Place::BehindImage;
  row.ImageFile = file;
  row.ImageOffset = 0x14;
  row.Kind = ParamsKind::Direct;
  row.SharedDirect = &kSkipA0C;
  row.Rule = PlaceRule::PaletteBehind;
  return row;
}

constexpr Row kLoadArcadeVRows[] = {
    Load("stage1", "load00.chr").Size(0xA866),
    Load("stage2", "load01.chr"),
    Load("stage3", "load02.chr"),
    Load("stage4", "load05.chr"),
    Load("stage5", "load06.chr"),
    Load("stage6", "load07.chr"),
    Load("stage7", "load08.chr"),
};
constexpr Row kLoadArcadeHRows[] = {
    Load("stage1", "load10.chr"),
    Load("stage2", "load11.chr"),
    Load("stage3", "load12.chr"),
    Load("stage4", "load15.chr"),
    Load("stage5", "load16.chr"),
    Load("stage6", "load17.chr"),
    Load("stage7", "load18.chr"),
};
constexpr Row kLoadArrangeRows[] = {
    Load("stage1", "load20.chr"),
    Load("stage2", "load21.chr"),
    Load("stage3", "load22.chr"),
    Load("stage4", "load23.chr"),
    Load("stage5", "load24.chr"),
    Load("stage6", "load25.chr"),
    Load("stage7", "load26.chr"),
    Load("stage8", "load27.chr"),
    Load("stage9", "load28.chr"),
};
constexpr auto kLoadArcadeVValues = Resolve(folders::kLoadArcadeV, kLoadArcadeVRows);
constexpr auto kLoadArcadeHValues = Resolve(folders::kLoadArcadeH, kLoadArcadeHRows);
constexpr auto kLoadArrangeValues = Resolve(folders::kLoadArrange, kLoadArrangeRows);
constexpr ListOf<kLoadArcadeVRows> kLoadArcadeV = Build<kLoadArcadeVRows>(kLoadArcadeVValues);
constexpr ListOf<kLoadArcadeHRows> kLoadArcadeH = Build<kLoadArcadeHRows>(kLoadArcadeHValues);
constexpr ListOf<kLoadArrangeRows> kLoadArrange = Build<kLoadArrangeRows>(kLoadArrangeValues);
constexpr TCatalogNode kLoadFolders[] = {
    Folder("ｱｰｹｰﾄﾞﾓｰﾄﾞ縦", kLoadArcadeV.Nodes),
    Folder("ｱｰｹｰﾄﾞﾓｰﾄﾞ横", kLoadArcadeH.Nodes),
    Folder("ｱﾚﾝｼﾞﾓｰﾄﾞ", kLoadArrange.Nodes),
    {},
};

// ---- "モモコボンバー" -------------------------------------------------------------------------

// LZSS costume pictures chained through the file (each at the previous end rounded up to a
// multiple of 4, plus 4), one palette for the folder, own TDirectParams {0, 0, ImageSkip} with
// ImageSkip between 0x5728 and 0xBCA8.
constexpr SkipRange kCostumeSkips = {0x5728, 0xBCA8};
constexpr Row Costume(const char* caption, std::uint16_t width, std::uint16_t height, const char* file,
                      std::uint32_t palette) {
  Row row;
  row.Caption = caption;
  row.Flags = kDirectLzss;
  row.Width = width;
  row.Height = height;
  row.PaletteFile = file;
  row.PaletteOffset = palette;
  row.ImageFile = file;
  row.ImagePlace = Place::ChainRounded;
  row.Kind = ParamsKind::Direct;
  row.Direct = {0, 0, kStandIn};
  row.Rule = PlaceRule::ChainRounded;
  row.InFileOrder = true;
  row.Skips = kCostumeSkips;
  return row;
}
constexpr Row Arcade(const char* caption, std::uint16_t width, std::uint16_t height) {
  return Costume(caption, width, height, "momob1.chr", 0x12270);
}
constexpr Row Arrange(const char* caption, std::uint16_t width, std::uint16_t height) {
  return Costume(caption, width, height, "momob2.chr", 0x2BA40);
}

constexpr Row kMomobArcadeRows[] = {
    Arcade("私服",           232, 192).At(0x28).Size(0x39FA).Skip(0x5728),
    Arcade("体操服",         256, 208),
    Arcade("ｳｪｲﾄﾚｽ",        232, 192),
    Arcade("ﾊﾞﾆｰｶﾞｰﾙ",      256, 192),
    Arcade("ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ",  256, 192),
};
constexpr Row kMomobArrangeRows[] = {
    Arrange("私服",      192, 192).At(0x58),
    Arrange("ｾｰﾗｰ服",   232, 168),
    Arrange("看護服",    216, 168),
    Arrange("ﾄﾚﾊﾟﾝ",    208, 216),
    Arrange("ﾊﾟｼﾞｬﾏ",   232, 168),
    Arrange("ｳｻｷﾞ",     224, 168).Skip(0x9328),
    Arrange("ｽｸｰﾙ水着",  224, 168).Skip(0x9328),
    Arrange("ﾀﾝｸﾄｯﾌﾟ",  232, 160).Skip(0x9128),
    Arrange("ﾜｲｼｬﾂ",    232, 160).Skip(0x9128),
    Arrange("ﾋﾞｷﾆ",     232, 192),
    Arrange("某鬼娘",    232, 192),
    Arrange("ﾒｲﾄﾞ服",   232, 152),
};
constexpr auto kMomobArcadeValues = Resolve(folders::kMomobArcade, kMomobArcadeRows);
constexpr auto kMomobArrangeValues = Resolve(folders::kMomobArrange, kMomobArrangeRows);
constexpr auto kMomobArcadeDirect = OwnDirect<kMomobArcadeRows>(kMomobArcadeValues);
constexpr auto kMomobArrangeDirect = OwnDirect<kMomobArrangeRows>(kMomobArrangeValues);
constexpr ListOf<kMomobArcadeRows> kMomobArcade =
    Build<kMomobArcadeRows>(kMomobArcadeValues, {.Direct = kMomobArcadeDirect.data()});
constexpr ListOf<kMomobArrangeRows> kMomobArrange =
    Build<kMomobArrangeRows>(kMomobArrangeValues, {.Direct = kMomobArrangeDirect.data()});
constexpr TCatalogNode kMomobFolders[] = {
    Folder("ｱｰｹｰﾄﾞﾓｰﾄﾞ", kMomobArcade.Nodes),
    Folder("ｱﾚﾝｼﾞﾓｰﾄﾞ", kMomobArrange.Nodes),
    {},
};

// ---- "みさと" --------------------------------------------------------------------------------

// Run-length pictures on the backdrop "背景" at 0, 0, back to back in their file (each at the
// previous end), palette at offset 4 of the file, the shared record with ImageSkip 0xA0C.
constexpr Row Misato(const char* caption, const char* file) {
  Row row;
  row.Caption = caption;
  row.Flags = kDirectRunLength;
  row.Width = 320;
  row.Height = 224;
  row.PaletteFile = file;
  row.PaletteOffset = 4;
  row.ImageFile = file;
  row.ImagePlace = Place::ChainExact;
  row.Kind = ParamsKind::Direct;
  row.SharedDirect = &kSkipA0C;
  row.Rule = PlaceRule::BackToBack;
  row.InFileOrder = true;
  return row.On("背景", 0, 0);
}
constexpr const char* kMisatoMk = "misato.m_k";
constexpr const char* kMisato4Mk = "misato4.m_k";

constexpr Row kMisatoRows[] = {
    Misato("静止", kMisatoMk).At(0x10D8).Size(0x2AC4),
    Misato("ﾊﾟﾀｰﾝ1-1", kMisatoMk).At(0x3BAC),  // 16 bytes behind "静止"
    Misato("ﾊﾟﾀｰﾝ1-2", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-3", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-4", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-5", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-6", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-7", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ1-8", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-1", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-2", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-3", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-4", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-5", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-6", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-7", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-8", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-9", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ2-10", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-1", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-2", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-3", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-4", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-5", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-6", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-7", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-8", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-9", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-10", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-11", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-12", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-13", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-14", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-15", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ3-16", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ4-1", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ4-2", kMisatoMk),
    Misato("ﾊﾟﾀｰﾝ5-1", kMisato4Mk).At(0x21C),
    Misato("ﾊﾟﾀｰﾝ5-2", kMisato4Mk),
    Misato("ﾊﾟﾀｰﾝ5-3", kMisato4Mk),
    Unpacked("背景", 320, 224, "ykabg01.bmp", 0, 0x200, 0x12C00),
};
constexpr auto kMisatoValues = Resolve(folders::kMisato, kMisatoRows, kMisatoRows);
constexpr ListOf<kMisatoRows> kMisato = Build<kMisatoRows>(kMisatoValues, {}, kMisato.Nodes);

// ---- "ユキ" ----------------------------------------------------------------------------------

// 16x16 cells with packed palette and map; all 14 read one packed stream from offset 4 of
// ykbin and take their cells and map out of it by ImageSkip and MapSkip.
constexpr Row Menu(const char* caption, std::uint16_t width, std::uint16_t height, std::uint32_t image_size,
                   std::uint32_t image_skip, std::uint32_t map_size, std::uint32_t map_skip) {
  Row row;
  row.Caption = caption;
  row.Flags = kTiled16Packed;
  row.Width = width;
  row.Height = height;
  row.PaletteFile = "ykbin";
  row.PaletteOffset = 0x3DCEC;
  row.ImageFile = "ykbin";
  row.ImageOffset = 4;
  row.ImageSize = image_size;
  row.Kind = ParamsKind::Tiled;
  row.Tiled = {"ykbin", 4, map_size, map_skip, 0x240, 0, image_skip};
  return row;
}

constexpr Row kYukiRows[] = {
    //   caption                 size       ImageSize  ImageSkip  MapSize   MapSkip
    Menu("ﾒﾆｭｰ画面・その1",     160, 208, 0x2B09,  0,        0x2B09,  0x5100),
    Menu("ﾒﾆｭｰ画面・その2",     160, 208, 0x54B6,  0x5204,   0x5572,  0xA204),
    Menu("ﾒﾆｭｰ画面・その3",     160, 208, 0x7E7B,  0xA308,   0x7F37,  0xF308),
    Menu("ﾒﾆｭｰ画面・その4",     160, 208, 0xA643,  0xF40C,   0xA6F9,  0x1440C),
    Menu("ﾒﾆｭｰ画面・その5",     160, 208, 0xCD6B,  0x14510,  0xCE22,  0x19410),
    Menu("ﾒﾆｭｰ画面・その6",     160, 208, 0xF53E,  0x19514,  0xF5F4,  0x1E514),
    Menu("ﾒﾆｭｰ画面・その7",     160, 208, 0x11ECF, 0x1E618,  0x11F8B, 0x23618),
    Menu("ﾒﾆｭｰ画面・その8",     160, 208, 0x14969, 0x2371C,  0x14A25, 0x2871C),
    Menu("ﾒﾆｭｰ画面・その9",     160, 208, 0x17478, 0x28820,  0x17539, 0x2DC20),
    Menu("ﾒﾆｭｰ画面・その10",    160, 208, 0x19F1D, 0x2DD24,  0x19FDC, 0x32F24),
    Menu("ﾒﾆｭｰ画面・その11",    160, 208, 0x1C9F0, 0x33028,  0x1CAAF, 0x38228),
    Menu("ﾒﾆｭｰ画面・その12",    160, 208, 0x1F85A, 0x3832C,  0x1F926, 0x3DC2C),
    Menu("ﾒﾆｭｰ画面・その13",    176, 208, 0x22615, 0x3DD30,  0x226E2, 0x43430),
    Menu("ﾒﾆｭｰ画面・その14",    160, 208, 0x25248, 0x43550,  0x2530C, 0x48950),
    //       caption                        size       file           palette  pixels    ImageSize
    Unpacked("ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ1",     232, 224, "ending.bin", 0x418,   0xDB87,   0xCB00),
    Unpacked("ｱﾚﾝｼﾞﾓｰﾄﾞ・ｴﾝﾃﾞｨﾝｸﾞ2",     232, 224, "ending.bin", 0x418,   0x3613D,  0xCB00),
    Unpacked("ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面1",    224, 200, "tname.bin",  0x13A00, 0x209FB,  0xAF00).On("ﾈｰﾐﾝｸﾞ画面・縦", 0, 20),
    Unpacked("ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面2",    224, 216, "tname.bin",  0x13E00, 0x3C07C,  0xBD00).On("ﾈｰﾐﾝｸﾞ画面・縦", 0, 0),
    Unpacked("ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面1",    216, 194, "yname.bin",  0x13A00, 0x2087B,  0xA8C0).On("ﾈｰﾐﾝｸﾞ画面・横", 92, 30),
    Unpacked("ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面2",    184, 200, "yname.bin",  0x13C00, 0x2C33B,  0x8FC0).On("ﾈｰﾐﾝｸﾞ画面・横", 124, 24),
    Unpacked("ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面3",    272, 210, "yname.bin",  0x13E00, 0x397BB,  0xDF20).On("ﾈｰﾐﾝｸﾞ画面・横", 48, 14),
};
constexpr auto kYukiValues = Resolve("ユキ", kYukiRows, kOtherRows);
constexpr auto kYukiTiled = OwnTiled<kYukiRows>(kYukiValues);
constexpr ListOf<kYukiRows> kYuki = Build<kYukiRows>(kYukiValues, {.Tiled = kYukiTiled.data()}, kOther.Nodes);

// ---- "中村" ----------------------------------------------------------------------------------

// Unpacked 8x8 cells and maps for the host; maps back to back in stconnk2.bin, then the
// palettes; own TTiledParams with MapSkip 0, PaletteSize 0x200, PaletteSkip 0, ImageSkip 0 and
// MapSize two bytes per cell.
constexpr Row Nakamura(const char* caption, std::uint16_t width, std::uint16_t height, const char* cells_file,
                       std::uint32_t cells, std::uint32_t cells_size, std::uint32_t map, std::uint32_t palette) {
  Row row;
  row.Caption = caption;
  row.Flags = kUnpackedTiled;
  row.Width = width;
  row.Height = height;
  row.PaletteFile = "stconnk2.bin";
  row.PaletteOffset = palette;
  row.ImageFile = cells_file;
  row.ImageOffset = cells;
  row.ImageSize = cells_size;
  row.Kind = ParamsKind::Tiled;
  row.Tiled = {"stconnk2.bin", map, 0, 0, 0x200, 0, 0};
  return row;
}

constexpr Row kNakamuraRows[] = {
    //       caption        size       cells: file, offset, ImageSize   MapOffset  palette
    Nakamura("中村(その1)", 224, 456, "stconnk1.bin", 0, 0xAA40,       0x1C280,   0x1E608),
    Nakamura("中村(その2)", 144, 200, "stconnk1.bin", 0, 0xFBC0,       0x1CEF8,   0x1E608),
    Nakamura("中村(その3)", 208, 216, "stconnk1.bin", 0, 0x15B40,      0x1D27C,   0x1E608),
    Nakamura("背景",        240, 480, "stconnk2.bin", 0, 0xE140,       0x1D7F8,   0x1E808),
};
constexpr auto kNakamuraValues = Resolve("中村", kNakamuraRows);
constexpr auto kNakamuraTiled = OwnTiled<kNakamuraRows>(kNakamuraValues);
constexpr ListOf<kNakamuraRows> kNakamura = Build<kNakamuraRows>(kNakamuraValues, {.Tiled = kNakamuraTiled.data()});

// ---- "ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ" ---------------------------------------------------------------------

constexpr Row Epilogue(const char* caption, const char* file) {
  return Unpacked(caption, 640, 448, file, 0, 0x2A00, 640 * 448);
}
constexpr Row kEpilogueRows[] = {
    Epilogue("ジェイナス", "epl0.bg"),
    Epilogue("セリア", "epl1.bg"),
    Epilogue("Z-DINEmkIII", "epl2.bg"),
    Epilogue("norv", "epl3.bg"),
    Epilogue("モモコ", "epl4.bg"),
    Epilogue("みき&みさと", "epl5.bg"),
};
constexpr auto kEpilogueValues = Resolve("ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ", kEpilogueRows);
constexpr ListOf<kEpilogueRows> kEpilogue = Build<kEpilogueRows>(kEpilogueValues);

// ---- "データモード" --------------------------------------------------------------------------

// Pitched rows of 512 bytes; palette and pixels from one packed stream per entry, in
// catalogue order through the file; the shared record {0x254, 0x14, 0x220}.
constexpr Row DataMode(const char* caption, const char* file, std::uint16_t width, std::uint16_t height) {
  Row row;
  row.Caption = caption;
  row.Flags = kPitched;
  row.Width = width;
  row.Height = height;
  row.Pitch = 512;
  row.PaletteFile = file;
  row.PalettePlace = Place::AtImage;
  row.ImageFile = file;
  row.ImagePlace = Place::StandIn;
  row.Kind = ParamsKind::Direct;
  row.SharedDirect = &kDataModeParams;
  row.Rule = PlaceRule::OneStream;
  row.InFileOrder = true;
  return row;
}

constexpr Row kDataModeRows[] = {
    DataMode("ｴｸｾﾘｵﾝ・ﾀｲﾄﾙﾛｺﾞ",          "dtexbin", 294, 82).At(0x32AC).Size(0x328E),
    DataMode("ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ",        "dtexbin", 294, 392).At(0x8E58).Size(0x1622E),
    DataMode("ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ",      "dtexbin", 294, 392),
    DataMode("ｴｸｾﾗｲｻﾞｰ・ｲﾝｽﾄｶｰﾄﾞ",      "dtexbin", 294, 392),
    DataMode("ｴｸｾﾘｵﾝ・ﾌｧｲﾀｰEX資料",      "dtexbin", 294, 392),
    DataMode("ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ",       "dtfzbin", 294, 130),
    DataMode("ﾌｫｰﾒｰｼｮﾝZ・広告用ﾁﾗｼ",     "dtfzbin", 294, 392),
    DataMode("ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・ﾀｲﾄﾙﾛｺﾞ",   "dtfcbin", 294, 134),
    DataMode("ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・広告用ﾁﾗｼ", "dtfcbin", 294, 392),
    DataMode("ﾓﾓｺ120%・ﾀｲﾄﾙﾛｺﾞ",        "dtmkbin", 294, 176),
    DataMode("ﾓﾓｺ120%・広告用ﾁﾗｼ",      "dtmkbin", 294, 392),
    DataMode("ﾓﾓｺ120%・没ｸﾞﾗﾌｨｯｸ",      "dtmkbin", 294, 392),
    DataMode("ぶたさん・ﾀｲﾄﾙﾛｺﾞ",        "dtbsbin", 294, 148),
    DataMode("ぶたさん・広告用ﾁﾗｼ",      "dtbsbin", 294, 392),
    DataMode("ﾌﾟﾗｽｱﾙﾌｧ・ﾀｲﾄﾙﾛｺﾞ",       "dtpabin", 294, 180),
    DataMode("ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ",     "dtpabin", 294, 392),
    DataMode("おしまい",                 "dtexbin", 320, 240).At(0x5C5F0).Size(0xF655),
};
constexpr auto kDataModeValues = Resolve(folders::kDataMode, kDataModeRows);
constexpr ListOf<kDataModeRows> kDataMode = Build<kDataModeRows>(kDataModeValues);

// ---- The tree --------------------------------------------------------------------------------

constexpr TCatalogNode kTopList[] = {
    Folder("オープニング", kOpening.Nodes),
    Folder("ロード画面", kLoadFolders),
    Folder("モモコボンバー", kMomobFolders),
    Folder("みさと", kMisato.Nodes),
    Folder("ユキ", kYuki.Nodes),
    Folder("中村", kNakamura.Nodes),
    Folder("ｱﾚﾝｼﾞﾓｰﾄﾞ･ｴﾋﾟﾛｰｸﾞ", kEpilogue.Nodes),
    Folder("データモード", kDataMode.Nodes),
    Folder("その他", kOther.Nodes),
    {},
};

}  // namespace
}  // namespace catalog

constexpr TCatalogNode kRootList[2] = {
    catalog::Folder("ソラミツ", catalog::kTopList),
    {},
};

namespace catalog {
namespace {

// ---- Stand-ins as StandIns() hands them out ----------------------------------------------

constexpr MaskedList kMaskedLists[] = {
    Masked(kOpening.Nodes, kOpeningValues),
    Masked(kLoadArcadeV.Nodes, kLoadArcadeVValues),
    Masked(kLoadArcadeH.Nodes, kLoadArcadeHValues),
    Masked(kLoadArrange.Nodes, kLoadArrangeValues),
    Masked(kMomobArcade.Nodes, kMomobArcadeValues),
    Masked(kMomobArrange.Nodes, kMomobArrangeValues),
    Masked(kMisato.Nodes, kMisatoValues),
    Masked(kYuki.Nodes, kYukiValues),
    Masked(kNakamura.Nodes, kNakamuraValues),
    Masked(kEpilogue.Nodes, kEpilogueValues),
    Masked(kDataMode.Nodes, kDataModeValues),
    Masked(kOther.Nodes, kOtherValues),
};
constexpr std::size_t kStandInCount = CountStandIns(kRootList, kMaskedLists);
constexpr std::array<StandIn, kStandInCount> kStandIns =
    CollectStandIns<kStandInCount>(kRootList, kMaskedLists);

// Every row of the stand-in table was used by its folder.
static_assert(kOpeningValues.StandInRows + kLoadArcadeVValues.StandInRows + kLoadArcadeHValues.StandInRows +
                  kLoadArrangeValues.StandInRows + kMomobArcadeValues.StandInRows +
                  kMomobArrangeValues.StandInRows + kMisatoValues.StandInRows + kYukiValues.StandInRows +
                  kNakamuraValues.StandInRows + kEpilogueValues.StandInRows + kDataModeValues.StandInRows +
                  kOtherValues.StandInRows ==
              std::size(kStandInRows));
static_assert(kStandInCount == std::size(kStandInRows));

// The k-th entry of the walk that carries a stand-in is the entry of row k of the stand-in
// table: its caption, in the folder the row names. A measured row names its entry by k.
constexpr bool WalkOrderIsTableOrder() {
  for (std::size_t k = 0; k < kStandInCount; ++k) {
    const StandInRow& row = kStandInRows[k];
    const TCatalogNode* folder = checks::FindPath(kRootList, row.Folder);
    if (folder == nullptr || !folder->IsFolder() || row.Caption != kStandIns[k].Entry->Caption) return false;
    bool in_folder = false;
    for (const TCatalogNode* node = folder->Params.Children; !node->IsTerminator(); ++node)
      in_folder = in_folder || node == kStandIns[k].Entry;
    if (!in_folder) return false;
  }
  return true;
}
static_assert(WalkOrderIsTableOrder());

// ---- What the tree must hold, checked as it is compiled ----------------------------------

using checks::FindPath;
constexpr const TCatalogNode* At(std::string_view path) {
  const TCatalogNode* node = FindPath(kRootList, path);
  Require(node != nullptr, "no node at this path");
  return node;
}

// Shape: 15 folders, 163 entries, 16 lists.
constexpr checks::Census kCensus = checks::Count(kRootList);
static_assert(kCensus.Complete && kCensus.Folders == 15 && kCensus.Entries == 163 && kCensus.Lists == 16);
static_assert(std::size(kTopList) == 9 + 1 && std::size(kLoadFolders) == 3 + 1 && std::size(kMomobFolders) == 2 + 1);
static_assert(std::size(kOpeningRows) == 26 && std::size(kLoadArcadeVRows) == 7 && std::size(kLoadArcadeHRows) == 7 &&
              std::size(kLoadArrangeRows) == 9 && std::size(kMomobArcadeRows) == 5 &&
              std::size(kMomobArrangeRows) == 12 && std::size(kMisatoRows) == 41 && std::size(kYukiRows) == 21 &&
              std::size(kNakamuraRows) == 4 && std::size(kEpilogueRows) == 6 && std::size(kDataModeRows) == 17 &&
              std::size(kOtherRows) == 8);

// The eight kinds of entry: their bits, and how many entries each has.
constexpr std::uint32_t Bits(unsigned slot, bool plugin, unsigned format, bool intel, unsigned cells, bool palette_packed,
                             bool map_packed, bool run_length, bool bit15) {
  return slot | (plugin ? 1u << 4 : 0) | format << 5 | (intel ? 1u << 8 : 0) | cells << 9 |
         (palette_packed ? 1u << 12 : 0) | (map_packed ? 1u << 13 : 0) | (run_length ? 1u << 14 : 0) |
         (bit15 ? 1u << 15 : 0);
}
static_assert(kTiled8 == Bits(1, true, 2, false, 1, false, false, false, false));
static_assert(kTiled16Packed == Bits(1, true, 2, false, 3, true, true, false, true));
static_assert(kDirectLzss == Bits(0, true, 2, false, 0, false, false, false, true));
static_assert(kDirectRunLength == Bits(0, true, 2, false, 0, false, false, true, false));
static_assert(kPitched == Bits(2, true, 2, true, 0, true, false, false, true));
static_assert(kUnpacked == Bits(0, false, 2, false, 0, false, false, false, false));
static_assert(kUnpackedTiled == Bits(1, false, 2, false, 1, false, true, false, false));
static_assert(kStrips == Bits(2, false, 3, false, 0, false, false, false, false));
constexpr std::uint32_t kKinds[] = {kTiled8, kTiled16Packed, kDirectLzss, kDirectRunLength,
                                    kPitched, kUnpacked, kUnpackedTiled, kStrips};
static_assert(checks::CountFlags(kRootList, kTiled8) == 26 && checks::CountFlags(kRootList, kTiled16Packed) == 14 &&
              checks::CountFlags(kRootList, kDirectLzss) == 40 &&
              checks::CountFlags(kRootList, kDirectRunLength) == 40 && checks::CountFlags(kRootList, kPitched) == 17 &&
              checks::CountFlags(kRootList, kUnpacked) == 20 && checks::CountFlags(kRootList, kUnpackedTiled) == 4 &&
              checks::CountFlags(kRootList, kStrips) == 2 && checks::CountOtherFlags(kRootList, kKinds) == 0);
// 137 entries for the readers (80 direct, 40 tiled, 17 pitched), 26 for the host.
static_assert(kCensus.ReaderEntries[0] == 80 && kCensus.ReaderEntries[1] == 40 && kCensus.ReaderEntries[2] == 17 &&
              kCensus.HostEntries == 26);

// Reader invariants, and bit 15 exactly where a reader drops a nonzero count of decoded bytes.
static_assert(checks::FirstBadEntry(kRootList) == nullptr);

// Backdrops: 45 entries, each wholly inside a host-decoded backdrop without one of its own.
constexpr int CountBackdrops() {
  int count = 0;
  VisitCatalogue(kRootList, [&](const WalkStep& step) { count += step.Index > 0 && step.Node->Backdrop ? 1 : 0; });
  return count;
}
static_assert(CountBackdrops() == 45 && checks::FirstBadBackdrop(kRootList) == nullptr);
static_assert(At("ユキ/ｱｰｹｰﾄﾞ横・ﾈｰﾐﾝｸﾞ画面1")->Backdrop == At("その他/ﾈｰﾐﾝｸﾞ画面・横"));
static_assert(At("ユキ/ｱｰｹｰﾄﾞ縦・ﾈｰﾐﾝｸﾞ画面2")->Backdrop == At("その他/ﾈｰﾐﾝｸﾞ画面・縦"));
static_assert(At("みさと/静止")->Backdrop == At("みさと/背景") && At("みさと/ﾊﾟﾀｰﾝ5-3")->Backdrop == At("みさと/背景"));

// The 54 game files, as the catalogue names them, in order of first use.
constexpr std::string_view kGameFiles[] = {
    "prolog.bin", "opening.bin",
    "load00.chr", "load01.chr", "load02.chr", "load05.chr", "load06.chr", "load07.chr", "load08.chr",
    "load10.chr", "load11.chr", "load12.chr", "load15.chr", "load16.chr", "load17.chr", "load18.chr",
    "load20.chr", "load21.chr", "load22.chr", "load23.chr", "load24.chr", "load25.chr", "load26.chr",
    "load27.chr", "load28.chr",
    "momob1.chr", "momob2.chr",
    "misato.m_k", "misato4.m_k", "ykabg01.bmp",
    "ykbin", "ending.bin", "tname.bin", "yname.bin",
    "stconnk1.bin", "stconnk2.bin",
    "epl0.bg", "epl1.bg", "epl2.bg", "epl3.bg", "epl4.bg", "epl5.bg",
    "dtexbin", "dtfzbin", "dtfcbin", "dtmkbin", "dtbsbin", "dtpabin",
    "back1.bin", "back2.bin", "endt01.bin", "endy01.bin", "trank.bin", "yrank.bin",
};
static_assert(std::size(kGameFiles) == 54 && checks::SameFiles(checks::CollectFiles(kRootList), kGameFiles));

// No two entries' stored data overlap, save reads of one stream or pool from the same offset.
// A stand-in is checked against what the catalogue states and against the other stand-ins,
// never against a measured piece: the game's own files put measured data where they put it,
// and a stand-in that still lies there says nothing about them.
constexpr bool StandInPiece(const WalkStep& step, const Piece& piece) {
  const Values* values = ValuesOf(kMaskedLists, step);
  return values != nullptr && (values->Mask & ~values->Measured & checks::PlacingFields(piece.What)) != 0;
}
constexpr bool MeasuredPiece(const WalkStep& step, const Piece& piece) {
  const Values* values = ValuesOf(kMaskedLists, step);
  return values != nullptr && (values->Measured & checks::PlacingFields(piece.What)) != 0;
}
static_assert(checks::FindOverlap(kRootList, [](const WalkStep& step, const Piece& piece) {
                return !StandInPiece(step, piece);
              }).None());
static_assert(checks::FindOverlap(kRootList, [](const WalkStep& step, const Piece& piece) {
                return !MeasuredPiece(step, piece);
              }).None());

// Shared records: one for 63 entries, one for 17, the strip list for 2; every other entry
// with parameters has a record of its own.
static_assert(checks::Sharers(kRootList, *At("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1")) == 63 &&
              At("みさと/ﾊﾟﾀｰﾝ3-7")->Params.Direct == &kSkipA0C);
static_assert(checks::Sharers(kRootList, *At("データモード/おしまい")) == 17);
static_assert(checks::Sharers(kRootList, *At("その他/ｴﾝﾃﾞｨﾝｸﾞ(ｱｰｹｰﾄﾞﾓｰﾄﾞ横)")) == 2);
static_assert(checks::CountOwnRecords(kRootList) == 26 + 14 + 17 + 4);

// Pitch and Aux: 512 in "データモード", the position on the backdrop in the naming screens, else 0.
constexpr bool PitchAndAuxAsStated() {
  bool ok = true;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Index == 0) return;
    const TCatalogNode& node = *step.Node;
    const bool data_mode = node.Flags == kPitched;
    const bool naming = node.Backdrop != nullptr && node.Flags == kUnpacked;
    if (data_mode) ok = ok && node.Pitch == 512 && node.Aux == 0;
    if (!data_mode && !naming) ok = ok && node.Pitch == 0 && node.Aux == 0;
    ok = ok && node.Bits().IntelOrder() == data_mode;
    ok = ok && (node.Bits().PixelFormat() == kPixelFormat8Bit256) == (node.Flags != kStrips);
    if (node.Flags == kStrips) ok = ok && node.PaletteFile == nullptr && node.PaletteOffset == 0;
  });
  return ok;
}
static_assert(PitchAndAuxAsStated());

// Values that rules must reproduce.
static_assert(At("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1")->PaletteOffset == 0xA880);
static_assert(At("オープニング/中村")->PaletteOffset == 0x86EB0);
static_assert(At("オープニング/ユキ(大)")->Params.Tiled->MapSize == 0x8C0);
static_assert(At("オープニング/ﾀｲﾄﾙ画面・背景1")->Params.Tiled->MapSize == 105 * 28 * 2);
static_assert(At("みさと/ﾊﾟﾀｰﾝ1-1")->ImageOffset == 0x10D8 + 0x2AC4 + 16);
static_assert(At("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/体操服")->ImageOffset == 0x28 + 0x39FC + 4);
static_assert(kEpilogue.Nodes[0].ImageSize == 0x46000);
static_assert(At("中村/中村(その1)")->Params.Tiled->MapSize == 0xC78 && At("中村/背景")->Params.Tiled->MapSize == 0xE10);

// "中村": maps back to back in stconnk2.bin, followed by the palettes.
constexpr bool NakamuraMapsBackToBack() {
  bool ok = true;
  for (std::size_t i = 0; i + 1 < std::size(kNakamuraRows); ++i) {
    const TTiledParams& map = kNakamuraTiled[i];
    ok = ok && map.MapOffset + map.MapSize == kNakamuraTiled[i + 1].MapOffset;
  }
  const TTiledParams& last = kNakamuraTiled[std::size(kNakamuraRows) - 1];
  return ok && last.MapOffset + last.MapSize == kNakamura.Nodes[0].PaletteOffset;
}
static_assert(NakamuraMapsBackToBack());

// "ユキ" menus: in the decoded stream each picture's cells start at the first multiple of 4 at
// or behind the end of the previous picture's map; stored lengths grow with the skips.
constexpr bool MenuStreamInOrder() {
  bool ok = true;
  for (std::size_t i = 0; i < 14; ++i) {
    const TCatalogNode& node = kYuki.Nodes[i];
    const TTiledParams& tiled = kYukiTiled[i];
    ok = ok && tiled.MapSkip > tiled.ImageSkip && tiled.MapSize >= node.ImageSize;
    if (i + 1 < 14) {
      const std::uint32_t map_end = tiled.MapSkip + MapBytes(node.Width, node.Height, 16);
      ok = ok && kYukiTiled[i + 1].ImageSkip == RoundUp4(map_end) && kYuki.Nodes[i + 1].ImageSize > tiled.MapSize;
    }
  }
  return ok;
}
static_assert(MenuStreamInOrder());

// "モモコボンバー": ImageSkip between 0x5728 and 0xBCA8; equal neighbours only in the two stated pairs.
constexpr bool CostumeSkipsAsStated() {
  bool ok = true;
  int equal_neighbours = 0;
  for (const auto* records : {kMomobArcadeDirect.data(), kMomobArrangeDirect.data()}) {
    const std::size_t n = records == kMomobArcadeDirect.data() ? kMomobArcadeDirect.size() : kMomobArrangeDirect.size();
    for (std::size_t i = 0; i < n; ++i) {
      ok = ok && kCostumeSkips.Holds(records[i].ImageSkip) && records[i].PaletteSize == 0 &&
           records[i].PaletteSkip == 0;
      if (i > 0 && records[i].ImageSkip == records[i - 1].ImageSkip) ++equal_neighbours;
    }
  }
  return ok && equal_neighbours == 2 && kMomobArrangeDirect[5].ImageSkip == 0x9328 &&
         kMomobArrangeDirect[6].ImageSkip == 0x9328 && kMomobArrangeDirect[7].ImageSkip == 0x9128 &&
         kMomobArrangeDirect[8].ImageSkip == 0x9128;
}
static_assert(CostumeSkipsAsStated());
// The stand-in skips count up from the range's first value (stand_ins.h, rule 5).
static_assert(kSkipStandInFirst == kCostumeSkips.Low);

// ---- The placement rules as PlacementRuleOf hands them out ---------------------------------

constexpr auto kRules = CollectRules<kCensus.Entries>(kRootList, kMaskedLists);

constexpr std::size_t CountRule(PlaceRule rule) {
  std::size_t count = 0;
  for (const PlacementRule& r : kRules) count += r.Rule == rule ? 1 : 0;
  return count;
}
// The rules of the five kinds whose positions the catalogue leaves to be measured; every
// other entry is stated whole.
static_assert(CountRule(PlaceRule::CellsAndMap) == 26 && CountRule(PlaceRule::PaletteBehind) == 23 &&
              CountRule(PlaceRule::ChainRounded) == 17 && CountRule(PlaceRule::BackToBack) == 40 &&
              CountRule(PlaceRule::OneStream) == 17 && CountRule(PlaceRule::None) == 1 + 163 - 123);

// Where an entry's values come from: the catalogue states them, they are stand-ins, or this
// build carries them measured.
enum class Standing { Stated, StandIn, Measured };
constexpr Standing StandingOf(const WalkStep& step) {
  const Values* values = ValuesOf(kMaskedLists, step);
  if (values == nullptr || values->Mask == 0) return Standing::Stated;
  return (values->Mask & ~values->Measured) != 0 ? Standing::StandIn : Standing::Measured;
}

// Each rule holds for the values the catalogue carries: the places its entries take, the
// chain's rounding and the chain in front of its palette, the skip range, the stream's decoded
// layout, and the order of a kind's entries in each file. An entry is placed from its
// neighbour only where both are of the game's files or both stand-ins: a stand-in beside a
// measured entry (one the survey left unresolved) lies where the stand-ins lie, not where the
// game's chain goes on.
constexpr bool RulesHold() {
  bool ok = true;
  const TCatalogNode* previous = nullptr;
  Standing previous_standing = Standing::Stated;
  struct LastInFile {
    const char* File = nullptr;
    std::uint64_t Offset = 0;
    Standing Of = Standing::Stated;
  };
  LastInFile in_order[16]{};
  std::size_t in_order_count = 0;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) {
      previous = nullptr;
      return;
    }
    const TCatalogNode& n = *step.Node;
    const PlacementRule& rule = kRules[static_cast<std::size_t>(step.Index)];
    const Standing standing = StandingOf(step);
    const bool mixed = (standing == Standing::StandIn && previous_standing == Standing::Measured) ||
                       (standing == Standing::Measured && previous_standing == Standing::StandIn);
    const bool same_file = previous != nullptr && SameText(previous->ImageFile, n.ImageFile);
    switch (rule.Rule) {
      case PlaceRule::None:
        ok = ok && MaskOf(kMaskedLists, step) == 0 && rule.Skip.Empty();
        break;
      case PlaceRule::CellsAndMap:
        ok = ok && n.Bits().ReaderSlot() == 1 && rule.Palette != Place::AtImage && rule.Palette != Place::BehindImage;
        break;
      case PlaceRule::PaletteBehind:
        ok = ok && rule.Palette == Place::BehindImage && n.PaletteOffset == ChainNext(n.ImageOffset, n.ImageSize) &&
             SameText(n.PaletteFile, n.ImageFile);
        break;
      case PlaceRule::ChainRounded:
        ok = ok && !rule.Skip.Empty() && kCostumeSkips.Low == rule.Skip.Low && kCostumeSkips.High == rule.Skip.High &&
             rule.Skip.Holds(n.Params.Direct->ImageSkip);
        // The chain lies in front of its one palette.
        ok = ok && rule.Palette == Place::Stated && SameText(n.PaletteFile, n.ImageFile) &&
             ChainEnd(n.ImageOffset, n.ImageSize) <= n.PaletteOffset;
        if (rule.Image == Place::ChainRounded && !mixed) {
          ok = ok && same_file && n.ImageOffset == ChainNext(previous->ImageOffset, previous->ImageSize);
        }
        break;
      case PlaceRule::BackToBack:
        ok = ok && n.Bits().RunLength();
        if (rule.Image == Place::ChainExact && !mixed) {
          ok = ok && same_file && n.ImageOffset == std::uint64_t{previous->ImageOffset} + previous->ImageSize;
        }
        break;
      case PlaceRule::OneStream:
        ok = ok && rule.Palette == Place::AtImage && n.PaletteOffset == n.ImageOffset &&
             rule.Head.PaletteAt == n.Params.Direct->PaletteSkip && rule.Head.RowsAt == n.Params.Direct->ImageSkip &&
             rule.Head.PaletteEnd == rule.Head.PaletteAt + kPaletteBytes && rule.Head.PaletteEnd <= rule.Head.RowsAt;
        break;
    }
    if (rule.InFileOrder) {
      // Behind the kind's previous entry in the same file (both of the game's files, or both
      // stand-ins, as above).
      std::size_t k = 0;
      while (k < in_order_count && !SameText(in_order[k].File, n.ImageFile)) ++k;
      if (k == in_order_count) {
        ok = ok && k < std::size(in_order);
        if (k < std::size(in_order)) in_order[in_order_count++] = {n.ImageFile, n.ImageOffset, standing};
      } else {
        const bool mixed_here = (standing == Standing::StandIn && in_order[k].Of == Standing::Measured) ||
                                (standing == Standing::Measured && in_order[k].Of == Standing::StandIn);
        ok = ok && (mixed_here || n.ImageOffset > in_order[k].Offset);
        in_order[k] = {n.ImageFile, n.ImageOffset, standing};
      }
    }
    ok = ok && rule.InFileOrder == (rule.Rule == PlaceRule::ChainRounded || rule.Rule == PlaceRule::BackToBack ||
                                    rule.Rule == PlaceRule::OneStream);
    previous = &n;
    previous_standing = standing;
  });
  // Every stand-in follows a rule.
  for (const StandIn& s : kStandIns) ok = ok && kRules[static_cast<std::size_t>(s.Index)].Rule != PlaceRule::None;
  return ok;
}
static_assert(RulesHold());
constexpr const PlacementRule& RuleAt(std::string_view path) {
  const TCatalogNode* node = At(path);
  std::size_t index = 0;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Node == node) index = static_cast<std::size_t>(step.Index);
  });
  return kRules[index];
}
static_assert(RuleAt("データモード/おしまい").Head.PaletteAt == 0x14 && RuleAt("データモード/おしまい").Head.PaletteEnd == 0x214 &&
              RuleAt("データモード/おしまい").Head.RowsAt == 0x220);
static_assert(RuleAt("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/私服").Rule == PlaceRule::ChainRounded &&
              RuleAt("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/私服").Image == Place::Stated &&
              RuleAt("モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ/体操服").Image == Place::ChainRounded);
static_assert(RuleAt("みさと/静止").Rule == PlaceRule::BackToBack && RuleAt("みさと/背景").Rule == PlaceRule::None);
static_assert(RuleAt("ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1").Rule == PlaceRule::PaletteBehind);

// The strip list: ten strips of 32x224 from X 288 down to 0, then the end record.
static_assert(kStripList[0].X == 288 && kStripList[9].X == 0 && kStripList[9].Width == 32 &&
              kStripList[9].Height == 224 && kStripList[10].Width == 0 && kStripList[10].Height == 0);

}  // namespace
}  // namespace catalog

std::span<const StandIn> StandIns() { return catalog::kStandIns; }

const catalog::PlacementRule& PlacementRuleOf(int index) {
  static constexpr catalog::PlacementRule kNone{};
  if (index <= 0 || static_cast<std::size_t>(index) >= catalog::kRules.size()) return kNone;
  return catalog::kRules[static_cast<std::size_t>(index)];
}

const StandIn* FindStandIn(int index) {
  for (const StandIn& stand_in : catalog::kStandIns) {
    if (stand_in.Index == index) return &stand_in;
  }
  return nullptr;
}

}  // namespace mirotel
