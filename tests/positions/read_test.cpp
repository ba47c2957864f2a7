// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the positions file's text: round trips, hand-written files, and the
// refusal of careless and hostile input with the place and the cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "positions/positions.h"
#include "tests/host/temp_dir.h"
#include "tests/positions/example.h"

namespace mirotel::positions {
namespace {

using testing_positions::Example;
using testing_positions::ExpectSame;

// Drives the parser and the writer against each other and then the parser alone against faulty
// text. Example supplies a good file that is formatted, parsed back and compared, and it also
// serves as the source for the cut-off and overlong files. For the refusals, Doc, Entry and kPath
// put together documents that are mostly valid, so that the one fault a case names is what the
// parser meets. The last test goes through a real file, where the length limit applies.
TEST(PositionsText, RoundTripsAndIsStable) {
  const PositionsFile file = Example();
  const std::string text = FormatPositions(file);
  PositionsFile read;
  std::string error;
  // A failed parse ends the test here, since the comparisons below would only repeat that one
  // failure.
  ASSERT_TRUE(ParsePositions(text, read, error)) << error << "\n" << text;
  // A fatal check inside ExpectSame leaves only that helper, so the checks below still run after a
  // mismatch.
  ExpectSame(file, read);
  // Writing the parsed file again must give the same bytes. This also catches a value that
  // compares equal but is printed differently the second time.
  EXPECT_EQ(FormatPositions(read), text);
  // 4294967295 is the largest value that fits in 32 bits, and it must appear as a plain whole
  // number, without sign or exponent.
  EXPECT_NE(text.find("\"ImageSize\": 4294967295"), std::string::npos) << text;
  EXPECT_NE(text.find("ユキ(小)"), std::string::npos) << "captions are written as UTF-8, not escaped";
  EXPECT_EQ(text.back(), '\n');
}

TEST(PositionsText, EmptyFileRoundTrips) {
  PositionsFile read;
  std::string error;
  // The writer has to put out the members even when they hold nothing, because the parser refuses
  // a document that lacks "entries".
  ASSERT_TRUE(ParsePositions(FormatPositions(PositionsFile{}), read, error)) << error;
  EXPECT_TRUE(read.Game.empty() && read.Entries.empty());
}

// What a person might write by hand: other spacing, escapes, upper-case digests, members in
// another order, no method or candidates.
TEST(PositionsText, ReadsHandWrittenFiles) {
  const std::string text =
      "\xEF\xBB\xBF{ \"entries\" : [ { \"status\":\"measured\",\"fields\":{\"ImageSkip\":22312},"
      "\"path\":[\"\\u30bd\\u30e9\\u30df\\u30c4\",\"x\\ud83d\\ude00\"],\"index\":7}],"
      "\"game\":{\"a.bin\":{\"sha256\":\"" + std::string(64, 'F') + "\",\"size\":0}},"
      "\"version\":1,\"format\":\"mirotel positions\"}";
  PositionsFile read;
  std::string error;
  ASSERT_TRUE(ParsePositions(text, read, error)) << error;
  // The size is asserted because the lines below index the first record.
  ASSERT_EQ(read.Entries.size(), 1u);
  EXPECT_EQ(read.Entries[0].Path[0], "ソラミツ");
  // The escapes d83d and de00 are a surrogate pair for one character: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, which is the four bytes F0 9F 98 80 in UTF-8.
  EXPECT_EQ(read.Entries[0].Path[1], "x\xF0\x9F\x98\x80");
  EXPECT_EQ(read.Entries[0].Fields[0].Value, 22312u);
  // The digest was given as 64 capital F and comes back in lower case, so digests from differently
  // written files can be compared as plain strings.
  EXPECT_EQ(read.Game[0].Sha256, std::string(64, 'f'));
}

// One refused text and what its error must say. Expected is searched for anywhere in the message,
// so a case can name just the cause, or the line and column as well where the place matters.
struct GarbageCase {
  const char* Name;
  std::string Text;
  const char* Expected;  // part of the error
};

// The defaults are valid, so a case replaces only the part that holds its fault. The order and
// spacing are fixed because some cases count columns: with the usual format member in front, the
// version's value starts at column 41, where the 1e999 case expects its error.
std::string Doc(const std::string& entries, const std::string& game = "{}",
                const std::string& head = "\"format\":\"mirotel positions\",\"version\":1") {
  return "{" + head + ",\"game\":" + game + ",\"entries\":" + entries + "}";
}
// Wraps the members of one record as an array of one, ready to be passed to Doc as its entries.
std::string Entry(const std::string& body) { return "[{" + body + "}]"; }
// A valid path for records whose fault lies elsewhere. It is a std::string so that a literal can
// be joined to it with +, which two literals do not allow.
const std::string kPath = "\"path\":[\"ソラミツ\"]";

// Members "m0" to "m<count-1>" of one object, and unresolved records for entries 1 to count.
std::string ManyMembers(int count) {
  std::string text;
  // The comma goes in front of each member but the first, since the parser refuses a trailing one.
  // A count of 2 gives "m0":0,"m1":0.
  for (int i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return text;
}
// The records come without the surrounding brackets so that a case can add another behind them.
// After 3000 records, which are entries[0] to entries[2999], the added one is entries[3000], and
// its index 9 repeats that of entries[8].
std::string ManyRecords(int count) {
  std::string text;
  // Indexes start at 1 because the parser refuses 0, which would hide the fault the case is after.
  for (int i = 1; i <= count; ++i)
    text += (i > 1 ? "," : "") + std::string("{\"index\":") + std::to_string(i) + "," + kPath +
            ",\"status\":\"unresolved\",\"fields\":{}}";
  return text;
}

// Runs each text through the parser and checks the refusal, the message, the emptied result and
// that the message can be printed on a terminal.
TEST(PositionsText, GarbageGivesAClearError) {
  // Columns start at 1 and count characters, not bytes: in the case with the four-character name
  // the bad byte is at column 11, though it is the 19th byte. The binary case passes its length
  // because a C string would end at the leading zero byte. Up to 32 arrays may be nested; a number
  // inside 33 is refused at its own column, 34, while the same inside 32 parses and fails only for
  // not being an object.
  const GarbageCase cases[] = {
      {"empty", "", "line 1, column 1: expected a value"},
      {"only spaces", "  \n ", "line 2, column 2: expected a value"},
      {"not JSON", "ImageOffset = 5", "expected a value"},
      {"binary", std::string("\x00\xFF\x13", 3), "found byte 0x00"},
      {"cut off", "{\"format\": \"mirotel", "not closed"},
      {"open object", "{", "member name"},
      {"trailing text", Doc("[]") + " x", "behind the end"},
      {"trailing comma", "{\"format\":\"mirotel positions\",}", "member name"},
      {"array at the top", "[]", "the document must be an object"},
      {"another format", Doc("[]", "{}", "\"format\":\"png\",\"version\":1"), "a positions file says"},
      {"version 2", Doc("[]", "{}", "\"format\":\"mirotel positions\",\"version\":2"), "version 2 is not known"},
      {"version text", Doc("[]", "{}", "\"format\":\"mirotel positions\",\"version\":\"1\""), "must be a number"},
      {"no entries", "{\"format\":\"mirotel positions\",\"version\":1,\"game\":{}}", "lacks \"entries\""},
      {"unknown top member", "{\"format\":\"mirotel positions\",\"version\":1,\"game\":{},\"entries\":[],\"x\":1}",
       "unknown member \"x\""},
      {"duplicate member", "{\"format\":\"a\",\"format\":\"b\"}", "stands twice"},
      {"duplicate far behind the first", "{\"format\":1," + ManyMembers(5000) + ",\n \"m17\":2}",
       "line 2, column 2: the name \"m17\" stands twice"},
      {"second record far behind the first", Doc("[" + ManyRecords(3000) + ",\n{\"index\":9," + kPath +
                                                     ",\"status\":\"unresolved\",\"fields\":{}}]"),
       "line 2, column 10: entries[3000] (entry 9): a second record"},
      {"game not bare", Doc("[]", "{\"../x\":{\"size\":1,\"sha256\":\"" + std::string(64, '0') + "\"}}"),
       "not a bare file name"},
      {"short digest", Doc("[]", "{\"x\":{\"size\":1,\"sha256\":\"abc\"}}"), "64 hex digits"},
      {"negative size", Doc("[]", "{\"x\":{\"size\":-1,\"sha256\":\"" + std::string(64, '0') + "\"}}"),
       "must not be negative"},
      {"index 0", Doc(Entry("\"index\":0," + kPath + ",\"status\":\"unresolved\",\"fields\":{}")), "1 or more"},
      {"index fraction", Doc(Entry("\"index\":1.5," + kPath + ",\"status\":\"unresolved\",\"fields\":{}")),
       "whole number"},
      {"index exponent", Doc(Entry("\"index\":1e2," + kPath + ",\"status\":\"unresolved\",\"fields\":{}")),
       "whole number"},
      {"leading zero", Doc(Entry("\"index\":01," + kPath + ",\"status\":\"unresolved\",\"fields\":{}")),
       "must not start with 0"},
      {"bad status", Doc(Entry("\"index\":1," + kPath + ",\"status\":\"done\",\"fields\":{}")),
       "\"measured\" or \"unresolved\""},
      {"measured without fields", Doc(Entry("\"index\":1," + kPath + ",\"status\":\"measured\",\"fields\":{}")),
       "fields\" are empty"},
      {"value past 32 bits",
       Doc(Entry("\"index\":1," + kPath + ",\"status\":\"measured\",\"fields\":{\"ImageSize\":4294967296}")),
       "more than 4294967295"},
      {"huge number",
       Doc(Entry("\"index\":1," + kPath +
                 ",\"status\":\"measured\",\"fields\":{\"ImageSize\":99999999999999999999999999}")),
       "more than 4294967295"},
      {"hex value", Doc(Entry("\"index\":1," + kPath + ",\"status\":\"measured\",\"fields\":{\"ImageSize\":0x10}")),
       "expected ',' or '}'"},
      {"value as text",
       Doc(Entry("\"index\":1," + kPath + ",\"status\":\"measured\",\"fields\":{\"ImageSize\":\"16\"}")),
       "must be a number"},
      {"unknown field", Doc(Entry("\"index\":1," + kPath + ",\"status\":\"measured\",\"fields\":{\"Width\":3}")),
       "no position field"},
      {"empty path", Doc(Entry("\"index\":1,\"path\":[],\"status\":\"unresolved\",\"fields\":{}")),
       "\"path\" is empty"},
      {"two records", Doc("[{\"index\":1," + kPath + ",\"status\":\"unresolved\",\"fields\":{}},{\"index\":1," +
                          kPath + ",\"status\":\"unresolved\",\"fields\":{}}]"),
       "a second record"},
      {"unknown entry member", Doc(Entry("\"index\":1," + kPath + ",\"status\":\"unresolved\",\"fields\":{},\"x\":0")),
       "unknown member \"x\""},
      {"bad score", Doc(Entry("\"index\":1," + kPath +
                              ",\"status\":\"unresolved\",\"fields\":{},\"candidates\":[{\"fields\":{},\"score\":1e999}]")),
       "out of range"},
      {"invalid UTF-8", "{\"format\":\"\xC3\x28\"}", "not valid UTF-8"},
      {"overlong UTF-8", "{\"format\":\"\xC0\xAF\"}", "not valid UTF-8"},
      {"lone surrogate escape", "{\"format\":\"\\ud800x\"}", "high surrogate"},
      {"NUL escape", "{\"format\":\"a\\u0000\"}", "NUL"},
      {"terminal escapes in a value", "{\"format\":\"\\u001b]0;title\\u0007\\u009b31m\"}",
       "\"format\" is \"\\033]0;title\\007\\x9b31m\""},
      {"terminal escapes in a name", "{\"\\u001b[2J\":1}", "unknown member \"\\033[2J\""},
      {"raw newline in string", "{\"format\":\"a\nb\"}", "control character"},
      {"unknown escape", "{\"format\":\"\\q\"}", "unknown escape"},
      {"deep nesting", std::string(100000, '['), "levels deep"},
      {"error on a later line", "{\n  \"format\": \"mirotel positions\",\n  \"version\": 1,\n  \"game\": 7\n}",
       "line 4, column 11: \"game\" must be an object"},
      // Where each fault stands: columns count characters, the place is the one the fault is at.
      {"columns count characters", "{\"ソラミツ\": \"\xE3\x81\x28\"}", "line 1, column 11: the text is not valid UTF-8, found byte 0xE3"},
      {"UTF-8 cut short by a quote", "[\"\xE3\x81\"]", "line 1, column 3: the text is not valid UTF-8, found byte 0xE3"},
      {"a stray continuation byte", "[\"\xC3\xA9\x80\"]", "line 1, column 4: the text is not valid UTF-8, found byte 0x80"},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]", "line 1, column 3: the text is not valid UTF-8, found byte 0xED"},
      {"high surrogate before another escape", "[\"\\ud800\\u0041\"]", "line 1, column 15: a \\u escape holds a high surrogate"},
      {"lone low surrogate", "[\"\\udc00\"]", "line 1, column 9: a \\u escape holds a lone low surrogate"},
      {"bad hex digit", "[\"\\u12g4\"]", "line 1, column 7: expected four hex digits behind \\u, found 'g'"},
      {"NUL in a name", "{\"a\\u0000b\":1}", "line 1, column 10: a string holds a NUL character"},
      {"the same name written two ways", "{\"ab\":1,\n\"a\\u0062\":2}", "line 2, column 1: the name \"ab\" stands twice"},
      {"the same name in another object", "{\"format\":{\"a\":1},\"a\":2,\"a\":3}", "line 1, column 25: the name \"a\" stands twice"},
      {"negative leading zero", "[-01]", "line 1, column 4: a number must not start with 0"},
      {"a number where a name goes", "{-1:2}", "line 1, column 2: expected a member name in double quotes, found '-'"},
      {"a string where ':' goes", "{\"a\" \"\x01\"}", "line 1, column 6: expected ':' behind the member name, found '\"'"},
      {"no digits behind the minus", "[-x]", "line 1, column 3: expected digits, found 'x'"},
      {"no digits in the exponent", "[1e+]", "line 1, column 5: expected digits in the exponent, found ']'"},
      {"a word cut short", "[tru]", "line 1, column 2: expected a value (an object, array, string, number, true, false or null), found 't'"},
      {"a byte-order mark cut short", "\xEF\xBB{}", "line 1, column 1: expected a value (an object, array, string, number, true, false or null), found byte 0xEF"},
      {"a comment", "/* c */ {}", "line 1, column 1: expected a value"},
      {"text behind the document", "{}\r\n\x01", "line 2, column 1: unexpected text behind the end of the document"},
      {"a number past the double's range", Doc("[]", "{}", "\"format\":\"mirotel positions\",\"version\":1e999"),
       "line 1, column 41: the number 1e999 is out of range"},
      {"a scalar nested one level too deep", std::string(33, '[') + "1" + std::string(33, ']'),
       "line 1, column 34: nested more than 32 levels deep"},
      {"as deep as is allowed", std::string(32, '[') + "1" + std::string(32, ']'), "line 1, column 1: the document must be an object"},
  };
  for (const GarbageCase& c : cases) {
    PositionsFile read;
    // A record is put in beforehand so that the emptiness check below proves that a failed parse
    // clears the result. Without it, a parser that never touched the result would pass.
    read.Entries.resize(1);
    std::string error;
    EXPECT_FALSE(ParsePositions(c.Text, read, error)) << c.Name;
    // The whole message is printed on a mismatch, so a changed wording can be told from a wrong
    // place or cause.
    EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Name << ": " << error;
    EXPECT_TRUE(read.Entries.empty() && read.Game.empty()) << c.Name;
    // Some cases carry ESC and BEL in names or values that the message quotes. They must come out
    // as text such as \033 and \007, because the raw bytes would act on the terminal that shows
    // the error.
    EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char b) { return b == '\x1b' || b == '\a'; })) << c.Name;
  }
}

// Every prefix of a good file is refused, never read as a shorter good one or a crash.
TEST(PositionsText, EveryCutOffFileIsRefused) {
  const std::string text = FormatPositions(Example());
  // Starts with the empty text and stops two characters short of the whole. A text of 10
  // characters is tried at lengths 0 to 8, so the length that lacks only the final newline, still
  // a complete document, is left out.
  for (std::size_t n = 0; n + 1 < text.size(); ++n) {
    PositionsFile read;
    std::string error;
    const std::string cut = text.substr(0, n);
    if (cut.find_last_not_of(" \n") != std::string::npos && cut[cut.find_last_not_of(" \n")] == '}' &&
        n >= text.find_last_of('}'))
      continue;  // the whole document, less its final newline
    // The length is printed on failure, which is enough to rebuild the cut that was accepted.
    EXPECT_FALSE(ParsePositions(cut, read, error)) << n;
  }
}

// A file past 64 MiB is refused before it is parsed, however it begins; one just inside
// reads (spaces behind a good document).
TEST(PositionsFiles, AFileTooLongIsRefused) {
  testing_host::TempDir dir;
  const std::string good = FormatPositions(Example());
  // The two sizes stand on either side of the limit, which is inclusive: 67108864 bytes are read
  // and 67108865 are refused.
  struct Case {
    const char* Name;
    std::uintmax_t Size;
    const char* Expected;  // part of the error; empty: reads
  } cases[] = {
      {"one byte past 64 MiB", (std::uintmax_t{64} << 20) + 1, "more than 64 MiB, too long for a positions file"},
      {"64 MiB", std::uintmax_t{64} << 20, ""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / "p.json";
    {
      // Both cases write the same path, so the old content is cut off first. The stream lives in a
      // block of its own because its end flushes and closes the file, which must happen before the
      // file is read.
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      // A good document comes first in both cases, so only the length can be the cause of the
      // refusal.
      f << good;
      const std::string spaces(1 << 20, ' ');
      // Counting starts behind the document, and the last piece is shortened so that the file gets
      // exactly the wanted size. With a document of 1000 bytes and a size of 64 MiB, 63 full
      // pieces are followed by one of 1047576 bytes.
      for (std::uintmax_t at = good.size(); at < c.Size; at += spaces.size())
        f.write(spaces.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(spaces.size(), c.Size - at)));
    }
    PositionsFile read;
    std::string error;
    const bool ok = ReadPositionsFile(path, read, error);
    // An empty Expected, seen by its first character being the terminator, marks the case that
    // must be read.
    if (*c.Expected == 0) {
      EXPECT_TRUE(ok) << c.Name << ": " << error;
      // The spaces behind the document must not change what is read, so the result is compared
      // with the example in full.
      ExpectSame(Example(), read);
    } else {
      EXPECT_FALSE(ok) << c.Name;
      EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Name << ": " << error;
      EXPECT_TRUE(read.Entries.empty()) << c.Name;
    }
  }
}

}  // namespace
}  // namespace mirotel::positions
