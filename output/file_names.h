// SPDX-License-Identifier: GPL-3.0-or-later
// Captions as file names.
#pragma once

#include <string>
#include <string_view>

namespace mirotel::host {

// A caption as a file name that both Windows and POSIX accept: the characters either forbids
// (control characters, < > : " / \\ | ? *) become '_', and so do trailing dots and spaces; the
// names Windows keeps for devices (CON, NUL, COM1 ...) get a leading '_'; empty becomes "_".
std::string SafeFileName(std::string_view name);

}  // namespace mirotel::host
