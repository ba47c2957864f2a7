// SPDX-License-Identifier: GPL-3.0-or-later
// The console the commands write to.
#pragma once

namespace mirotel::cli {

// UTF-8 output on a Windows console (its terminal escapes stay off); nothing elsewhere.
void PrepareConsole();
// Whether standard error is a terminal (the progress bar is drawn only there).
bool StderrIsTerminal();

}  // namespace mirotel::cli
