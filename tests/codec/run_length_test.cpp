// SPDX-License-Identifier: GPL-3.0-or-later
// RunLengthExpand: hand-made streams with their rows, then random streams against a decoder
// that follows the commands one byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/run_length.h"
#include "testkit/run_length_model.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case carries hand-written output instead of output from the model decoder, so the expected
// bytes show the command rules directly. Width is the row length in bytes, and it decides where
// runs stop and where an end of row puts the position.
struct Case {
  std::string Name;
  std::uint16_t Width;
  Bytes Stream;
  Bytes Expected;        // the destination's first bytes; the rest stays 0
  // It can differ from Expected.size() both ways: a literal of six bytes in a closed row of four
  // leaves Position at 4, while two closed empty rows give 8 with nothing listed in Expected.
  std::size_t Position;  // the final output position
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The cast wraps past 255, so 256 bytes from 0 give each value once, which makes a lost or swapped
// byte in the longest literal visible.
Bytes Counting(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// A literal's argument is a negative count of pairs: 0xFD stands for 0x100 - 0xFD = 3 pairs, six
// bytes. On a row of 4 that overshoots by two, the end of row sets the position back to 4, and the
// next run writes over the excess. A run is cut at the row instead: argument 5 on a row of 6 asks
// for ten bytes and writes six.
std::vector<Case> Cases() {
  // The command takes four bytes in all: itself, its argument and two more, none of which affect
  // the output.
  const Bytes end_of_row = {0x80, 0x00, 0x00, 0x00};
  return {
      {"Empty", 4, {}, {}, 0},
      {"RunFillsTheRowExactly", 4, {0x00, 0x02, 0xAA, 0xBB, 0x80, 0x00, 0x00, 0x00}, {0xAA, 0xBB, 0xAA, 0xBB}, 4},
      {"RunCopiesBeyondTheRowAreDropped", 6, {0x00, 0x05, 0x11, 0x22, 0x80, 0x00, 0x00, 0x00},
       {0x11, 0x22, 0x11, 0x22, 0x11, 0x22}, 6},
      {"EndOfRowFillsZeros", 4, {0xFF, 0xFF, 0x01, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x04},
       {0x01, 0x02, 0x00, 0x00, 0x03, 0x04}, 6},
      {"EndOfRowIgnoresItsArgumentAndTwoBytes", 4, {0x80, 0x7F, 0x12, 0x34, 0x00, 0x01, 0x05, 0x06},
       {0x00, 0x00, 0x00, 0x00, 0x05, 0x06}, 6},
      {"LiteralPastTheRowIsCutBackByTheNextRow", 4,
       Join({{0xFF, 0xFD, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, end_of_row, {0x00, 0x02, 0x07, 0x08}, end_of_row}),
       {0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x07, 0x08}, 8},
      // The excess stays where the stream ends without another row.
      {"LiteralExcessStaysBehindTheLastRow", 4, Join({{0xFF, 0xFD, 1, 2, 3, 4, 5, 6}, end_of_row}), {1, 2, 3, 4, 5, 6},
       4},
      {"EndOfRowAfterExcessZerosWhatTheNextRowLacks", 4,
       Join({{0xFF, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8}, end_of_row, {0x00, 0x01, 9, 9}, end_of_row}), {1, 2, 3, 4, 9, 9, 0, 0}, 8},
      {"UnnamedCommandTakesTwoBytes", 4, {0x12, 0x34, 0x00, 0x02, 0xAA, 0xBB}, {0xAA, 0xBB, 0xAA, 0xBB}, 4},
      {"RunOfNoPairs", 4, {0x00, 0x00, 0x11, 0x22, 0x00, 0x01, 0x33, 0x44}, {0x33, 0x44}, 2},
      {"RunIntoAFullRowWritesNothing", 4, {0x00, 0x02, 0xAA, 0xBB, 0x00, 0x02, 0xCC, 0xDD, 0x00, 0x01, 0xEE, 0xEE},
       {0xAA, 0xBB, 0xAA, 0xBB}, 4},
      {"OddWidthRunReachesOnePastTheRow", 3, Join({{0x00, 0x02, 0xAA, 0xBB}, end_of_row, {0x00, 0x01, 0xCC, 0xDD}}),
       {0xAA, 0xBB, 0xAA, 0xCC, 0xDD}, 5},
      {"EndOfRowOnAnEmptyRow", 4, Join({end_of_row, end_of_row}), {}, 8},
      {"WidthZeroWritesNoRuns", 0, Join({{0x00, 0x03, 0xAA, 0xBB}, end_of_row, {0xFF, 0xFF, 1, 2}}), {1, 2}, 2},
      {"LiteralOfNoPairs", 4, {0xFF, 0x00, 0x00, 0x01, 0x11, 0x22}, {0x11, 0x22}, 2},
      {"LiteralWithPositiveArgumentIsTwoBytes", 4, {0xFF, 0x01, 0x00, 0x01, 0x11, 0x22}, {0x11, 0x22}, 2},
      {"LiteralWithArgument7F", 4, {0xFF, 0x7F, 0x00, 0x01, 0x11, 0x22}, {0x11, 0x22}, 2},
      {"LiteralOf128Pairs", 4, Join({{0xFF, 0x80}, Counting(256, 0)}), Counting(256, 0), 256},
      {"CutRunWritesNothing", 4, {0x00, 0x01, 0xAA, 0xBB, 0x00, 0x02, 0xCC}, {0xAA, 0xBB}, 2},
      {"CutEndOfRowWritesNothing", 4, {0x00, 0x01, 0xAA, 0xBB, 0x80, 0x00, 0x00}, {0xAA, 0xBB}, 2},
      {"CutLiteralWritesNothing", 4, {0x00, 0x01, 0xAA, 0xBB, 0xFF, 0xFE, 0x01, 0x02, 0x03}, {0xAA, 0xBB}, 2},
      {"LoneLastByte", 4, {0x00, 0x01, 0xAA, 0xBB, 0x80}, {0xAA, 0xBB}, 2},
  };
}

class RunLengthCases : public testing::TestWithParam<Case> {};

// The buffer starts as zeros, so Expected may leave out zeros at the end that the stream itself
// writes. The second call has no destination and must still reach the same position, which lets
// callers measure first.
TEST_P(RunLengthCases, WritesTheRows) {
  const Case& c = GetParam();
  Bytes out(c.Expected.size() + 64, 0x00);
  EXPECT_EQ(RunLengthExpand(out, c.Stream, c.Width), c.Position);
  Bytes expected = c.Expected;
  expected.resize(out.size(), 0x00);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(RunLengthExpand({}, c.Stream, c.Width), c.Position);
}

// Each capacity below the full output is tried, with eight bytes behind the span that must stay 0.
// Cases with an empty Expected skip the loop.
TEST_P(RunLengthCases, ShortDestinationKeepsWhatFitsAndGivesTheSamePosition) {
  const Case& c = GetParam();
  for (std::size_t capacity = 0; capacity < c.Expected.size(); ++capacity) {
    Bytes buffer(capacity + 8, 0x00);
    EXPECT_EQ(RunLengthExpand(std::span(buffer).first(capacity), c.Stream, c.Width), c.Position);
    Bytes expected(c.Expected.begin(), c.Expected.begin() + capacity);
    expected.resize(buffer.size(), 0x00);
    EXPECT_EQ(buffer, expected) << "capacity " << capacity;
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, RunLengthCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

TEST(RunLength, MatchesTheStepByStepDecoderOnRandomStreams) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (const std::uint16_t width : {std::uint16_t{320}, std::uint16_t{7}, std::uint16_t{1}, std::uint16_t{64}}) {
    for (int round = 0; round < 20; ++round) {
      // Mostly the three named commands, with arguments of any value.
      Bytes stream;
      for (int k = 0; k < 400; ++k) {
        const unsigned pick = byte(rng) % 10;
        // Of ten picks, four give a run, two an end of row, three a literal and one a byte of any
        // value.
        const std::uint8_t command = pick < 4 ? 0x00 : pick < 6 ? 0x80 : pick < 9 ? 0xFF : byte(rng);
        stream.push_back(command);
        stream.push_back(static_cast<std::uint8_t>(byte(rng)));
        // The bytes after 0xFF are not matched to its argument, so a literal may swallow later
        // commands, or leave data behind that is then read as commands.
        const std::size_t extra = command == 0xFF ? byte(rng) % 40 : 2;
        for (std::size_t e = 0; e < extra; ++e) stream.push_back(static_cast<std::uint8_t>(byte(rng)));
      }
      // Dropping up to three bytes cuts the last command at different places. The stream has at
      // least 800 bytes here, so the subtraction cannot wrap.
      stream.resize(stream.size() - byte(rng) % 4);
      Bytes measure;
      const std::size_t span = testkit::StepwiseRunLengthExpand(measure, stream, width);
      // The larger capacity also compares bytes that a literal left beyond the final position; the
      // half one checks a destination that ends early.
      for (const std::size_t capacity : {span + 300, span, span / 2}) {
        Bytes want(capacity, 0);
        testkit::StepwiseRunLengthExpand(want, stream, width);
        Bytes got(capacity, 0);
        EXPECT_EQ(RunLengthExpand(got, stream, width), span);
        ASSERT_EQ(got, want) << "width " << width << " round " << round << " capacity " << capacity;
      }
    }
  }
}

}  // namespace
}  // namespace mirotel::codec
