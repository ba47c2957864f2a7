// SPDX-License-Identifier: GPL-3.0-or-later
// The command's caption fold goes through ICU's C entry points, opened at the first fold. Here
// it is held against ICU's C++ normaliser, linked into this test the ordinary way, on texts
// nobody chose: random bytes and random mixes of characters.
//
// What the fold's input leaves open, and the generator varies:
//   - length: empty, one byte, short, and long enough to outgrow each buffer's first guess
//     (texts whose fold is many times longer than themselves: U+FDFA folds to 18 characters,
//     CJK takes three UTF-8 bytes for one UTF-16 unit);
//   - well-formedness: stray continuation bytes, cut sequences, overlong forms, encoded
//     surrogates, bytes F5-FF, an embedded NUL;
//   - scripts: ASCII, Latin-1, Greek, half-width and full-width forms, katakana with voicing
//     marks, combining marks alone, ligatures, compatibility characters, default-ignorables,
//     characters beyond the BMP, noncharacters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "host/fold.h"

namespace mirotel {
namespace {

std::string IcuFold(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  EXPECT_TRUE(U_SUCCESS(status));
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  const icu::UnicodeString folded = fold->normalize(text, status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out;
  folded.toUTF8String(out);
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters where ICU's fold and the built-in table differ: a fold that gives these is ICU's.
TEST(CaptionFold, FoldsThroughIcuWhereItIsThere) {
  const struct {
    const char* Name;
    const char* Text;
    const char* Folded;
  } cases[] = {
      {"sharp s", "Straße", "strasse"},
      {"ligatures", "ﬁﬂ", "fifl"},
      {"roman numeral", "Ⅻ", "xii"},
      {"soft hyphen dropped", "a\u00ADb", "ab"},
      {"angstrom sign", "\u212B", "å"},
      {"greek capitals", "ΣΑΣ", "σασ"},
      {"one character to eighteen", "\uFDFA",
       "\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(host::FoldCaption(c.Text), c.Folded);
  }
}

TEST(CaptionFold, AgreesWithIcusNormaliserOnRandomTexts) {
  static const char32_t kPool[] = {
      U'a', U'Z', U'0', U' ', U'-', U'~', 0x00C5, 0x00DF, 0x00AD, 0x0130, 0x03A3, 0x03C2, 0x0301, 0x0308,
      0x3099, 0x309A, 0x30AB, 0x30CF, 0x30F3, 0xFF76, 0xFF9E, 0xFF9F, 0xFF71, 0xFF21, 0xFF41, 0xFF10,
      0x3000, 0xFB01, 0x2163, 0x212B, 0x200B, 0x200D, 0xFEFF, 0xFDFA, 0x4E00, 0x7E26, 0x1D400, 0x1F600,
      0x10400, 0xFFFE, 0x10FFFF, 0xFFFD, 0x0000};
  static const char* const kBroken[] = {"\x80", "\xBF", "\xC3", "\xE3\x82", "\xF0\x9F\x98", "\xC0\x80",
                                        "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF5\x80\x80\x80",
                                        "\xF8", "\xFF", "\xFE"};
  std::mt19937 random(20261221);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int kind = round % 3;
    const int length = static_cast<int>(random() % (round % 50 == 0 ? 400 : 40));
    for (int i = 0; i < length; ++i) {
      if (kind == 0) {
        text += static_cast<char>(random() & 0xFF);  // any bytes
      } else if (kind == 1 || random() % 8 != 0) {
        AppendUtf8(text, kPool[random() % std::size(kPool)]);
      } else {
        text += kBroken[random() % std::size(kBroken)];
      }
    }
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(host::FoldCaption(text), IcuFold(text));
  }
  // Folds many times longer than their texts, past each buffer's first guess.
  for (const char32_t c : {char32_t{0xFDFA}, char32_t{0x4E00}, char32_t{0x3392}}) {
    for (const int count : {1, 2, 3, 17, 100, 1000}) {
      std::string text;
      for (int i = 0; i < count; ++i) AppendUtf8(text, c);
      SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c) << " x" << std::dec << count);
      ASSERT_EQ(host::FoldCaption(text), IcuFold(text));
    }
  }
}

}  // namespace
}  // namespace mirotel
