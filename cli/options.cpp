#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace mirotel::cli {

namespace {

#ifdef _WIN32
std::string Utf8FromWide(const wchar_t* wide, int n) {
  if (n <= 0) return {};
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8.data(), m, nullptr, nullptr);
  return utf8;
}
#endif

// The words after the command as UTF-8. On Windows the narrow words are in the ANSI code
// page, which cannot hold every caption, so they are taken from the wide command line
// (the program name and the command come before them).
std::vector<std::string> Words(Arguments args) {
  std::vector<std::string> words(args.begin(), args.end());
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (static_cast<std::size_t>(count) == args.size() + 2) {
      for (std::size_t i = 0; i < args.size(); ++i) words[i] = Utf8FromWide(wide[i + 2], static_cast<int>(wcslen(wide[i + 2])));
    }
    LocalFree(wide);
  }
#endif
  return words;
}

}  // namespace

std::filesystem::path PathArgument(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

int UsageError(std::string_view command, const std::string& message) {
  std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), message.c_str());
  std::fprintf(stderr, "(see mirotel --help)\n");
  return 2;
}

std::optional<Options> Parse(Arguments raw, std::initializer_list<std::string_view> allowed, std::string& error) {
  const std::vector<std::string> texts = Words(raw);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  const Arguments args(views);
  Options options;
  auto takes = [&](std::string_view name) { return std::find(allowed.begin(), allowed.end(), name) != allowed.end(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    const bool is_option = word.size() > 1 && word[0] == '-';
    if (!is_option) {
      options.Positional.emplace_back(word);
      continue;
    }
    if (!takes(word)) {
      error = "unknown option " + std::string(word);
      return std::nullopt;
    }
    if (word == "--composite") {
      options.Composite = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = std::string(word) + " needs a value";
      return std::nullopt;
    }
    const std::string_view value = args[++i];
    if (word == "--game") {
      options.Game = PathArgument(value);
    } else if (word == "--out" || word == "-o") {
      options.Out = PathArgument(value);
    } else if (word == "--module") {
      options.Module = PathArgument(value);
    } else if (word == "--format") {
      options.Format = host::ParseImageFormat(value);
      if (!options.Format) {
        error = "unknown format '" + std::string(value) + "' (png or bmp)";
        return std::nullopt;
      }
    } else if (word == "--jobs") {
      unsigned n = 0;
      bool digits = !value.empty() && value.size() < 6;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        n = n * 10 + static_cast<unsigned>(c - '0');
      }
      if (!digits || n == 0) {
        error = "--jobs takes a number of threads, 1 or more";
        return std::nullopt;
      }
      options.Jobs = n;
    } else if (word == "--only") {
      // --only ENTRY [ENTRY ...]: every word up to the next option.
      options.Only.emplace_back(value);
      while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        options.Only.emplace_back(args[++i]);
      }
    }
  }
  return options;
}

}  // namespace mirotel::cli
