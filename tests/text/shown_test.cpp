// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/shown.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace mirotel::text {
namespace {

// Feeds byte strings to Shown and compares the text that comes back. Fixed pairs pin down the
// exact escapes, long inputs pin down the cut, and a sweep over byte pairs decodes the output
// again to look for control characters. The tests share no state and can run in either order.
struct ShownCase {
  const char* Name;
  std::string Input;
  std::string Expected;
};

TEST(Shown, Table) {
  // ASCII controls come out as three octal digits (newline, 10, gives \012), while C1 controls and
  // malformed bytes come out as \x and two hex digits. Literals such as "a\x9b" "31m" are split
  // because a hex escape would otherwise swallow the digits after it.
  const ShownCase cases[] = {
      {"plain", "prolog.bin", "prolog.bin"},
      {"japanese", "オープニング/ユキ", "オープニング/ユキ"},
      {"windows path", "C:\\game\\DATA", "C:\\game\\DATA"},
      {"title change", "a\x1b]0;owned\x07z", "a\\033]0;owned\\007z"},
      {"colour", "\x1b[31mred", "\\033[31mred"},
      {"forged second line", "x\nmirotel: ok", "x\\012mirotel: ok"},
      {"carriage return", "x\rY", "x\\015Y"},
      {"delete", "a\x7f", "a\\177"},
      {"C1 CSI as UTF-8", "a\xc2\x9b" "31m", "a\\x9b31m"},
      {"C1 CSI raw byte", "a\x9b" "31m", "a\\x9b31m"},
      {"bad lead byte", "\xff\xfe", "\\xff\\xfe"},
      {"cut sequence", "a\xe3\x82", "a\\xe3\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"nul", std::string("a\0b", 3), "a\\000b"},
      {"empty", "", ""},
  };
  for (const ShownCase& c : cases) EXPECT_EQ(Shown(c.Input), c.Expected) << c.Name;
}

TEST(Shown, LongTextsAreCutAfterTwoHundredCharacters) {
  EXPECT_EQ(Shown(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(Shown(std::string(900'000, 'a')), std::string(200, 'a') + "…");
  // Each kana takes three bytes, so 200 of them are 600 bytes: the limit counts characters, not
  // bytes.
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "ア";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "ア";
  EXPECT_EQ(Shown(kana), expected + "…");
  // An escape counts as one character.
  EXPECT_EQ(Shown(std::string(250, '\x1b')).size(), 200 * 4 + std::string("…").size());
}

// Whatever comes in, what goes out is well-formed UTF-8 with no control character in it.
TEST(Shown, EveryByteValueComesOutInert) {
  for (int first = 0; first < 256; ++first) {
    for (int second : {0x00, 0x1b, 0x41, 0x80, 0x9b, 0xa0, 0xbf, 0xc2, 0xff}) {
      // The braces build the string from single characters, so a zero byte stays in the input.
      const std::string input{static_cast<char>(first), static_cast<char>(second), 'z'};
      const std::string out = Shown(input);
      ASSERT_TRUE(IsUtf8(out)) << first << ' ' << second;
      std::string_view rest = out;
      while (!rest.empty()) {
        const Utf8Char c = DecodeUtf8(rest);
        ASSERT_FALSE(c.CodePoint < 0x20 || (c.CodePoint >= 0x7F && c.CodePoint <= 0x9F))
            << first << ' ' << second;
        rest.remove_prefix(c.Length);
      }
    }
  }
}

}  // namespace
}  // namespace mirotel::text
