// SPDX-License-Identifier: GPL-3.0-or-later
// The fold through ICU's NFKC_Casefold normaliser.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "host/fold.h"

namespace mirotel::host {

std::string FoldCaption(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || fold == nullptr) return FoldCaptionBuiltin(utf8);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  const icu::UnicodeString folded = fold->normalize(text, status);
  if (U_FAILURE(status)) return FoldCaptionBuiltin(utf8);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

}  // namespace mirotel::host
