// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

namespace mirotel::cli {

void PrepareConsole() {
#ifdef _WIN32
  // Terminal escapes stay off: the progress bar redraws its line with a carriage return and
  // spaces, so nothing a message shows can drive the console.
  SetConsoleOutputCP(CP_UTF8);
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(2) != 0;
#endif
}

}  // namespace mirotel::cli
