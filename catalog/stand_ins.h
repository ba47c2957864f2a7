// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-ins: values that the catalogue must carry but that have not yet been measured
// in the game's files. Every such value comes from this table and the rules below, and from
// nowhere else; StandIns() lists each entry that carries one as not measured.
//
// Rules (all offsets and sizes in bytes):
// 1. The stated rules of the data still apply. In "モモコボンバー" each picture starts at the
//    previous one's end rounded up to a multiple of 4, plus 4; in "みさと" each starts at the
//    previous one's end; in "ロード画面" the palette lies behind the picture by the same
//    rounding rule; in "データモード" palette and pixels share one stream. An offset that such
//    a rule derives from a stand-in counts as a stand-in as well.
// 2. Each stand-in piece of stored data (pixels or cells, or a cell map) lies in a room: a
//    stretch of its file that no stated data touches (kRooms). The pieces of a room follow
//    one another in catalogue order from the room's first byte, each at a multiple of 4, with
//    the room's gap behind each piece (4 in the "モモコボンバー" chains, else none).
// 3. A closed room (stated data lies behind it) is shared out: maps and stated sizes take what
//    they need, and the pixel and cell pieces divide the rest in proportion to the decoded
//    bytes each must yield (ImageSkip + picture bytes), in whole 4-byte units; what the
//    rounding leaves stays free at the room's end.
// 4. An open room (nothing stated behind it) gives each piece the worst-case length of its code
//    for those decoded bytes, rounded up to 4: LZSS n + ⌈n/8⌉; run-length code
//    Height × (Width + 2·⌈Width/256⌉ + 4). Any picture fits, however it packs.
// 5. ImageSkip of "モモコボンバー" where it is not stated: 0x5728 + 0x200·k, k = 1, 2, ...
//    counting those entries in catalogue order (all between 0x5728 and 0xBCA8; no neighbours
//    equal beyond the two stated pairs).
#pragma once

#include "catalog/rows.h"

namespace mirotel::catalog {

// Caption paths of the folders below "ソラミツ" whose entries carry stand-ins.
namespace folders {
inline constexpr std::string_view kOpening = "オープニング";
inline constexpr std::string_view kLoadArcadeV = "ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦";
inline constexpr std::string_view kLoadArcadeH = "ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ横";
inline constexpr std::string_view kLoadArrange = "ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ";
inline constexpr std::string_view kMomobArcade = "モモコボンバー/ｱｰｹｰﾄﾞﾓｰﾄﾞ";
inline constexpr std::string_view kMomobArrange = "モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ";
inline constexpr std::string_view kMisato = "みさと";
inline constexpr std::string_view kDataMode = "データモード";
}  // namespace folders

enum class RoomId : std::uint8_t {
  None,
  PrologFront,   // prolog.bin, in front of the "ﾀｲﾄﾙ画面" palettes
  PrologCells,   // prolog.bin, behind the cells of "ユキ(大)", up to its map
  PrologMaps,    // prolog.bin, behind the map of "ユキ(大)", up to the palettes
  PrologBack,    // prolog.bin, behind the "全員集合" palette, up to the "YOU & ME" palettes
  FileStart,     // opening.bin and the other files of "データモード": from the first byte on
  BehindHeader,  // load*.chr: behind the 0x14-byte header
  Momob1Chain,   // momob1.chr, behind "私服", up to the palette
  Momob2Chain,   // momob2.chr, from the first picture up to the palette
  MisatoChain,   // misato.m_k, from "ﾊﾟﾀｰﾝ1-1" on
  Misato4Chain,  // misato4.m_k, from "ﾊﾟﾀｰﾝ5-1" on
  DtexMiddle,    // dtexbin, behind "ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ", up to "おしまい"
};

// Indexed by RoomId. The bounds are stated data: the first free byte behind what lies in
// front, and the first byte of what lies behind.
inline constexpr Room kRooms[] = {
    //  file           first byte                                end (kOpen: open)  gap
    {nullptr,       0,                                        0,        0},  // None
    {"prolog.bin",  0,                                        0x2A280,  0},  // PrologFront: up to the title palettes
    {"prolog.bin",  Narrow(RoundUp4(0x2AFF4 + 0x545F)),       0x7D404,  0},  // PrologCells: cells of ユキ(大) .. its map
    {"prolog.bin",  0x7D404 + 0x8C0,                          0x84AB0,  0},  // PrologMaps: map of ユキ(大) .. palettes
    {"prolog.bin",  0x87AB0 + 0x200,                          0xBCE80,  0},  // PrologBack: 全員集合 palette .. YOU & ME palettes
    {nullptr,       0,                                        kOpen,    0},  // FileStart
    {nullptr,       0x14,                                     kOpen,    0},  // BehindHeader
    {"momob1.chr",  Behind(0x28, 0x39FA),                     0x12270,  4},  // Momob1Chain: behind 私服 .. palette
    {"momob2.chr",  0x58,                                     0x2BA40,  4},  // Momob2Chain: first picture .. palette
    {"misato.m_k",  0x3BAC,                                   kOpen,    0},  // MisatoChain: from ﾊﾟﾀｰﾝ1-1 on
    {"misato4.m_k", 0x21C,                                    kOpen,    0},  // Misato4Chain: from ﾊﾟﾀｰﾝ5-1 on
    {"dtexbin",     Narrow(RoundUp4(0x8E58 + 0x1622E)),       0x5C5F0,  0},  // DtexMiddle: behind 広告用ﾁﾗｼ .. おしまい
};
static_assert(std::size(kRooms) == static_cast<std::size_t>(RoomId::DtexMiddle) + 1);

// Rule 5.
inline constexpr std::uint32_t kSkipStandInFirst = 0x5728;
inline constexpr std::uint32_t kSkipStandInStep = 0x200;

// One row per entry that carries a stand-in, in catalogue order: its folder, its caption,
// the room of its stored picture, the room of its map, and whether its ImageSkip is one.
inline constexpr StandInRow kStandInRows[] = {
    // "オープニング": cell data and maps; palettes, sizes and MapSize are stated.
    {folders::kOpening, "YOU & ME 1", RoomId::PrologBack, RoomId::PrologBack},
    {folders::kOpening, "YOU & ME 2", RoomId::PrologBack, RoomId::PrologBack},
    {folders::kOpening, "ユキ(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "ジェイナス(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "ジェイナス(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "セリア(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "セリア(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "Z-DINEmkIII(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "Z-DINEmkIII(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "norv(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "norv(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "モモコ(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "モモコ(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "みき(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "みき(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "みさと(大)", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "みさと(小)", RoomId::FileStart, RoomId::FileStart},
    {folders::kOpening, "ジーニアス山田", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "加藤", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "中村", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "ユキ", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "モモコ", RoomId::PrologCells, RoomId::PrologMaps},
    {folders::kOpening, "全員集合", RoomId::PrologBack, RoomId::PrologBack},
    {folders::kOpening, "ﾀｲﾄﾙ画面・背景1", RoomId::PrologFront, RoomId::PrologFront},
    {folders::kOpening, "ﾀｲﾄﾙ画面・背景2", RoomId::PrologFront, RoomId::PrologFront},

    // "ロード画面": ImageSize (and so PaletteOffset); only "stage1" of "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦" is measured.
    {folders::kLoadArcadeV, "stage2", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeV, "stage3", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeV, "stage4", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeV, "stage5", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeV, "stage6", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeV, "stage7", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage1", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage2", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage3", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage4", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage5", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage6", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArcadeH, "stage7", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage1", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage2", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage3", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage4", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage5", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage6", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage7", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage8", RoomId::BehindHeader, RoomId::None},
    {folders::kLoadArrange, "stage9", RoomId::BehindHeader, RoomId::None},

    // "モモコボンバー": ImageSize (and so the chained offsets) and most ImageSkip values.
    {folders::kMomobArcade, "体操服", RoomId::Momob1Chain, RoomId::None, true},
    {folders::kMomobArcade, "ｳｪｲﾄﾚｽ", RoomId::Momob1Chain, RoomId::None, true},
    {folders::kMomobArcade, "ﾊﾞﾆｰｶﾞｰﾙ", RoomId::Momob1Chain, RoomId::None, true},
    {folders::kMomobArcade, "ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ", RoomId::Momob1Chain, RoomId::None, true},
    {folders::kMomobArrange, "私服", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "ｾｰﾗｰ服", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "看護服", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "ﾄﾚﾊﾟﾝ", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "ﾊﾟｼﾞｬﾏ", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "ｳｻｷﾞ", RoomId::Momob2Chain, RoomId::None},
    {folders::kMomobArrange, "ｽｸｰﾙ水着", RoomId::Momob2Chain, RoomId::None},
    {folders::kMomobArrange, "ﾀﾝｸﾄｯﾌﾟ", RoomId::Momob2Chain, RoomId::None},
    {folders::kMomobArrange, "ﾜｲｼｬﾂ", RoomId::Momob2Chain, RoomId::None},
    {folders::kMomobArrange, "ﾋﾞｷﾆ", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "某鬼娘", RoomId::Momob2Chain, RoomId::None, true},
    {folders::kMomobArrange, "ﾒｲﾄﾞ服", RoomId::Momob2Chain, RoomId::None, true},

    // "みさと": ImageSize (and so the chained offsets); only "静止" is measured.
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-1", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-2", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-3", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-4", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-5", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-6", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-7", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ1-8", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-1", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-2", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-3", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-4", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-5", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-6", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-7", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-8", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-9", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ2-10", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-1", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-2", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-3", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-4", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-5", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-6", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-7", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-8", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-9", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-10", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-11", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-12", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-13", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-14", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-15", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ3-16", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ4-1", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ4-2", RoomId::MisatoChain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ5-1", RoomId::Misato4Chain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ5-2", RoomId::Misato4Chain, RoomId::None},
    {folders::kMisato, "ﾊﾟﾀｰﾝ5-3", RoomId::Misato4Chain, RoomId::None},

    // "データモード": stream offsets (palette and pixels) and sizes, but for the three stated.
    {folders::kDataMode, "ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ", RoomId::DtexMiddle, RoomId::None},
    {folders::kDataMode, "ｴｸｾﾗｲｻﾞｰ・ｲﾝｽﾄｶｰﾄﾞ", RoomId::DtexMiddle, RoomId::None},
    {folders::kDataMode, "ｴｸｾﾘｵﾝ・ﾌｧｲﾀｰEX資料", RoomId::DtexMiddle, RoomId::None},
    {folders::kDataMode, "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾌｫｰﾒｰｼｮﾝZ・広告用ﾁﾗｼ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・ﾀｲﾄﾙﾛｺﾞ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・広告用ﾁﾗｼ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾓﾓｺ120%・ﾀｲﾄﾙﾛｺﾞ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾓﾓｺ120%・広告用ﾁﾗｼ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾓﾓｺ120%・没ｸﾞﾗﾌｨｯｸ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ぶたさん・ﾀｲﾄﾙﾛｺﾞ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ぶたさん・広告用ﾁﾗｼ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾌﾟﾗｽｱﾙﾌｧ・ﾀｲﾄﾙﾛｺﾞ", RoomId::FileStart, RoomId::None},
    {folders::kDataMode, "ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ", RoomId::FileStart, RoomId::None},
};

// Measured values in place of the stand-ins, where the build is given them. The generated
// table names each entry by its row of the table above, kStandInRows[k] (the k-th entry of
// the walk that carries a stand-in: catalogue.cpp checks that the orders agree), and holds
// nothing but those row numbers and the measured numbers.
#ifdef MIROTEL_MEASURED_ROWS
#include MIROTEL_MEASURED_ROWS
#else
inline constexpr MeasuredRow kMeasuredRows[] = {{}};  // none: an empty folder path matches no folder
#endif

}  // namespace mirotel::catalog
