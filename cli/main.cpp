// mirotel: lists the catalogue and opens the pictures of a game directory.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/build_info.h"
#include "cli/commands.h"
#include "host/module.h"
#include "text/text.h"

namespace {

struct Command {
  std::string_view Name;
  int (*Run)(mirotel::cli::Arguments);
  std::string_view Usage;    // the command's words and options
  std::string_view Summary;  // what it does
};

constexpr Command kCommands[] = {
    {"list", mirotel::cli::RunList, "list [--json] [--module PATH] [--positions FILE]", "print the catalogue tree"},
    {"info", mirotel::cli::RunInfo, "info ENTRY [--module PATH] [--positions FILE]", "print every field of the entries"},
    {"extract", mirotel::cli::RunExtract,
     "extract --game DIR --out DIR [--format png|bmp] [--png-palette original|compact] [--only ENTRY ...] "
     "[--composite] [--jobs N] [--module PATH] [--positions FILE]",
     "open every picture of the game (or those named with --only) into files below the --out folder"},
    {"open", mirotel::cli::RunOpen,
     "open ENTRY --game DIR -o FILE [--png-palette original|compact] [--module PATH] [--positions FILE]",
     "open one entry into a .png or .bmp file"},
    {"verify", mirotel::cli::RunVerify, "verify --game DIR [--module PATH] [--positions FILE]", "check the game files and open every entry"},
    {"survey", mirotel::cli::RunSurvey, "survey --game DIR [-o FILE] [--report DIR] [--jobs N]",
     "measure the stand-in positions from the game's files into a positions file (default positions.json)"},
    {"sample", mirotel::cli::RunSample, "sample --out DIR [--layout SEED [--truth FILE]]",
     "write the synthetic sample game, or one whose unmeasured pieces lie where SEED puts them"},
    {"peek", mirotel::cli::RunPeek,
     "peek FILE --offset O (--lzss [--skip S] | --rle | --raw) --width W --height H [--pitch P] "
     "[--cells 8|16 --map FILE:OFFSET] [--palette FILE:OFFSET[:intel]] [--game GAME] -o OUT.png",
     "any bytes of a game file as a picture (a name in the game, or a path without --game)"},
    {"unlzss", mirotel::cli::RunUnlzss, "unlzss [--skip N] [--offset O] [--size S] FILE [-o OUT]",
     "unpack an LZSS stream, dropping the first N bytes unpacked"},
    {"unrle", mirotel::cli::RunUnrle, "unrle --width W [--offset O] [--size S] FILE [-o OUT]",
     "unpack a run-length stream into rows of W pixels"},
    {"lzss", mirotel::cli::RunLzss, "lzss [--offset O] [--size S] FILE [-o OUT]", "pack into the LZSS code"},
};

// One item of a list: the words, then what they do on the next line, indented far enough
// for help2man to make the man page's tagged paragraphs of them.
void PrintItem(std::FILE* to, std::string_view words, std::string_view summary) {
  std::fprintf(to, "  %.*s\n                      %.*s\n", static_cast<int>(words.size()), words.data(),
               static_cast<int>(summary.size()), summary.data());
}

void PrintHelp(std::FILE* to) {
  std::fprintf(to,
               "Usage: mirotel COMMAND [ARGUMENTS]\n"
               "mirotel %s lists and opens the pictures of the game's data files through its module.\n"
#ifdef _WIN32
               "--game takes a folder of the game's files.\n"
#else
               "--game takes a folder of the game's files or a disc image (.iso, .bin, .cue).\n"
#endif
               "\nCommands:\n",
               MIROTEL_PACKAGE_VERSION);
  for (const Command& c : kCommands) PrintItem(to, c.Usage, c.Summary);
  std::fprintf(to,
               "\nEntries:\n"
               "  ENTRY (info, open, extract --only): an index (27), a range (3-5), a comma list (3-5,27),\n"
               "  a caption path or its end, a folder (all its entries), or the name of an extracted file\n"
               "  (041 stage1). Captions match in half-width or full-width katakana and in either case.\n");
  std::fprintf(to, "\nPNG palettes (extract and open --png-palette):\n");
  PrintItem(to, "original", "every pixel's own colour index and the whole colour table (the default), for editing");
  PrintItem(to, "compact", "only the colours shown, pixels re-indexed to them: the same picture, smaller files");
  std::fprintf(to, "\nOptions:\n");
  PrintItem(to, "--help", "this text");
  PrintItem(to, "--version [--module PATH]", "the version and commit of the command, and the module it loads");
  PrintItem(to, "--positions FILE",
            "positions measured in the game's files (mirotel survey) in place of the catalogue's stand-ins");
  std::fprintf(to,
               "\nExit status:\n"
               "  0   everything was done\n"
               "  1   some pictures or files could not be made\n"
               "  2   a usage error, a module that cannot be loaded, or unusable input\n");
  // The places of the module, without the command's own folder (which differs per install).
  std::string places = "beside the command";
#ifndef _WIN32
  places += ", or else from " + mirotel::text::PathText(mirotel::host::DefaultModulePaths().back().parent_path());
#endif
  std::fprintf(to, "\nFiles:\n");
  PrintItem(to, "mirotel.norv", "the module, loaded from " + places + ", unless --module PATH names one");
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
  if (words[0] == "--version") return mirotel::cli::RunVersion(mirotel::cli::Arguments(words).subspan(1));
  for (const Command& c : kCommands) {
    if (words[0] == c.Name) return c.Run(mirotel::cli::Arguments(words).subspan(1));
  }
  std::fprintf(stderr, "mirotel: unknown command '%.*s' (see mirotel --help)\n", static_cast<int>(words[0].size()),
               words[0].data());
  return 2;
}
