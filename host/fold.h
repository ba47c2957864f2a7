// SPDX-License-Identifier: GPL-3.0-or-later
// Folding captions for comparison: what people type for a caption matches it whether they
// write its katakana half-width or full-width, its letters and digits narrow or wide, in
// upper or lower case.
#pragma once

#include <string>
#include <string_view>

namespace mirotel::host {

// The NFKC case fold of UTF-8 text (Unicode's NFKC_Casefold) where the build has ICU; the
// built-in fold below otherwise. Bytes that are not UTF-8 become U+FFFD.
std::string FoldCaption(std::string_view utf8);

// The part of that fold that the catalogue's captions and typed names need, with no
// library: half-width katakana and their voicing marks become full-width katakana (composed
// where a voiced form exists), the half-width ideographic punctuation its full-width
// form, full-width ASCII and the ideographic space plain ASCII, and A-Z lower case.
std::string FoldCaptionBuiltin(std::string_view utf8);

}  // namespace mirotel::host
