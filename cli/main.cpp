// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel: lists the catalogue and opens the pictures of a game directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "cli/commands.h"
#include "cli/help.h"
#include "output/temporary_files.h"
#include "platform/memory_reuse.h"
#include "text/shown.h"

namespace {

struct Command {
  std::string_view Name;
  int (*Run)(mirotel::cli::Arguments);
};

constexpr Command kCommands[] = {
    {"list", mirotel::cli::RunList},     {"info", mirotel::cli::RunInfo},     {"extract", mirotel::cli::RunExtract},
    {"open", mirotel::cli::RunOpen},     {"verify", mirotel::cli::RunVerify}, {"survey", mirotel::cli::RunSurvey}, {"bake", mirotel::cli::RunBake}, {"sample", mirotel::cli::RunSample},
    {"peek", mirotel::cli::RunPeek},    {"unlzss", mirotel::cli::RunUnlzss}, {"unrle", mirotel::cli::RunUnrle},   {"lzss", mirotel::cli::RunLzss},
};

// Everything printed reached standard output, or the run fails: a full disk or a closed pipe
// is a failure like any other. Returns the status to exit with.
int FinishStandardOutput(std::string_view who, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int cause = errno;
  if (flushed && !std::ferror(stdout)) return status;
  const std::string reason = cause ? mirotel::host::CauseText(cause) : std::string("an earlier write failed");
  std::fprintf(stderr, "%.*s: cannot write standard output: %s\n", static_cast<int>(who.size()), who.data(),
               reason.c_str());
  return 2;
}

// The words after the program name as UTF-8. On Windows the narrow words are in the ANSI code
// page, which cannot hold every caption, so they are taken from the wide command line.
std::vector<std::string> Utf8Words(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (count == argc) {
      for (int i = 1; i < count; ++i) {
        const int n = static_cast<int>(wcslen(wide[i]));
        const int m = n ? WideCharToMultiByte(CP_UTF8, 0, wide[i], n, nullptr, 0, nullptr, nullptr) : 0;
        std::string utf8(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
        if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], n, utf8.data(), m, nullptr, nullptr);
        words[static_cast<std::size_t>(i - 1)] = utf8;
      }
    }
    LocalFree(wide);
  }
#endif
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  mirotel::platform::KeepFreedMemoryForReuse();
  const std::vector<std::string> utf8 = Utf8Words(argc, argv);
  const std::vector<std::string_view> words(utf8.begin(), utf8.end());
  if (words.empty()) {
    mirotel::cli::PrintProgramHelp(stderr);
    return 2;
  }
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    mirotel::cli::PrintProgramHelp(stdout);
    return FinishStandardOutput("mirotel", 0);
  }
  if (words[0] == "--version") {
    const std::vector<std::string> split = mirotel::cli::SplitOptionValues({utf8.begin() + 1, utf8.end()});
    const std::vector<std::string_view> views(split.begin(), split.end());
    return FinishStandardOutput("mirotel", mirotel::cli::RunVersion(mirotel::cli::Arguments(views)));
  }
  for (const Command& c : kCommands) {
    if (words[0] != c.Name) continue;
    const std::string who = "mirotel " + std::string(c.Name);
    const std::vector<std::string> given(words.begin() + 1, words.end());
    if (mirotel::cli::AsksForHelp(given)) {
      mirotel::cli::PrintCommandHelp(c.Name, stdout);
      return FinishStandardOutput(who, 0);
    }
    const std::vector<std::string> split = mirotel::cli::SplitOptionValues(given);
    const std::vector<std::string_view> views(split.begin(), split.end());
    // Memory running out anywhere in a command is one line, not an abort.
    int status = 2;
    try {
      status = c.Run(mirotel::cli::Arguments(views));
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: not enough memory\n", who.c_str());
      return 2;
    }
    return FinishStandardOutput(who, status);
  }
  std::fprintf(stderr, "mirotel: unknown command '%s' (see mirotel --help)\n", mirotel::text::Shown(words[0]).c_str());
  return 2;
}
