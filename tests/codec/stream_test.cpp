// SPDX-License-Identifier: GPL-3.0-or-later
// The codes a piece at a time: fed in pieces of every size and drained through small output
// blocks, the streaming decoders give what LzssExpand and RunLengthExpand give for the whole
// stream, and the packer gives the same stream whatever the pieces it is fed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "codec/lzss_pack.h"
#include "codec/lzss_pack_stream.h"
#include "codec/lzss_stream.h"
#include "codec/run_length.h"
#include "codec/run_length_stream.h"
#include "testkit/stream_feed.h"

namespace mirotel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixed seed gives the same bytes on each run. A small alphabet makes short repeats frequent,
// which gives a packer references to find; the full 256 values leave it mostly literals. The
// alphabet must not be 0, as it is a divisor.
Bytes Noise(std::size_t size, unsigned seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng() % alphabet);
  return bytes;
}

// No expected output is stored: the tests take it from the decoder that reads the whole stream at
// once.
struct StreamCase {
  std::string Name;
  Bytes Stream;
};

// The list mixes hand-made streams, including ones cut inside an item, with noise read as a stream
// and with real packer output.
std::vector<StreamCase> LzssStreams() {
  const Bytes picture = [] {
    Bytes p = Noise(30000, 5, 6);
    // Every 97 bytes a run of 40 equal bytes is laid over the noise. It is longer than the 18
    // bytes one reference can cover, so packing it takes several items in a row.
    for (std::size_t i = 0; i + 40 <= p.size(); i += 97) std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(i), 40, 3);
    return p;
  }();
  return {
      {"Empty", {}},
      {"LiteralThenOverlappingReference", {0x01, 0x41, 0xEE, 0xF2}},
      {"ReferenceFirstReadsTheClearedWindow", {0x00, 0x00, 0xF0}},
      {"NineLiterals", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9}},
      {"LoneFlagByteAtTheEnd", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}},
      {"CutReference", {0x01, 0x41, 0xEE}},
      {"Zeros", Bytes(5000, 0)},
      {"Noise", Noise(20000, 1)},
      {"PackedPicture", LzssPack(picture)},
      // Every flag byte once, each followed by its items: random literals and references.
      {"EveryFlagByte", [] {
         std::mt19937 rng(7);
         Bytes s;
         for (unsigned flags = 0; flags < 256; ++flags) {
           s.push_back(static_cast<std::uint8_t>(flags));
           for (unsigned k = 0; k < 8; ++k) {
             s.push_back(static_cast<std::uint8_t>(rng()));
             // A clear flag bit marks a reference, which takes two bytes where a literal takes
             // one. Flags 0x01 are thus followed by 1 + 7 * 2 = 15 bytes, and the next flag byte
             // falls exactly where the decoder looks for it.
             if (!(flags >> k & 1u)) s.push_back(static_cast<std::uint8_t>(rng()));
           }
         }
         return s;
       }()},
      // Longer than several output blocks of every size below: the window carried from one
      // block to the next.
      {"LongPackedPicture", LzssPack([&] {
         // The five tails add up to 30000 + 29000 + 28000 + 27000 + 26000 = 140000 bytes, more
         // than twice the largest output block used below.
         Bytes p;
         for (int k = 0; k < 5; ++k) p.insert(p.end(), picture.begin() + 1000 * k, picture.end());
         return p;
       }())},
  };
}

// Pieces of one byte split every item from its flag byte and every reference in two, so the
// decoder has to carry a half-read item between calls. The last chunk size passes the whole stream
// at once, and its + 1 keeps the size above zero for the empty stream.
TEST(LzssStreamDecoder, GivesWhatLzssExpandGivesWhateverThePieces) {
  for (const StreamCase& c : LzssStreams()) {
    // The last skip lies far beyond the output of every stream here, so nothing may come out.
    for (const std::int32_t skip : {0, 1, 3, 17, 5000, 1 << 30}) {
      // The first call has no destination and only measures; the second fills a buffer of exactly
      // that size.
      Bytes whole(LzssExpand({}, c.Stream, skip));
      LzssExpand(whole, c.Stream, skip);
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                                      std::size_t{4096}, c.Stream.size() + 1}) {
        // Blocks smaller than the window and larger ones, decoded in place behind their first
        // 4096 bytes.
        for (const std::size_t out_size : {kLzssMaxMatch, kLzssMaxMatch + 1, std::size_t{100}, kLzssWindowSize + kLzssMaxMatch,
                                           kLzssWindowSize + 70, kLzssWindowSize + 200, std::size_t{6000}, std::size_t{65536}}) {
          SCOPED_TRACE(c.Name + ", skip " + std::to_string(skip) + ", pieces of " + std::to_string(chunk) +
                       ", output blocks of " + std::to_string(out_size));
          // A decoder keeps its window and counts from piece to piece, so each combination needs a
          // new one.
          LzssStreamDecoder decoder(static_cast<std::uint64_t>(skip));
          ASSERT_EQ(testkit::FeedInPieces(decoder, c.Stream, chunk, out_size), whole);
          const std::uint64_t produced = decoder.Produced(), skipped = static_cast<std::uint64_t>(skip);
          // Produced() counts the skipped bytes too: six decoded bytes with a skip of 3 leave
          // three. The comparison comes first because the subtraction is unsigned and would wrap
          // when the skip is larger.
          EXPECT_EQ(produced > skipped ? produced - skipped : 0, whole.size());
        }
      }
    }
  }
}

// A command list for the run-length code: commands of every kind, in random order.
Bytes RandomRows(std::size_t commands, unsigned seed, bool close_rows) {
  std::mt19937 rng(seed);
  Bytes out;
  for (std::size_t i = 0; i < commands; ++i) {
    // Runs get two of the six cases and so come up about twice as often as each other kind.
    switch (rng() % 6) {
      case 0:
      case 1:
        // The count of 0 to 11 pairs includes the run that writes nothing and, on narrow rows,
        // many that are cut. Braced lists are evaluated left to right, so the generator's values
        // land in the same places with every compiler.
        out.insert(out.end(), {0x00, static_cast<std::uint8_t>(rng() % 12), static_cast<std::uint8_t>(rng()),
                               static_cast<std::uint8_t>(rng())});
        break;
      case 2: {
        const unsigned pairs = 1 + rng() % 5;
        // The argument is the negative pair count as a byte: three pairs give 0xFD, followed by
        // six data bytes.
        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(0x100 - pairs)});
        for (unsigned k = 0; k < 2 * pairs; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      }
      case 3:
        // Without closing commands the position is never set back. Once the first row is full,
        // runs add nothing and only literals make the output longer.
        if (close_rows) out.insert(out.end(), {0x80, 0x00, 0x00, 0x00});
        break;
      case 4:
        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(rng() % 0x80)});  // writes nothing
        break;
      default:
        out.insert(out.end(), {0x12, 0x34});
    }
  }
  return out;
}

// Width 4 fits some of the hand-made rows exactly, while the odd widths make a run of pairs end in
// the middle of a pair.
TEST(RunLengthStreamDecoder, GivesWhatRunLengthExpandGivesWhateverThePieces) {
  const std::vector<StreamCase> streams = {
      {"Empty", {}},
      {"RowFull", {0x00, 0x02, 0xAA, 0xBB, 0x80, 0x00, 0x00, 0x00}},
      {"RunCutAtTheRowsEnd", {0x00, 0x05, 0x11, 0x22, 0x80, 0x00, 0x00, 0x00}},
      {"LiteralPastTheRowIsCutBack",
       {0xFF, 0xFD, 1, 2, 3, 4, 5, 6, 0x80, 0, 0, 0, 0x00, 0x02, 7, 8, 0x80, 0, 0, 0}},
      {"LiteralPastTheLastRowThatNeverCloses", {0x00, 0x01, 9, 9, 0xFF, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"CutRun", {0x00, 0x02, 0xAA, 0xBB, 0x80, 0, 0, 0, 0x00, 0x03, 0x11}},
      {"CutLiteral", {0x00, 0x02, 0xAA, 0xBB, 0xFF, 0xFE, 1, 2}},
      {"OddByteAtTheEnd", {0x00, 0x02, 0xAA, 0xBB, 0x80}},
      {"LongLiteral", [] {
         Bytes b = {0xFF, 0x80};
         for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
         b.insert(b.end(), {0x80, 0, 0, 0});
         return b;
       }()},
      {"RandomRows", RandomRows(3000, 4, true)},
      {"RandomRowsNeverClosed", RandomRows(300, 5, false)},
      {"Noise", Noise(6000, 6)},
  };
  for (const StreamCase& c : streams) {
    for (const std::uint16_t width : {1, 4, 5, 6, 320}) {
      // The buffer ends at the final position, so excess that a closed row has cut off is not part
      // of what the streaming decoder must give.
      Bytes whole(RunLengthExpand({}, c.Stream, width), 0);
      RunLengthExpand(whole, c.Stream, width);
      // 258 is the length of the longest literal command: two command bytes and 128 pairs.
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{258},
                                      c.Stream.size() + 1}) {
        SCOPED_TRACE(c.Name + ", width " + std::to_string(width) + ", pieces of " + std::to_string(chunk));
        RunLengthStreamDecoder decoder(width);
        Bytes streamed = testkit::FeedInPieces(decoder, c.Stream, chunk, decoder.Room() + 7);
        // Whatever the decoder still holds after the last piece has to be added from Rest() before
        // comparing.
        streamed.insert(streamed.end(), decoder.Rest().begin(), decoder.Rest().end());
        ASSERT_EQ(streamed, whole);
      }
    }
  }
}

// The last piece is shortened to what is left. Feed and Finish both add to the same output, and
// Finish has to come last. Empty data goes straight to Finish. A piece of 0 would never advance
// the loop.
Bytes PackInPieces(const Bytes& data, std::size_t piece) {
  LzssPacker packer;
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    packer.Feed(std::span<const std::uint8_t>(data).subspan(at, std::min(piece, data.size() - at)), out);
  }
  packer.Finish(out);
  return out;
}

TEST(LzssPacker, PiecesMakeTheSameStreamAsTheWholeAndBlocksUnpackToTheData) {
  // More than two blocks: matches reach across the blocks' borders into the window.
  Bytes data = Noise(2 * LzssPacker::kBlock + 12345, 7, 5);
  // 0xEE lies outside the noise values 0 to 4, so these bytes interrupt the short repeats at a
  // spacing that does not follow the window size.
  for (std::size_t i = 0; i < data.size(); i += 4001) data[i] = 0xEE;
  const Bytes whole = LzssPack(data);
  // The second piece size is a little more than a block, so the ends of pieces drift away from the
  // ends of blocks.
  for (const std::size_t piece : {std::size_t{4096}, LzssPacker::kBlock + 18}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(PackInPieces(data, piece), whole);
  }
  Bytes back(LzssExpand({}, whole, 0));
  LzssExpand(back, whole, 0);
  EXPECT_EQ(back, data);
}

TEST(LzssPacker, SmallPiecesOfShortDataMakeTheSameStream) {
  // The sizes lie around the shortest reference of 3 bytes and around the window of 4096.
  for (const std::size_t size : {0, 1, 2, 3, 17, 4096, 4097, 10000}) {
    const Bytes data = Noise(size, static_cast<unsigned>(size), 3);
    SCOPED_TRACE(size);
    EXPECT_EQ(PackInPieces(data, 1), LzssPack(data));
    EXPECT_EQ(PackInPieces(data, 7), LzssPack(data));
  }
}

// Kept apart from PackInPieces because the two packers may choose different items for the same
// data; greedy streams are compared only with each other.
Bytes GreedyInPieces(const Bytes& data, std::size_t piece) {
  LzssGreedyPacker packer;
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    packer.Feed(std::span<const std::uint8_t>(data).subspan(at, std::min(piece, data.size() - at)), out);
  }
  packer.Finish(out);
  return out;
}

// The greedy packer: the same stream whatever the pieces it is fed, and the data back from it;
// data of every kind of match, shorter than a match, and longer than the packer keeps.
TEST(LzssGreedyPacker, PiecesMakeTheSameStreamAndItUnpacksToTheData) {
  Bytes picture = Noise(300000, 7, 5);
  for (std::size_t i = 0; i < picture.size(); i += 4001) picture[i] = 0xEE;
  // These runs come after the 0xEE bytes and overwrite any they meet, such as the one at index 0.
  // Sixty zeros need more than three references of 18.
  for (std::size_t i = 0; i + 60 <= picture.size(); i += 1500) std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(i), 60, 0);
  // Two zeros are too short for a reference, which covers at least three bytes; three zeros can be
  // one reference into the cleared window.
  const struct {
    const char* Name;
    Bytes Data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {7}},
      {"two zeros, in the cleared window", {0, 0}},
      {"three zeros", {0, 0, 0}},
      {"eighteen of one byte", Bytes(18, 9)},
      {"noise", Noise(10000, 3)},
      {"few symbols", Noise(70000, 4, 3)},
      {"zeros", Bytes(100000, 0)},
      {"picture-like, longer than the window many times", picture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A piece longer than the data gives the reference stream from a single Feed, and the + 1
    // keeps the step above zero for empty data.
    const Bytes whole = GreedyInPieces(c.Data, c.Data.size() + 1);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{17}, std::size_t{4096}, std::size_t{65536}}) {
      ASSERT_EQ(GreedyInPieces(c.Data, piece), whole) << "pieces of " << piece;
    }
    Bytes back(LzssExpand({}, whole, 0));
    LzssExpand(back, whole, 0);
    EXPECT_EQ(back, c.Data);
    // A stream's size: a flag byte for each eight items, one byte a literal, two a reference.
    EXPECT_LE(whole.size(), c.Data.size() + (c.Data.size() + 7) / 8);
  }
}

}  // namespace
}  // namespace mirotel::codec
