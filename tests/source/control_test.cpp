// SPDX-License-Identifier: GPL-3.0-or-later
// The control files beside disc images: CloneCD, Alcohol media descriptors, playlists.
#include <gtest/gtest.h>

#include "source/disc_control.h"
#include "tests/source/images.h"

namespace mirotel::host {
namespace {

// Puts the bytes FF FE in front and then writes the low byte of a unit before its high byte, so
// '[' (U+005B) becomes 5B 00.
std::string Utf16LE(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  // The braces select the initializer-list constructor, so a unit appends two characters even when
  // its high byte is zero.
  for (char16_t c : text) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

TEST(CloneCd, FindsTheFirstDataTrack) {
  const std::string two_tracks =
      "[CloneCD]\nVersion=3\n[Entry 0]\nSession=1\nPoint=0x01\nControl=0x00\nPLBA=0\n"
      "[Entry 1]\nSession=1\nPoint=0x02\nControl=0x04\nPLBA=4500\n";
  const struct {
    const char* name;
    std::string text;
    // Byte offset of the track's first sector, which is the sector number times 2352. In the row
    // with times, 0:04:00 is 4 * 75 = 300 frames, and taking off the 150 frames that come before
    // sector 0 leaves sector 150.
    std::uint64_t first_byte;
  } cases[] = {
      {"as CloneCD writes it", test::CloneCdControl(3000), 0},
      {"audio first, data second", two_tracks, 4500 * 2352},
      {"times instead of PLBA", "[CloneCD]\n[Entry 1]\nPoint=1\nControl=4\nPMin=0\nPSec=4\nPFrame=0\n", 150 * 2352},
      {"no TOC, a track section", "[CLONECD]\r[TRACK 1]\rMODE=2\rINDEX 1=16\r", 16 * 2352},
      {"UTF-16 with CR LF", Utf16LE(u"[CloneCD]\r\n[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto track = ParseCloneCd(c.text, error);
    ASSERT_TRUE(track) << error;
    EXPECT_EQ(track->Layout.Kind, SectorKind::kRaw);
    EXPECT_EQ(track->Layout.FirstByte, c.first_byte);
  }
}

TEST(CloneCd, RefusesWhatIsNotOne) {
  const struct {
    const char* name;
    // The binary row passes its length, 9 characters of section name plus two control bytes,
    // because a plain literal would end at the NUL and leave a harmless section header.
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "no [CloneCD] section"},
      {"a cue sheet", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n", "no [CloneCD] section"},
      {"binary", std::string("[CloneCD]\0\1", 11), "not a text file"},
      {"audio only", "[CloneCD]\n[Entry 0]\nPoint=0x01\nControl=0x00\nPLBA=0\n[TRACK 1]\nMODE=0\nINDEX 1=0\n", "no data track"},
      {"negative start", "[CloneCD]\n[Entry 0]\nPoint=0x01\nControl=0x04\nPLBA=-150\n", "at sector -150"},
      {"huge start", "[CloneCD]\n[Entry 0]\nPoint=0x01\nControl=0x04\nPLBA=999999999999\n", "at sector 999999999999"},
      {"garbage numbers", "[CloneCD]\n[Entry 0]\nPoint=0xZZ\nControl=x\nPLBA=1e9\n", "no data track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseCloneCd(c.text, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(MediaDescriptor, ReadsTheDataTrack) {
  for (const std::uint16_t size : {2352, 2448}) {
    SCOPED_TRACE(size);
    std::string error;
    const auto track = ParseMediaDescriptor(test::MediaDescriptor(1000, size), error);
    ASSERT_TRUE(track) << error;
    // 2448 is 2352 plus 96 bytes of subchannel data per sector, so the sector size alone has to
    // decide between the two kinds.
    EXPECT_EQ(track->Layout.Kind, size == 2352 ? SectorKind::kRaw : SectorKind::kRawSub);
    EXPECT_EQ(track->Layout.FirstByte, 0u);
    EXPECT_EQ(track->File, "");  // "*.mdf": the descriptor's own name
  }
}

TEST(MediaDescriptor, RefusesDamagedOnesWithoutReadingPastTheirEnd) {
  const auto good = test::MediaDescriptor(1000, 2352);
  // Returns a patched copy and leaves the good descriptor as it was for the next row. The copy is
  // not lengthened, so the offset plus the patch must fit within the descriptor.
  const auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  const auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  // The session block starts at 0x58 and the track blocks of 0x50 bytes at 0x70. The data track is
  // the fourth block, at 0x70 + 3 * 0x50 = 0x160; the patch D0 07 there reads as 0x07D0 = 2000,
  // the size quoted in the error.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "no \"MEDIA DESCRIPTOR\" header"},
      {"header cut", cut(0x40), "no \"MEDIA DESCRIPTOR\" header"},
      {"session past the end", with(0x50, {0xFF, 0xFF, 0xFF, 0x7F}), "session block lies outside"},
      {"no sessions", with(0x14, {0, 0}), "session block lies outside"},
      {"tracks past the end", with(0x58 + 0x14, {0xF0, 0xFF, 0xFF, 0xFF}), "track blocks lie outside"},
      {"too many tracks", with(0x58 + 0x0A, {0xFF}), "track blocks lie outside"},
      {"tracks cut", cut(0x70 + 3 * 0x50 + 10), "track blocks lie outside"},
      {"odd sector size", with(0x70 + 3 * 0x50 + 0x10, {0xD0, 0x07}), "sectors of 2000 bytes"},
      {"audio", with(0x70 + 3 * 0x50, {0xA9}), "no data track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseMediaDescriptor(c.bytes, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A name block past the end is passed over: the data file goes by the descriptor's name.
  std::string error;
  const auto track = ParseMediaDescriptor(with(0x70 + 3 * 0x50 + 0x34, {0xFF, 0xFF, 0xFF, 0xFF}), error);
  ASSERT_TRUE(track) << error;
  EXPECT_EQ(track->File, "");
}

TEST(Playlist, ListsItsEntries) {
  std::string error;
  // One text mixes CR LF, a lone CR and LF. Blanks around an entry are trimmed while those inside
  // the name stay, and blank lines and lines starting with # yield no entry.
  const auto entries = ParsePlaylist("#EXTM3U\r\n\r\n  Game (Disc 1).cue  \rGame (Disc 2).cue\n# a remark\n", error);
  ASSERT_TRUE(entries) << error;
  EXPECT_EQ(*entries, (std::vector<std::string>{"Game (Disc 1).cue", "Game (Disc 2).cue"}));
  EXPECT_FALSE(ParsePlaylist("#EXTM3U\n# nothing\n", error));
  EXPECT_EQ(error, "the playlist names no disc");
  // The length of 3 carries the NUL into the string, and that NUL is what makes the text count as
  // binary.
  EXPECT_FALSE(ParsePlaylist(std::string("a\0b", 3), error));
  EXPECT_EQ(error, "not a text file");
}

}  // namespace
}  // namespace mirotel::host
