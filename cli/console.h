// The console the commands write to.
#pragma once

namespace mirotel::cli {

// UTF-8 output and terminal escapes on a Windows console; nothing elsewhere.
void PrepareConsole();
// Whether standard error is a terminal (the progress bar is drawn only there).
bool StderrIsTerminal();

}  // namespace mirotel::cli
