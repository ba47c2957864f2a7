// SPDX-License-Identifier: GPL-3.0-or-later
// What each command takes and says about itself: its usage line, its help text, the exit
// statuses, and the one style of a usage error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace mirotel::cli {

// "usage: mirotel CMD ..." (no line end); empty for a name that is no command.
std::string_view UsageLine(std::string_view command);

// The whole help of a command: its usage line, what it does, every option, the exit statuses.
// False for a name that is no command.
bool PrintCommandHelp(std::string_view command, std::FILE* to);

// The help of the program: every command's usage line and the exit statuses.
void PrintProgramHelp(std::FILE* to);

// The exit statuses, as --help and the README state them (one line each, no heading).
extern const char kExitStatusText[];

// "mirotel CMD: MESSAGE" then the command's usage line, on standard error; returns 2.
int UsageError(std::string_view command, std::string_view message);

// The words after a command as people type them: "--opt=value" becomes "--opt" "value".
std::vector<std::string> SplitOptionValues(const std::vector<std::string>& words);

// Whether the words ask for help (--help or -h anywhere).
bool AsksForHelp(const std::vector<std::string>& words);

}  // namespace mirotel::cli
