// SPDX-License-Identifier: GPL-3.0-or-later
// The fold through ICU's NFKC_Casefold normaliser. ICU is opened at the first fold, not when
// the command starts: most commands never fold a caption, and loading ICU (its common library,
// its 30 MB data and the C++ runtime it pulls in) is most of a short run's time. Only ICU's C
// entry points are used; their exported names carry the version suffix of the headers built
// against, which ICU's own rename macros give. Where the library or a name is missing, the
// built-in fold serves.
#include <dlfcn.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <unicode/uvernum.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "host/fold.h"
#include "platform/library_function.h"

#define MIROTEL_ICU_TEXT_(x) #x
#define MIROTEL_ICU_TEXT(x) MIROTEL_ICU_TEXT_(x)

namespace mirotel::host {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;  // for ill-formed UTF-8, as ICU's UnicodeString does

struct Icu {
  decltype(&unorm2_getNFKCCasefoldInstance) Instance = nullptr;
  decltype(&unorm2_normalize) Normalize = nullptr;
  decltype(&u_strFromUTF8WithSub) FromUtf8 = nullptr;
  decltype(&u_strToUTF8WithSub) ToUtf8 = nullptr;
  const UNormalizer2* Fold = nullptr;  // null: ICU is not there

  Icu() {
    // Never closed: the normaliser lives as long as the process.
    void* library = dlopen("libicuuc.so." MIROTEL_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    // The names below are macros of ICU's headers that add the version suffix (unorm2_normalize
    // is unorm2_normalize_72 against ICU 72).
    if (!platform::FindFunction(library, MIROTEL_ICU_TEXT(unorm2_getNFKCCasefoldInstance), Instance) ||
        !platform::FindFunction(library, MIROTEL_ICU_TEXT(unorm2_normalize), Normalize) ||
        !platform::FindFunction(library, MIROTEL_ICU_TEXT(u_strFromUTF8WithSub), FromUtf8) ||
        !platform::FindFunction(library, MIROTEL_ICU_TEXT(u_strToUTF8WithSub), ToUtf8))
      return;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* fold = Instance(&status);
    if (U_SUCCESS(status)) Fold = fold;
  }
};

const Icu& LoadedIcu() {
  static const Icu icu;  // opened once, by the first caller; others wait for it
  return icu;
}

// Fills a buffer through an ICU call that reports the length it needs: one guess, then the
// length asked for. False where ICU fails.
template <typename Unit, typename Call>
bool Fill(std::vector<Unit>& buffer, std::int32_t guess, Call call) {
  buffer.resize(static_cast<std::size_t>(guess));
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = call(buffer.data(), guess, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > guess) {
    buffer.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = call(buffer.data(), length, &status);
  }
  // A result that just fills the buffer is not terminated, which is fine here.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  if (U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > buffer.size()) return false;
  buffer.resize(static_cast<std::size_t>(length));
  return true;
}

// A guess at a result's length: twice the source and a little, kept within ICU's lengths.
std::int32_t Guess(std::size_t length) {
  constexpr std::size_t kMost = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(length >= (kMost - 16) / 2 ? kMost : length * 2 + 16);
}

}  // namespace

std::string FoldCaption(std::string_view utf8) {
  if (utf8.empty()) return {};
  // ICU counts in int32_t; a longer text is folded by the built-in table.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return FoldCaptionBuiltin(utf8);
  const Icu& icu = LoadedIcu();
  if (icu.Fold == nullptr) return FoldCaptionBuiltin(utf8);
  const auto length = static_cast<std::int32_t>(utf8.size());

  std::vector<UChar> text;
  if (!Fill(text, length, [&](UChar* out, std::int32_t capacity, UErrorCode* status) {
        std::int32_t written = 0;
        icu.FromUtf8(out, capacity, &written, utf8.data(), length, kReplacement, nullptr, status);
        return written;
      }))
    return FoldCaptionBuiltin(utf8);
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return FoldCaptionBuiltin(utf8);
  const auto text_length = static_cast<std::int32_t>(text.size());

  std::vector<UChar> folded;
  if (!Fill(folded, Guess(text.size()), [&](UChar* out, std::int32_t capacity, UErrorCode* status) {
        return icu.Normalize(icu.Fold, text.data(), text_length, out, capacity, status);
      }))
    return FoldCaptionBuiltin(utf8);
  const auto folded_length = static_cast<std::int32_t>(folded.size());

  std::vector<char> out;
  if (!Fill(out, Guess(folded.size()), [&](char* into, std::int32_t capacity, UErrorCode* status) {
        std::int32_t written = 0;
        icu.ToUtf8(into, capacity, &written, folded.data(), folded_length, kReplacement, nullptr, status);
        return written;
      }))
    return FoldCaptionBuiltin(utf8);
  return std::string(out.begin(), out.end());
}

}  // namespace mirotel::host
