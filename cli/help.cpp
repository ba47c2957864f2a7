// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/help.h"

#include "cli/build_info.h"
#include "host/module.h"
#include "text/text.h"

namespace mirotel::cli {

namespace {

// Keeps the help of the subcommands in one table and prints from it the help of one command, the
// program's help and the usage line that follows an error. Command help is put together from the
// table's text and shared blocks, and the wording of the usage string decides which blocks appear.
// The program's help goes through the same table in its order. Two helpers work on the raw words
// of the command line: one splits --name=value into two words, the other looks for a request for
// help.
struct CommandHelp {
  // Matched exactly, case included. Names must be unique, since a lookup stops at the first match.
  std::string_view Name;
  // Also searched for "--module" and "ENTRY" to choose the shared blocks, so an edit here can add
  // or remove whole paragraphs of the command's help.
  std::string_view Usage;    // after "usage: mirotel "
  std::string_view Summary;  // one line for the program's help
  // Must end in a newline, because the next option line is printed straight after it.
  std::string_view Text;     // what it does and every option, one per line
};

// Printed between a command's own options and the --help line, so it keeps their indentation and
// ends in a newline.
constexpr std::string_view kModule =
    "  --module PATH     the plug-in module to load (default: mirotel.norv beside the command)\n"
    "  --positions FILE  positions measured in the game's files (mirotel survey) in place of the\n"
    "                    catalogue's stand-ins\n";

// The order here is the order of the program's help. A command without options of its own, such as
// info, ends its text with a blank line, so that the shared option lines still stand apart from
// the description.
constexpr CommandHelp kHelp[] = {
    {"list", "list [--json] [--module PATH] [--positions FILE]", "print the catalogue tree",
     "Prints the catalogue tree: every folder and picture entry with its index.\n\n"
     "  --json            the tree as JSON\n"},
    {"info", "info ENTRY [--module PATH] [--positions FILE]", "print every field of the entries",
     "Prints every field of the entries that ENTRY names.\n\n"},
    {"extract",
     "extract --game DIR --out DIR [--format png|bmp] [--png-palette original|compact] [--only ENTRY ...] [--composite] [--jobs N] [--module PATH] "
     "[--positions FILE] [--force]",
     "open every picture of the game (or those named with --only) into files below the --out folder",
     "Opens the pictures of the game into OUT, one file per picture in the catalogue's folders, and\n"
     "writes OUT/index.html listing every picture in OUT. Nothing is written outside OUT or through\n"
     "a link; every file appears whole or not at all. A folder holding files that extract does not\n"
     "write is refused unless --force.\n\n"
     "  --game DIR        the game's files: a folder, or a disc image (.iso, .bin, .cue)\n"
     "  --out DIR         the output folder (made where missing)\n"
     "  --force           write into OUT although it holds other files\n"
     "  --format FORMAT   png (the default where the build has it) or bmp\n"
     "  --only ENTRY ...  only these entries (indices or caption paths); the gallery still lists\n"
     "                    every picture already in OUT\n"
     "  --png-palette P   original (every pixel's own index, the whole colour table: the default,\n"
     "                    for editing) or compact (only the colours shown: smaller files)\n"
     "  --composite       also draw each picture that lies on a backdrop onto it\n"
     "  --jobs N          threads to use (default and most: the machine's)\n"},
    {"open", "open ENTRY --game DIR -o FILE [--format png|bmp] [--png-palette original|compact] [--module PATH] [--positions FILE]", "open one entry into a .png or .bmp file",
     "Opens one entry into FILE. The format follows FILE's extension (.png, .bmp) or --format.\n"
     "FILE may be - (standard output, not a terminal) or a device or FIFO, which is written into.\n\n"
     "  --game DIR        the game's files: a folder, or a disc image (.iso, .bin, .cue)\n"
     "  -o FILE, --out FILE  where the picture goes\n"
     "  --format FORMAT   png or bmp, where FILE's name does not say\n"
     "  --png-palette P   original (the default) or compact, as for extract\n"},
    {"verify", "verify --game DIR [--jobs N] [--module PATH] [--positions FILE]", "check the game files and open every entry",
     "Checks that every game file the catalogue reads is there and long enough, then opens every\n"
     "entry. Exits 1 where anything is missing, short or fails.\n\n"
     "  --game DIR        the game's files: a folder, or a disc image (.iso, .bin, .cue)\n"
     "  --jobs N          threads to use (default and most: the machine's)\n"},
    {"survey", "survey --game DIR [-o FILE] [--report DIR [--force]] [--choose ENTRY=N ...] [--jobs N]",
     "measure the stand-in positions from the game's files into a positions file (default positions.json)",
     "Measures, from the game's own files, the positions the catalogue carries as stand-ins, and\n"
     "writes them as a positions file for --positions and script/build --positions. Exits 1 where\n"
     "some entries stay unresolved (each named on a line of its own).\n\n"
     "  --game DIR        the game's files: a folder, or a disc image (.iso, .bin, .cue)\n"
     "  -o FILE           the positions file (default positions.json; - is standard output)\n"
     "  --report DIR      also a page in DIR with every surveyed entry's picture and evidence,\n"
     "                    unresolved entries' candidates as numbered pictures\n"
     "  --force           write the report into DIR although it holds other files\n"
     "  --choose ENTRY=N  record candidate N (as the page numbers its pictures) of ENTRY, one\n"
     "                    entry the survey leaves unresolved, as measured, \"chosen by eye\";\n"
     "                    repeatable. Choices FILE holds from a survey of the same files are kept\n"
     "  --jobs N          threads to use (default and most: the machine's)\n"},
    {"bake", "bake --positions FILE -o OUT [--game DIR] [--force] [--module PATH]",
     "write a copy of the plug-in module that carries the measured positions, for the viewer",
     "Writes OUT, a copy of the module (--module PATH, or the one the command loads) whose\n"
     "catalogue carries the positions FILE measured (mirotel survey) in place of the stand-ins: the\n"
     "viewer then shows those pictures from the plug-in alone. Entries FILE leaves unresolved keep\n"
     "their stand-ins.\n"
     "OUT is loaded and checked before it is kept; it says what it carries (mirotel list --module\n"
     "OUT, mirotel --version --module OUT). Copy OUT into the viewer's plug-in folder as mirotel.norv.\n\n"
     "  -o OUT            where the baked module goes (not the module this command loads)\n"
     "  --game DIR        also open every measured picture from the game's files (a folder, a\n"
     "                    disc image, or on Windows a drive letter such as Q:)\n"
     "  --force           replace OUT where it exists\n"},
    {"sample", "sample --out DIR [--force] [--report] [--layout SEED [--truth FILE] [--places-only]]",
     "write the synthetic sample game, or one whose unmeasured pieces lie where SEED puts them",
     "Writes every file of the synthetic sample game into DIR. A folder that holds other files, or\n"
     "other versions of the game's files, is refused unless --force.\n\n"
     "  --out DIR         the folder (made where missing)\n"
     "  --force           replace what DIR holds under the game's file names\n"
     "  --report          list how each packed stream came out and what each read of it decodes\n"
     "  --layout SEED     a game whose unmeasured pieces lie where the seed puts them, for testing\n"
     "                    mirotel survey\n"
     "  --truth FILE      where their true positions go (default: DIR.truth.json beside DIR)\n"
     "  --places-only     vary only where the pieces lie, not what the catalogue leaves open about\n"
     "                    their content (palettes, padding, gaps, skips)\n"},
    {"peek",
     "peek FILE --offset O (--lzss [--skip S] | --rle | --raw) --width W --height H [--pitch P] "
     "[--cells 8|16 --map FILE:OFFSET] [--palette FILE:OFFSET[:intel]] [--game GAME] [--format png|bmp] -o OUT.png",
     "any bytes of a game file as a picture (a name in the game, or a path without --game)",
     "Shows any bytes of a game file as a picture: FILE is a name in the game with --game, or a path.\n\n"
     "  --offset O        where the stored bytes start\n"
     "  --lzss, --rle, --raw  how they are packed (--skip S: decoded bytes to drop first)\n"
     "  --width W, --height H, --pitch P  the picture's size and its row step\n"
     "  --cells 8|16 --map FILE:OFFSET  built from cells by a cell map\n"
     "  --palette FILE:OFFSET[:intel]  the colour words (intel: little-endian)\n"
     "  --game GAME       the game's files: a folder, or a disc image\n"
     "  -o OUT.png        where the picture goes (- is standard output, not a terminal; a device or\n"
     "                    FIFO is written into)\n"
     "  --format FORMAT   png or bmp, where OUT's name does not say\n"},
    {"unlzss", "unlzss [--skip N] [--offset O] [--size S] FILE [-o OUT]", "unpack an LZSS stream, dropping the first N bytes unpacked",
     "Unpacks the LZSS stream at --offset of FILE (- for standard input).\n\n"
     "  --skip N          drop the first N decoded bytes\n"
     "  --offset O        where the stream starts (default 0)\n"
     "  --size S          the stream's stored size (default: to the end of FILE)\n"
     "  -o OUT            where the result goes (default and -: standard output, not a terminal)\n"},
    {"unrle", "unrle --width W [--offset O] [--size S] FILE [-o OUT]", "unpack a run-length stream into rows of W pixels",
     "Unpacks the word run-length stream at --offset of FILE (- for standard input).\n\n"
     "  --width W         the row width in bytes (1-65535)\n"
     "  --offset O        where the stream starts (default 0)\n"
     "  --size S          the stream's stored size (default: to the end of FILE)\n"
     "  -o OUT            where the result goes (default and -: standard output, not a terminal)\n"},
    {"lzss", "lzss [--offset O] [--size S] FILE [-o OUT]", "pack into the LZSS code",
     "Packs --size bytes from --offset of FILE (- for standard input) into the LZSS code.\n\n"
     "  --offset O        where the bytes start (default 0)\n"
     "  --size S          how many (default: to the end of FILE)\n"
     "  -o OUT            where the result goes (default and -: standard output, not a terminal)\n"},
};

// A linear search by exact name. The pointer leads into the constant table, so it stays valid for
// the whole run and the caller frees nothing; an unknown command gives nullptr.
const CommandHelp* Find(std::string_view command) {
  for (const CommandHelp& help : kHelp) {
    if (help.Name == command) return &help;
  }
  return nullptr;
}

// A char array and not a string_view, because it is printed with a plain %s, which needs the
// closing zero.
constexpr char kEntryText[] =
    "  ENTRY: an index (27), a range (3-5), a comma list (3-5,27), a caption path or its end,\n"
    "  a folder (all its entries), or the name of an extracted file (041 stage1). Captions match\n"
    "  in half-width or full-width katakana and in either case.\n";

// A plain substring test on the usage string: info names --module and gets the shared option
// lines, while survey does not name it and goes without them.
bool TakesModule(std::string_view usage) { return usage.find("--module") != std::string_view::npos; }

}  // namespace

// Shared by the program's help and the help of each command. The numbers must stay in step with
// what the commands return; UsageError below, for one, returns 2.
const char kExitStatusText[] =
    "  0  all went well\n"
    "  1  some pictures failed (verify: a game file is missing or short, or an entry fails)\n"
    "  2  bad usage, or input or output that cannot be used: a game folder without game files,\n"
    "     an output that is not a folder or cannot be written, a full disk, a link where a\n"
    "     folder belongs\n";

// Gives the usage line without a newline, or an empty view for a command that is not in the table.
// The result points into a static string, so it outlives the call. Lines are built on first
// request and without a lock, so two threads must not make the first request for one command at
// the same time.
std::string_view UsageLine(std::string_view command) {
  // One slot for each table row, under the same index; the size follows the table when a command
  // is added.
  static std::string lines[std::size(kHelp)];
  for (std::size_t i = 0; i < std::size(kHelp); ++i) {
    if (kHelp[i].Name != command) continue;
    // An empty slot means not built yet, as a built line has at least its prefix. Once filled, a
    // slot is not written again, which keeps views handed out earlier valid.
    if (lines[i].empty()) lines[i] = "usage: mirotel " + std::string(kHelp[i].Usage);
    return lines[i];
  }
  return {};
}

// Writes nothing and returns false for an unknown command, so the caller can still print an error
// of its own. Otherwise the parts come in a fixed order: usage, text, shared options, --help, the
// forms of ENTRY, exit status.
bool PrintCommandHelp(std::string_view command, std::FILE* to) {
  const CommandHelp* help = Find(command);
  if (!help) return false;
  // The views are printed by length with %.*s, since a string_view does not promise a closing
  // zero; the precision argument must be an int, hence the casts.
  std::fprintf(to, "usage: mirotel %.*s\n\n%.*s", static_cast<int>(help->Usage.size()), help->Usage.data(),
               static_cast<int>(help->Text.size()), help->Text.data());
  // Comes directly after the command's text, with no blank line between, so that both read as one
  // list of options.
  if (TakesModule(help->Usage)) std::fprintf(to, "%.*s", static_cast<int>(kModule.size()), kModule.data());
  std::fprintf(to, "  -h, --help        this text\n");
  // Found anywhere in the usage string, so extract gets the paragraph for "--only ENTRY ..." and
  // survey for "--choose ENTRY=N", while list and verify get none.
  if (help->Usage.find("ENTRY") != std::string_view::npos) std::fprintf(to, "\n%s", kEntryText);
  std::fprintf(to, "\nExit status:\n%s", kExitStatusText);
  return true;
}

// One item of a list: the words, then what they do on the next line, indented far enough for
// help2man to make the man page's tagged paragraphs of them.
void PrintItem(std::FILE* to, std::string_view words, std::string_view summary) {
  // The summary has a line to itself, so words of any length fit without a column width to keep,
  // even the long usage of extract.
  std::fprintf(to, "  %.*s\n                      %.*s\n", static_cast<int>(words.size()), words.data(),
               static_cast<int>(summary.size()), summary.data());
}

// Everything goes to the stream the caller passes, so the same text can serve as an answer or
// follow an error.
void PrintProgramHelp(std::FILE* to) {
  // The string literals around the #ifdef join into one format whose single %s takes the package
  // version. Both branches must stay free of conversions, or the arguments would no longer match.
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
  // Takes its items from the table, so a new row appears here without another change.
  for (const CommandHelp& help : kHelp) PrintItem(to, help.Usage, help.Summary);
  std::fprintf(to, "\nEntries:\n%s", kEntryText);
  std::fprintf(to, "\nOptions:\n");
  PrintItem(to, "--help", "this text; mirotel COMMAND --help: every option of the command");
  PrintItem(to, "--version [--module PATH]", "the version and commit of the command, and the module it loads");
  PrintItem(to, "--positions FILE",
            "positions measured in the game's files (mirotel survey) in place of the catalogue's stand-ins");
  std::fprintf(to, "\nExit status:\n%s", kExitStatusText);
  // The places of the module, without the command's own folder (which differs per install).
  std::string places = "beside the command";
#ifndef _WIN32
  // Takes the folder of the last default path: a last path of /x/y/mirotel.norv would add "/x/y".
  // The list must not be empty, because back() on an empty one is undefined.
  places += ", or else from " + text::PathText(host::DefaultModulePaths().back().parent_path());
#endif
  std::fprintf(to, "\nFiles:\n");
  PrintItem(to, "mirotel.norv", "the module, loaded from " + places + ", unless --module PATH names one");
}

// Writes the message and then the usage line to standard error and returns 2, so that a command
// can end with "return UsageError(...)". RunVerify without --game prints "mirotel verify: --game
// DIR is needed" and the usage of verify below it.
int UsageError(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "mirotel %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
  const std::string_view usage = UsageLine(command);
  // A command that is not in the table has no usage line; the test avoids printing a blank one.
  if (!usage.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
  return 2;
}

// Turns "--jobs=4" into "--jobs" and "4", so that later code meets one form of an option with a
// value. Order is kept, and words such as "-o=x" or "12=3", which do not start with two dashes,
// pass unchanged.
std::vector<std::string> SplitOptionValues(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    // Only the first equals sign splits, so a value may hold others: "--choose=12=3" becomes
    // "--choose" and "12=3".
    const std::size_t eq = word.find('=');
    // The npos test is needed because npos is also greater than 2: without it "--force" would be
    // cut at npos, npos + 1 would wrap to 0, and the word would come out twice. The last test
    // keeps "--=x" whole, as it has no name before the sign.
    if (word.starts_with("--") && eq != std::string::npos && eq > 2) {
      out.push_back(word.substr(0, eq));
      // With nothing after the sign, eq + 1 equals the word's length, which substr accepts:
      // "--jobs=" gives "--jobs" and an empty word, so the value is present but empty.
      out.push_back(word.substr(eq + 1));
    } else {
      out.push_back(word);
    }
  }
  return out;
}

// Looks at the words alone, without regard to their place or to the option before them, so a
// request for help is found even when the rest of the line would not parse. Only the whole word
// counts: "--helpful" does not match, and an empty list gives false.
bool AsksForHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

}  // namespace mirotel::cli
