// SPDX-License-Identifier: GPL-3.0-or-later
// The steps that turn a folder's rows into values, each run alone on a small table of its
// own. Every step runs at compile time (a fault in a table stops the build, as in the
// catalogue); the results are checked here case by case.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include "catalog/build.h"

namespace mirotel::catalog {
namespace {

// A host-decoded 16x8 picture of 256 colours, stored unpacked: it decodes to 128 bytes.
constexpr Row Stored(const char* caption, std::uint32_t offset, std::uint32_t size, const char* file = "a.bin") {
  return Unpacked(caption, 16, 8, file, 0, offset, size);
}
constexpr Row StandInPicture(const char* caption, const char* file = "a.bin") {
  Row row = Stored(caption, 0, kStandIn, file);
  row.ImagePlace = Place::StandIn;
  return row;
}
constexpr Row Chained(const char* caption, Place image, std::uint32_t size, Place palette, std::uint32_t step = 0) {
  Row row = Stored(caption, 0, size);
  row.ImagePlace = image;
  row.PalettePlace = palette;
  row.PaletteOffset = step;
  return row;
}
constexpr Row WithPalette(Row row, Place palette) {
  row.PalettePlace = palette;
  return row;
}

// Rooms by RoomId: one closed room of 0x100 bytes in a.bin, one open room with a gap of 4
// in every file, from 0x14 on.
constexpr RoomId kClosed = RoomId{1};
constexpr RoomId kOpenRoom = RoomId{2};
constexpr Room kTestRooms[] = {
    {nullptr, 0, 0, 0},
    {"a.bin", 0x100, 0x200, 0},
    {nullptr, 0x14, kOpen, 4},
};

template <std::size_t N>
struct Laid {
  std::array<Values, N> Rows{};
  Placement<N> Rooms{};
  std::size_t Used = 0;
};
// The first three steps.
template <std::size_t N>
constexpr Laid<N> LayOut(const Row (&rows)[N], std::span<const StandInRow> table) {
  Laid<N> laid;
  TakeStated(rows, laid.Rows);
  laid.Used = TakeStandIns("f", rows, table, laid.Rows, laid.Rooms);
  LayOutRooms(rows, std::span<const Room>(kTestRooms), laid.Rows, laid.Rooms);
  return laid;
}
// All five.
template <std::size_t N>
constexpr std::array<Values, N> Resolved(const Row (&rows)[N], std::span<const StandInRow> table,
                                         std::span<const MeasuredRow> measured = {}) {
  Laid<N> laid = LayOut(rows, table);
  Chain(rows, {}, laid.Rows, laid.Rooms);
  TakeMeasured("f", rows, measured, laid.Rows);
  return laid.Rows;
}

struct Expected {
  const char* Name;
  Values Got;
  std::uint32_t ImageOffset, ImageSize, PaletteOffset, Mask;
};
void ExpectAll(std::span<const Expected> cases) {
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Got.ImageOffset, c.ImageOffset);
    EXPECT_EQ(c.Got.ImageSize, c.ImageSize);
    EXPECT_EQ(c.Got.PaletteOffset, c.PaletteOffset);
    EXPECT_EQ(c.Got.Mask, c.Mask);
  }
}
constexpr std::uint32_t kPlace = kStandInImageOffset | kStandInImageSize;

// A closed room: the fixed piece takes its size rounded up to 4, and the two stand-in pictures
// (of equal decoded length) share the 0xDC bytes left, in whole words: 55 words, 27 each.
constexpr Row kClosedRows[] = {StandInPicture("one"), Stored("two", 0, 0x22), StandInPicture("three")};
constexpr StandInRow kClosedTable[] = {
    {"f", "one", kClosed, RoomId::None},
    {"other", "two", kClosed, RoomId::None},  // another folder's row: not this folder's
    {"f", "three", kClosed, RoomId::None},
};
constexpr Row kClosedRowsAllIn[] = {StandInPicture("one"), StandInPicture("two").Size(0x22), StandInPicture("three")};
constexpr StandInRow kClosedTableAllIn[] = {
    {"f", "one", kClosed, RoomId::None},
    {"f", "two", kClosed, RoomId::None},
    {"f", "three", kClosed, RoomId::None},
};
constexpr auto kClosedLaid = LayOut(kClosedRowsAllIn, kClosedTableAllIn);
constexpr auto kClosedOneOut = LayOut(kClosedRows, kClosedTable);
static_assert(kClosedLaid.Used == 3 && kClosedOneOut.Used == 2);

TEST(ResolveSteps, AClosedRoomSharesWhatItLeavesByDecodedLength) {
  const Expected cases[] = {
      {"first stand-in at the room's start", kClosedLaid.Rows[0], 0x100, 27 * 4, 0, kPlace},
      {"fixed size, behind it", kClosedLaid.Rows[1], 0x16C, 0x22, 0, kStandInImageOffset},
      {"second stand-in behind the rounded fixed piece", kClosedLaid.Rows[2], 0x190, 27 * 4, 0, kPlace},
      {"with the fixed row left to another folder, the two share all 0x100 bytes", kClosedOneOut.Rows[2], 0x180, 0x80,
       0, kPlace},
      {"a row that no stand-in row names keeps what it states", kClosedOneOut.Rows[1], 0, 0x22, 0, 0},
  };
  ExpectAll(cases);
}

// An open room of no file: each file's pieces from its start, at the worst case of the LZSS
// code for 128 bytes (144), a gap of 4 behind each.
constexpr Row kOpenRows[] = {StandInPicture("x", "b.bin"), StandInPicture("y", "c.bin"), StandInPicture("z", "b.bin")};
constexpr StandInRow kOpenTable[] = {
    {"f", "x", kOpenRoom, RoomId::None},
    {"f", "y", kOpenRoom, RoomId::None},
    {"f", "z", kOpenRoom, RoomId::None},
};
constexpr auto kOpenLaid = LayOut(kOpenRows, kOpenTable);

TEST(ResolveSteps, AnOpenRoomGivesEachFileItsOwnRun) {
  const Expected cases[] = {
      {"first in b.bin", kOpenLaid.Rows[0], 0x14, 144, 0, kPlace},
      {"first in c.bin", kOpenLaid.Rows[1], 0x14, 144, 0, kPlace},
      {"second in b.bin, behind the gap", kOpenLaid.Rows[2], 0x14 + 144 + 4, 144, 0, kPlace},
  };
  ExpectAll(cases);
}

// The skip rule counts the skip rows of the whole table up to the row, whatever their folder.
constexpr Row kSkipRows[] = {[] {
  Row row = Stored("s", 0x40, 0x80);
  row.Kind = ParamsKind::Direct;
  row.Direct.ImageSkip = kStandIn;
  return row;
}()};
constexpr StandInRow kSkipTable[] = {
    {"other", "s", RoomId::None, RoomId::None, true},
    {"f", "s", RoomId::None, RoomId::None, true},
};
constexpr auto kSkipLaid = LayOut(kSkipRows, kSkipTable);
static_assert(kSkipLaid.Used == 1);
static_assert(kSkipLaid.Rows[0].ImageSkip == kSkipStandInFirst + 2 * kSkipStandInStep);
static_assert(kSkipLaid.Rows[0].Mask == kStandInImageSkip);

// Rule 1: chained pictures and palettes, stated ones and ones behind a stand-in.
constexpr Row kChainRows[] = {
    WithPalette(Stored("a", 0x10, 0x21), Place::BehindImage),
    Chained("b", Place::ChainRounded, 0x8, Place::StepOn, 0x20),
    Chained("c", Place::ChainExact, 0x8, Place::AtImage),
};
constexpr auto kChained = Resolved(kChainRows, {});
constexpr Row kChainOnStandIn[] = {
    WithPalette(StandInPicture("p"), Place::BehindImage),
    Chained("q", Place::ChainRounded, 0x8, Place::AtImage),
};
constexpr StandInRow kChainTable[] = {{"f", "p", kClosed, RoomId::None}};
constexpr auto kChainedOnStandIn = Resolved(kChainOnStandIn, kChainTable);

TEST(ResolveSteps, ChainsFollowTheRowBefore) {
  const Expected cases[] = {
      {"palette behind its picture, rounded, plus 4", kChained[0], 0x10, 0x21, 0x38, 0},
      {"picture chained rounded, palette a step on", kChained[1], 0x38, 0x8, 0x58, 0},
      {"picture chained exact, palette at the picture", kChained[2], 0x40, 0x8, 0x40, 0},
      {"a stand-in's palette behind it is a stand-in", kChainedOnStandIn[0], 0x100, 0x100, 0x204,
       kPlace | kStandInPaletteOffset},
      {"a picture chained to a stand-in is one", kChainedOnStandIn[1], 0x204, 0x8, 0x204,
       kStandInImageOffset | kStandInPaletteOffset},
  };
  ExpectAll(cases);
}

constexpr Row kBackdrops[] = {Stored("ground", 0, 4), Stored("sky", 4, 4)};
static_assert(FindBackdrop(Stored("plain", 0, 4), kBackdrops) == -1);
static_assert(FindBackdrop(Stored("on sky", 0, 4).On("sky", 1, 2), kBackdrops) == 1);

// Measured values take the place of the stand-ins they name; rows of other folders and the
// empty row change nothing.
constexpr MeasuredRow kMeasured[] = {
    {},
    {"other", "p", kStandInImageOffset, 0, 0x999, 0, 0, 0},
    {"f", "p", kStandInImageOffset | kStandInImageSize, 0, 0x120, 0x40, 0, 0},
};
constexpr auto kMeasuredValues = Resolved(kChainOnStandIn, kChainTable, kMeasured);
static_assert(kMeasuredValues[0].Measured == (kStandInImageOffset | kStandInImageSize));
static_assert(kMeasuredValues[1].Measured == 0);

TEST(ResolveSteps, MeasuredValuesReplaceStandIns) {
  const Expected cases[] = {
      {"the measured place", kMeasuredValues[0], 0x120, 0x40, 0x204, kPlace | kStandInPaletteOffset},
      {"the next row keeps its values", kMeasuredValues[1], 0x204, 0x8, 0x204,
       kStandInImageOffset | kStandInPaletteOffset},
  };
  ExpectAll(cases);
}

}  // namespace
}  // namespace mirotel::catalog
