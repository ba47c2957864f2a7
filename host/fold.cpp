// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/fold.h"

#include <array>
#include <cstdint>

#include "text/utf8.h"

namespace mirotel::host {

namespace {

constexpr char32_t kVoicing = 0x3099;      // combining katakana-hiragana voiced sound mark
constexpr char32_t kSemiVoicing = 0x309A;  // combining semi-voiced sound mark
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// U+FF61 to U+FF9F, in order, as their full-width forms.
constexpr std::array<char16_t, 0x3F> kHalfWidth = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, kVoicing, kSemiVoicing};

// The voiced (mark = kVoicing) or semi-voiced form of a full-width katakana, or 0.
char32_t Voiced(char32_t base, char32_t mark) {
  const bool ka_to = (base >= 0x30AB && base <= 0x30C2 && base % 2 == 1) || base == 0x30C4 || base == 0x30C6 ||
                     base == 0x30C8;
  const bool ha_ho = base >= 0x30CF && base <= 0x30DD && (base - 0x30CF) % 3 == 0;
  if (mark == kSemiVoicing) return ha_ho ? base + 2 : 0;
  if (ka_to || ha_ho) return base + 1;
  if (base == 0x30A6) return 0x30F4;                    // ウ
  if (base >= 0x30EF && base <= 0x30F2) return base + 8;  // ワ ヰ ヱ ヲ
  return 0;
}

// Decodes one UTF-8 character at text[i] and steps past it; kNotUtf8 (stepping past nothing)
// where no character starts.
char32_t Decode(std::string_view text, std::size_t& i) {
  const text::Utf8Char c = text::DecodeUtf8(text.substr(i));
  if (c.Length == 0) return kNotUtf8;
  i += c.Length;
  return c.CodePoint;
}


}  // namespace

std::string FoldCaptionBuiltin(std::string_view utf8) {
  std::u32string folded;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    char32_t code = Decode(utf8, i);
    if (code == kNotUtf8) {  // a byte that is not UTF-8: a replacement character
      code = 0xFFFD;
      i = start + 1;
    }
    if (code >= 0xFF61 && code <= 0xFF9F) code = kHalfWidth[code - 0xFF61];
    if (code >= 0xFF01 && code <= 0xFF5E) code -= 0xFF01 - 0x21;
    if (code == 0x3000) code = ' ';
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if ((code == kVoicing || code == kSemiVoicing) && !folded.empty()) {
      if (const char32_t voiced = Voiced(folded.back(), code)) {
        folded.back() = voiced;
        continue;
      }
    }
    folded += code;
  }
  for (char32_t c : folded) text::AppendUtf8(out, c);
  return out;
}

}  // namespace mirotel::host
