// mirotel: lists the catalogue and opens the pictures of a game directory.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "plugin/about.h"

namespace {

struct Command {
  std::string_view Name;
  int (*Run)(mirotel::cli::Arguments);
  std::string_view Usage;
};

constexpr Command kCommands[] = {
    {"list", mirotel::cli::RunList, "list [--json] [--module PATH]       print the catalogue tree"},
    {"info", mirotel::cli::RunInfo, "info ENTRY [--module PATH]          print every field of the entries"},
    {"extract", mirotel::cli::RunExtract,
     "extract --game DIR --out DIR [--format png|bmp] [--png-palette original|compact] [--only ENTRY ...]\n"
     "          [--composite] [--jobs N] [--module PATH]"},
    {"open", mirotel::cli::RunOpen, "open ENTRY --game DIR -o FILE       open one entry into a .png or .bmp file\n"
     "          [--png-palette original|compact] [--module PATH]"},
    {"verify", mirotel::cli::RunVerify, "verify --game DIR                   check the game files and open every entry [--module PATH]"},
    {"sample", mirotel::cli::RunSample, "sample --out DIR                    write the synthetic sample game"},
    {"unlzss", mirotel::cli::RunUnlzss, "unlzss [--skip N] [--offset O] [--size S] FILE [-o OUT]"},
    {"unrle", mirotel::cli::RunUnrle, "unrle --width W [--offset O] [--size S] FILE [-o OUT]"},
    {"lzss", mirotel::cli::RunLzss, "lzss [--offset O] [--size S] FILE [-o OUT]  pack into the LZSS code"},
};

void PrintHelp(std::FILE* to) {
  std::fprintf(to,
               "mirotel %s: the pictures of the game's data files\n\n"
               "usage: mirotel COMMAND [ARGUMENTS]\n\ncommands:\n",
               MIROTEL_VERSION_TEXT);
  for (const Command& c : kCommands) std::fprintf(to, "  %.*s\n", static_cast<int>(c.Usage.size()), c.Usage.data());
  std::fprintf(to,
               "\n  ENTRY (info, open, extract --only): an index (27), a range (3-5), a comma list (3-5,27),\n"
               "  a caption path or its end, a folder (all its entries), or the name of an extracted file\n"
               "  (041 stage1). Captions match in half-width or full-width katakana and in either case.\n"
               "\n  --png-palette original (the default): every pixel's own colour index and the whole\n"
               "  colour table, for editing the game's graphics; compact: only the colours shown, pixels\n"
               "  re-indexed to them (the same picture, smaller files).\n");
  std::fprintf(to, "\n  --help     this text\n  --version  the version\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (words.empty()) {
    PrintHelp(stderr);
    return 2;
  }
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    PrintHelp(stdout);
    return 0;
  }
  if (words[0] == "--version") {
    std::printf("mirotel %s\n", MIROTEL_VERSION_TEXT);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (words[0] == c.Name) return c.Run(mirotel::cli::Arguments(words).subspan(1));
  }
  std::fprintf(stderr, "mirotel: unknown command '%.*s' (see mirotel --help)\n", static_cast<int>(words[0].size()),
               words[0].data());
  return 2;
}
