// SPDX-License-Identifier: GPL-3.0-or-later
// Builds without ICU (the Windows command) fold with the built-in table.
#include "host/fold.h"

namespace mirotel::host {

std::string FoldCaption(std::string_view utf8) { return FoldCaptionBuiltin(utf8); }

}  // namespace mirotel::host
