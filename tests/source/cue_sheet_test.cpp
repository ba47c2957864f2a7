// SPDX-License-Identifier: GPL-3.0-or-later
#include "source/cue_sheet.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace mirotel::host {
namespace {

struct Good {
  const char* name;
  std::string text;
  // Filled by position: the file name, its type, the track type, and the start as a count of
  // sectors at 75 per second.
  CueFirstTrack expected;
};

// UTF-16 text as bytes, with its byte-order mark.
std::string Utf16(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    // Splitting the unit by shifts keeps the result independent of the machine's byte order:
    // U+30B2 is stored as B2 30 when little and as 30 B2 otherwise.
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    out += little ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

TEST(CueSheet, FindsTheFirstTrack) {
  // Times become sectors as (minutes * 60 + seconds) * 75 + frames, so 01:02:03 is 62 * 75 + 3 =
  // 4653 and the largest time, 99:59:74, is 449999. The row with later tracks ends in lines that
  // would be errors in a first track, which shows that nothing after the second TRACK line may
  // cause a refusal. The byte-order mark is a literal of its own because the F of FILE is a hex
  // digit and would otherwise be read as part of the last escape.
  const Good cases[] = {
      {"plain", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       {"game.bin", "BINARY", "MODE1/2352", 0}},
      {"crlf, lower-case keywords, blank lines and remarks",
       "REM GENRE Game\r\nREM COMMENT \"it's \"odd\r\n  \t \r\n\r\nTITLE \"x\"\r\nfile \"My Game (Disc 1).bin\" binary\r\n track 01 mode1/2352\r\n"
       "  pregap 00:02:00\r\n  index 01 00:00:00\r\n",
       {"My Game (Disc 1).bin", "BINARY", "MODE1/2352", 0}},
      {"byte-order mark, unquoted name, tabs", "\xEF\xBB\xBF" "FILE\tgame.bin\tBINARY\n\tTRACK 1 MODE1/2048\n\tINDEX 1 00:00:00",
       {"game.bin", "BINARY", "MODE1/2048", 0}},
      {"INDEX 00 before INDEX 01, later tracks ignored",
       "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 01:02:03\n"
       "TRACK 02 AUDIO\nINDEX 01 \"junk\"\nFILE\n",
       {"a.bin", "BINARY", "MODE1/2352", (60 + 2) * 75 + 3}},
      {"the FILE line nearest before the track", "FILE \"x.bin\" BINARY\nFILE \"y.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       {"y.wav", "WAVE", "AUDIO", 0}},
      {"one file per track, with catalogue, performer, title and flags",
       "REM DISCNUMBER 1\r\nCATALOG 4988012345678\r\nPERFORMER \"Someone\"\r\nTITLE \"Game\"\r\n"
       "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n"
       "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n",
       {"Game (Track 1).bin", "BINARY", "MODE1/2352", 0}},
      {"one file for all tracks", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 45:10:20\n    INDEX 01 45:12:20\n",
       {"game.bin", "BINARY", "MODE1/2352", 0}},
      {"Shift-JIS name kept as its bytes", "TITLE \"\x83\x51\x81\x5B\x83\x80\"\r\nFILE \"\x83\x51\x81\x5B\x83\x80.bin\" BINARY\r\n"
       "TRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n",
       {"\x83\x51\x81\x5B\x83\x80.bin", "BINARY", "MODE1/2352", 0}},
      {"largest time", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 99:59:74\n", {"a", "BINARY", "MODE1/2352", (99 * 60 + 59) * 75 + 74}},
      {"CR line ends", "FILE \"a.bin\" BINARY\r  TRACK 01 MODE1/2352\r    INDEX 01 00:00:00\r", {"a.bin", "BINARY", "MODE1/2352", 0}},
      {"CR, LF and CR LF in one sheet", "REM x\rFILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2352\n\r    INDEX 01 00:00:02",
       {"a.bin", "BINARY", "MODE1/2352", 2}},
      {"unquoted name with blanks", "FILE My Game (Track 1).bin BINARY\n  TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n",
       {"My Game (Track 1).bin", "BINARY", "MODE1/2352", 0}},
      {"unquoted name with blanks and tabs around it", "FILE \t Disc 1.bin \t binary \nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
       {"Disc 1.bin", "BINARY", "MODE1/2048", 0}},
      {"UTF-16 LE with its mark", Utf16(u"FILE \"a b.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n", true),
       {"a b.bin", "BINARY", "MODE1/2352", 0}},
      {"UTF-16 BE with its mark", Utf16(u"FILE x.bin BINARY\rTRACK 01 MODE2/2352\rINDEX 01 00:02:00\r", false),
       {"x.bin", "BINARY", "MODE2/2352", 150}},
      {"UTF-16 kana", Utf16(u"FILE ゲーム.bin BINARY\nTRACK 1 MODE1/2048\nINDEX 1 00:00:00", true),
       {"ゲーム.bin", "BINARY", "MODE1/2048", 0}},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto track = ParseCueSheet(c.text, error);
    // Stops the test here on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(track) << error;
    EXPECT_EQ(track->File, c.expected.File);
    EXPECT_EQ(track->FileType, c.expected.FileType);
    EXPECT_EQ(track->TrackType, c.expected.TrackType);
    EXPECT_EQ(track->Start, c.expected.Start);
  }
}

// Pairs malformed sheets with a piece of the message expected. Where a row quotes a line number,
// counting starts at 1. The time rows mark the limits: seconds run to 59 and frames to 74, three
// fields are needed, none may be empty or signed, and a number too long for an integer must be
// refused and not wrap round.
TEST(CueSheet, RefusesSheetsWithoutAUsableFirstTrack) {
  const struct {
    const char* name;
    // The explicit length of 23 is 20 characters for the FILE line with its newline plus three
    // control bytes; without it the string would stop at the NUL and the row would test a sheet
    // without a track.
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "no FILE line"},
      {"binary data", std::string("FILE \"a.bin\" BINARY\n\0\x01\x02", 23), "not a text file"},
      {"no track", "FILE \"a.bin\" BINARY\n", "no TRACK line"},
      {"track before file", "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\n", "TRACK before any FILE line"},
      {"no INDEX 01 before the next track", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       "first track has no INDEX 01"},
      {"no INDEX 01 at all", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\n", "first track has no INDEX 01"},
      {"unterminated quote", "FILE \"a.bin BINARY\n", "unterminated quote in line 1"},
      {"FILE without type", "FILE \"a b.bin\"\n", "FILE needs a name and a type in line 1"},
      {"TRACK without type", "FILE a.bin BINARY\nTRACK 01\n", "TRACK needs a number and a type in line 2"},
      {"seconds out of range", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:60:00\n", "INDEX 01 has a bad time \"00:60:00\" in line 3"},
      {"frames out of range", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:75\n", "bad time"},
      {"two fields", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00\n", "bad time"},
      {"empty field", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00::00\n", "bad time"},
      {"sign", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 -1:00:00\n", "bad time"},
      {"overlong minutes", "FILE a BINARY\nTRACK 01 MODE1/2352\nINDEX 01 99999999999999999999:00:00\n", "bad time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(ParseCueSheet(c.text, error));
    // Searches for a fragment, so a row may pin the whole message with its line number or just the
    // words "bad time".
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Which names are taken as UTF-8 and which are tried as Shift-JIS too.
TEST(CueSheet, NamesThatAreUtf8) {
  // The refused rows cover the ways in which bytes can look like UTF-8 without being it. C0 AF and
  // E0 80 AF would both decode to the slash 2F in more bytes than it needs, ED A0 80 to the
  // surrogate U+D800, and F4 90 80 80 to U+110000, one past the last code point. E3 82 lacks its
  // third byte. The Shift-JIS rows fail at once because 83 and BB are continuation bytes and
  // cannot start a character.
  const struct {
    const char* name;
    std::string text;
    // Expected verdict. The empty name counts as UTF-8, as it holds no byte that breaks the rules.
    bool utf8;
  } cases[] = {
      {"ASCII", "Game (Track 1).bin", true},
      {"empty", "", true},
      {"kana", "ゲーム.bin", true},
      {"four bytes", "\xF0\x9F\x8E\xAE.bin", true},
      {"Shift-JIS kana", "\x83\x51\x81\x5B\x83\x80.bin", false},
      {"Shift-JIS half-width kana", "\xBB\xC0\xB0\xDD.bin", false},
      {"cut short", "\xE3\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::IsUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace mirotel::host
