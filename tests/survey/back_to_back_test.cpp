// SPDX-License-Identifier: GPL-3.0-or-later
// Run-length pictures back to back, each code written here command by command: where one
// code may end behind its last end of row or in front of it (that end of row then the next
// picture's empty first row), the chain is measured only where the pictures tell the readings
// apart, and otherwise each place is offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "survey/families.h"
#include "survey/measurers.h"
#include "survey/trace.h"

namespace mirotel::survey {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 320, kHeight = 224;

// A figure on the ground (index 0): rows [Top, Bottom), columns [Left, Right), in bands of
// colours 8 pixels wide and high.
struct Figure {
  int Top, Bottom, Left, Right;
  std::uint8_t Shade;
};

Bytes Pixels(const Figure& f) {
  Bytes p(std::size_t{kWidth} * kHeight, 0);
  for (int y = f.Top; y < f.Bottom; ++y)
    for (int x = f.Left; x < f.Right; ++x)
      p[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(f.Shade + (x / 8 + y / 8) % 4);
  return p;
}

// A picture's code: each row a run of zero pairs up to the figure, its pixels as literals, and
// an end of row that fills the rest. An empty row is an end of row alone. Without
// `last_end_of_row`, the last row is written to its full width by its own commands (a run of
// zero pairs behind the figure) and the code ends there; an empty last row is then no command.
// With `zero_runs`, an empty row is a run of zero pairs across the row, then its end of row.
Bytes Code(const Bytes& pixels, bool last_end_of_row, bool zero_runs) {
  Bytes out;
  for (int y = 0; y < kHeight; ++y) {
    const auto row = pixels.begin() + y * kWidth;
    const bool last = y + 1 == kHeight;
    int left = 0, right = kWidth;
    while (left < kWidth && row[left] == 0 && row[left + 1] == 0) left += 2;
    while (right > left && row[right - 1] == 0 && row[right - 2] == 0) right -= 2;
    if (left == right && zero_runs) out.insert(out.end(), {0x00, kWidth / 2, 0, 0});
    if (left < right) {
      if (left) out.insert(out.end(), {0x00, static_cast<std::uint8_t>(left / 2), 0, 0});
      for (int x = left; x < right;) {
        const int pairs = std::min(128, (right - x) / 2);
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(256 - pairs));
        out.insert(out.end(), row + x, row + x + 2 * pairs);
        x += 2 * pairs;
      }
      if (last && !last_end_of_row && right < kWidth) {
        out.insert(out.end(), {0x00, static_cast<std::uint8_t>((kWidth - right) / 2), 0, 0});
      }
    }
    if (!last || last_end_of_row) out.insert(out.end(), {0x80, 0, 0, 0});
  }
  return out;
}

const TCatalogNode& FirstPattern() {
  for (const StandIn& s : StandIns()) {
    if (s.Entry->Bits().RunLength() && s.Entry->Width == kWidth && s.Entry->Height == kHeight) return *s.Entry;
  }
  ADD_FAILURE() << "no run-length stand-in";
  return *StandIns().front().Entry;
}

struct Picture {
  Figure Shape;
  bool LastEndOfRow;
  bool ZeroRuns = false;  // empty rows written as runs of zero pairs
};

// What the measurer makes of an entry.
enum class Want { Measured, Open };

struct ChainCase {
  const char* Name;
  std::vector<Picture> Pictures;  // the first at a stated place, the others behind it
  std::vector<Want> Wants;        // by picture
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.Name; }

class RunLengthBackToBack : public testing::TestWithParam<ChainCase> {};

TEST_P(RunLengthBackToBack, MeasuresWhereThePicturesTellAndOffersBothWhereNot) {
  const ChainCase& c = GetParam();
  constexpr std::uint32_t kStart = 0x40;
  Bytes file(kStart, 0x5A);
  std::vector<std::uint32_t> offset, size;
  for (const Picture& p : c.Pictures) {
    const Bytes code = Code(Pixels(p.Shape), p.LastEndOfRow, p.ZeroRuns);
    offset.push_back(static_cast<std::uint32_t>(file.size()));
    size.push_back(static_cast<std::uint32_t>(code.size()));
    file.insert(file.end(), code.begin(), code.end());
  }
  const std::size_t count = c.Pictures.size();
  std::vector<TCatalogNode> nodes(count, FirstPattern());
  nodes[0].ImageOffset = kStart;
  std::vector<SurveyedEntry> entries(count);
  Family f;
  f.Name = "run-length pictures back to back";
  f.FileNames = {"misato.m_k"};
  f.Files = {&file};
  for (std::size_t i = 0; i < count; ++i) {
    SurveyedEntry& e = entries[i];
    e.Node = &nodes[i];
    e.Index = static_cast<int>(68 + i);
    e.Result = std::make_unique<EntryResult>();
    e.Result->Index = e.Index;
    e.Result->Node = e.Node;
    if (i) e.Result->Fields.push_back({kStandInImageOffset, 0});
    e.Result->Fields.push_back({kStandInImageSize, 0});
    f.Entries.push_back(&e);
  }
  RunLengthChain(f);
  for (std::size_t i = 0; i < count; ++i) {
    const EntryResult& r = *entries[i].Result;
    SCOPED_TRACE("picture " + std::to_string(i) + ": " + r.Evidence);
    const std::uint32_t true_offset = offset[i], true_size = size[i];
    // The picture that `size` bytes from `at` decode to.
    auto picture = [&](std::uint32_t at, std::uint32_t size) {
      RunLengthTrace t;
      TraceRunLength(std::span<const std::uint8_t>(file).subspan(at, size), kWidth, kHeight, t);
      return t.Pixels;
    };
    if (r.State == Status::Measured) {
      // The true place, or a stored size that decodes to the same picture.
      const std::uint32_t got_offset = r.Value(kStandInImageOffset), got_size = r.Value(kStandInImageSize);
      EXPECT_EQ(got_offset, true_offset) << "measured at another place";
      if (got_offset == true_offset && got_size != true_size) {
        EXPECT_EQ(picture(got_offset, got_size), picture(true_offset, true_size))
            << "measured with a size that gives another picture";
      }
    } else {
      EXPECT_GE(r.Candidates.size(), 2u);
      // The true place, with the true size or another that gives the same picture.
      EXPECT_TRUE(std::any_of(r.Candidates.begin(), r.Candidates.end(), [&](const Candidate& x) {
        std::uint32_t at = true_offset, size = 0;
        for (const Field& y : x.Fields) (y.Name == kStandInImageOffset ? at : size) = y.Value;
        return at == true_offset && (size == true_size || picture(at, size) == picture(true_offset, true_size));
      })) << "the true place is not offered";
      // Each candidate is another place where the picture begins: ends of one start give
      // the same picture, and offered apart they would crowd other places out.
      std::vector<std::uint32_t> starts;
      for (const Candidate& x : r.Candidates) {
        for (const Field& y : x.Fields)
          if (y.Name == kStandInImageOffset) starts.push_back(y.Value);
      }
      std::sort(starts.begin(), starts.end());
      EXPECT_TRUE(std::adjacent_find(starts.begin(), starts.end()) == starts.end()) << "a place offered twice";
    }
    EXPECT_EQ(r.State == Status::Measured, c.Wants[i] == Want::Measured);
  }
}

constexpr int kTop = 0, kBottom = kHeight;
constexpr Figure Left(int top, int bottom) { return {top, bottom, 16, 136, 10}; }
constexpr Figure Right(int top, int bottom) { return {top, bottom, 176, 296, 40}; }
// From the left edge: each row's code begins with a literal.
constexpr Figure AtTheLeftEdge(int top, int bottom) { return {top, bottom, 0, 120, 70}; }
constexpr auto M = Want::Measured, O = Want::Open;

const ChainCase kChainCases[] = {
    // The first code's last row is closed by its end, and the next opens with an empty row:
    // read as one more end of row of the first, every picture behind would begin a row late.
    // The figures behind reach the top and bottom rows, in other columns each, so a cut a row
    // off runs through a figure.
    {"LastRowClosedByTheCodesEndThenAnEmptyFirstRow",
     {{Left(kTop, kBottom), false},
      {Right(1, kBottom), true},
      {Left(kTop, kBottom), true},
      {Right(kTop, kBottom), true},
      {Left(kTop, kBottom), true}},
     {M, M, M, M, M}},
    // The same, the next code's empty first row a run of zero pairs and an end of row: read
    // as the first code's, the run writes nothing into its full last row. Whether the run
    // opens the second code or ends the first, both show the same pictures: the second
    // picture's place is offered both ways, the pictures behind are measured.
    {"LastRowClosedByTheCodesEndThenARunOfZeros",
     {{Left(kTop, kBottom), false},
      {Right(1, kBottom), true, true},
      {Left(kTop, kBottom), true},
      {Right(kTop, kBottom), true},
      {Left(kTop, kBottom), true}},
     {M, O, M, M, M}},
    // The same two codes, the first closing its last row with an end of row of its own.
    {"BothEndWithAnEndOfRow",
     {{Left(kTop, kBottom), true},
      {Right(1, kBottom), true},
      {Left(kTop, kBottom), true},
      {Right(kTop, kBottom), true},
      {Left(kTop, kBottom), true}},
     {M, M, M, M, M}},
    // Figures clear of the top and bottom rows: at every joint both rows are ground, so a
    // chain read a row off shows the same figures a row higher or lower. Nothing tells the
    // places apart: each is offered. The first picture's code ends with its last row, which
    // is empty, the next opens with an empty row. The first picture, whose place is stated,
    // is the same picture whichever way its code ends.
    {"GroundAtEveryJointStaysOpen",
     {{Left(20, 200), false},
      {Right(30, 190), true},
      {Left(10, 210), true},
      {Right(40, 180), true},
      {Left(20, 200), true}},
     {M, O, O, O, O}},
    // The file's last code fills its last row with its own commands, and the file ends there:
    // no end of row closes that row, and none follows to be borrowed.
    {"LastCodeClosedByTheFilesEnd",
     {{Left(kTop, kBottom), true}, {Right(kTop, kBottom), true}, {Left(kTop, kBottom), false}},
     {M, M, M}},
    // A code fills its last row and ends without an end of row; the next code's first row
    // begins with a literal, which a full row cannot take: the first code ends where its last
    // row is full.
    {"LastRowFullThenALiteral",
     {{Left(kTop, kBottom), false}, {AtTheLeftEdge(kTop, kBottom), true}, {Right(kTop, kBottom), true}},
     {M, M, M}},
    // Ground at every joint, and codes of both kinds: some fill their empty last row with a
    // run of zero pairs and end there, the next opening with an end of row alone (it may close
    // the full row in front, each picture behind then a row higher); the others close their
    // last row with an end of row (which may open the next picture, each behind then a row
    // lower). Places a row apart either way are offered, each once.
    {"GroundAtEveryJointBothWays",
     {{Left(20, 200), false, true},
      {Right(30, 190), false, true},
      {Left(10, 210), false, true},
      {Right(40, 180), true},
      {Left(20, 200), true},
      {Right(30, 190), true}},
     {M, O, O, O, O, O}},
};
INSTANTIATE_TEST_SUITE_P(Survey, RunLengthBackToBack, testing::ValuesIn(kChainCases),
                         [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.Name); });

// The chain's first code has its place and size stated, as the catalogue states the first
// one's: read from its place, the measurer must find that code ending at its stated end, or it
// measures nothing of the chain (and says why).
TEST(SurveyRunLengthBackToBack, MeasuresNothingWhereTheStatedCodeDoesNotEndAtItsStatedEnd) {
  const struct {
    const char* Name;
    bool LastEndOfRow;      // of the stated code
    int StatedSizeOff;      // bytes added to the stated code's true size
    bool Measures;
  } cases[] = {
      {"StatedSize", true, 0, true},
      {"StatedSizeWithoutALastEndOfRow", false, 0, true},
      {"TwoBytesShort", true, -2, false},
      {"OneCommandLonger", true, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    constexpr std::uint32_t kStart = 0x40;
    Bytes file(kStart, 0x5A);
    const Picture pictures[] = {{Left(kTop, kBottom), c.LastEndOfRow}, {Right(kTop, kBottom), true}, {Left(kTop, kBottom), true}};
    std::vector<std::uint32_t> offset, size;
    for (const Picture& p : pictures) {
      const Bytes code = Code(Pixels(p.Shape), p.LastEndOfRow, p.ZeroRuns);
      offset.push_back(static_cast<std::uint32_t>(file.size()));
      size.push_back(static_cast<std::uint32_t>(code.size()));
      file.insert(file.end(), code.begin(), code.end());
    }
    std::vector<TCatalogNode> nodes(3, FirstPattern());
    nodes[0].ImageOffset = kStart;
    nodes[0].ImageSize = static_cast<std::uint32_t>(static_cast<int>(size[0]) + c.StatedSizeOff);
    std::vector<SurveyedEntry> entries(3);
    Family f;
    f.Name = "run-length pictures back to back";
    f.FileNames = {"misato.m_k"};
    f.Files = {&file};
    for (std::size_t i = 0; i < 3; ++i) {
      SurveyedEntry& e = entries[i];
      e.Node = &nodes[i];
      e.Index = static_cast<int>(67 + i);
      e.Path = {"ソラミツ", "みさと", i ? "ﾊﾟﾀｰﾝ" + std::to_string(i) : "静止"};
      if (i) {
        e.Result = std::make_unique<EntryResult>();
        e.Result->Index = e.Index;
        e.Result->Node = e.Node;
        e.Result->Fields = {{kStandInImageOffset, 0}, {kStandInImageSize, 0}};
      }
      f.Entries.push_back(&e);
    }
    RunLengthChain(f);
    for (std::size_t i = 1; i < 3; ++i) {
      const EntryResult& r = *entries[i].Result;
      SCOPED_TRACE("picture " + std::to_string(i) + ": " + r.Evidence);
      EXPECT_EQ(r.State == Status::Measured, c.Measures);
      EXPECT_NE(r.Evidence.find("静止"), std::string::npos) << "the evidence does not name the stated code";
      if (c.Measures) {
        EXPECT_EQ(r.Value(kStandInImageOffset), offset[i]);
      }
    }
  }
}

// A file cut short inside its last code, at any byte: the pictures in front are measured at
// their places, and the last one at its place or not at all.
TEST(SurveyRunLengthBackToBack, AFileCutInsideItsLastCodeMeasuresNoOtherPlace) {
  constexpr std::uint32_t kStart = 0x40;
  Bytes whole(kStart, 0x5A);
  const Picture pictures[] = {{Left(kTop, kBottom), true}, {Right(kTop, kBottom), false}, {Left(kTop, kBottom), false}};
  std::vector<std::uint32_t> offset;
  for (const Picture& p : pictures) {
    const Bytes code = Code(Pixels(p.Shape), p.LastEndOfRow, p.ZeroRuns);
    offset.push_back(static_cast<std::uint32_t>(whole.size()));
    whole.insert(whole.end(), code.begin(), code.end());
  }
  for (std::size_t cut = whole.size(); cut + 400 > whole.size(); --cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<TCatalogNode> nodes(3, FirstPattern());
    nodes[0].ImageOffset = kStart;
    std::vector<SurveyedEntry> entries(3);
    Family f;
    f.Name = "run-length pictures back to back";
    f.FileNames = {"misato.m_k"};
    f.Files = {&file};
    for (std::size_t i = 0; i < 3; ++i) {
      SurveyedEntry& e = entries[i];
      e.Node = &nodes[i];
      e.Index = static_cast<int>(68 + i);
      e.Result = std::make_unique<EntryResult>();
      e.Result->Index = e.Index;
      e.Result->Node = e.Node;
      if (i) e.Result->Fields.push_back({kStandInImageOffset, 0});
      e.Result->Fields.push_back({kStandInImageSize, 0});
      f.Entries.push_back(&e);
    }
    RunLengthChain(f);
    for (std::size_t i = 0; i < 3; ++i) {
      const EntryResult& r = *entries[i].Result;
      SCOPED_TRACE("picture " + std::to_string(i) + ": " + r.Evidence);
      if (i < 2) {
        EXPECT_EQ(r.State, Status::Measured);
      }
      if (r.State == Status::Measured) {
        EXPECT_EQ(r.Value(kStandInImageOffset), offset[i]);
        EXPECT_LE(std::uint64_t{r.Value(kStandInImageOffset)} + r.Value(kStandInImageSize), cut);
      }
    }
  }
}

}  // namespace
}  // namespace mirotel::survey
