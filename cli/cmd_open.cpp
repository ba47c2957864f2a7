// mirotel open: one picture into one file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entries.h"
#include "cli/options.h"
#include "cli/session.h"
#include "host/output.h"
#include "host/png.h"

namespace mirotel::cli {

using host::ImageFormat;

int RunOpen(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options = Parse(args, {"--game", "-o", "--out", "--module"}, error);
  if (!options) return UsageError("open", error);
  if (options->Positional.size() != 1) return UsageError("open", "name one entry (an index, a caption path or a file name)");
  if (!options->Game || !options->Out) return UsageError("open", "--game DIR and -o FILE are needed");
  const std::optional<ImageFormat> format = host::FormatOfPath(*options->Out);
  if (!format) return UsageError("open", "the output file must end in .png or .bmp");
  if (*format == ImageFormat::Png && !host::PngAvailable()) {
    return UsageError("open", "this build writes no PNG files; write a .bmp file");
  }
  std::unique_ptr<Session> session = Start("open", *options);
  if (!session) return 2;
  const std::optional<std::vector<std::size_t>> chosen = Select("open", *session, options->Positional, true);
  if (!chosen) return 2;
  const ListedEntry& entry = session->Entries[chosen->front()];
  const host::OpenResult result = host::OpenEntry(session->Module->Descriptor(), *entry.Node);
  if (!result.ok()) {
    std::fprintf(stderr, "mirotel open: %s\n", FailureLine(entry, result).c_str());
    return 1;
  }
  if (!host::WritePicture(*options->Out, result.Image, *format, error)) {
    std::fprintf(stderr, "mirotel open: %s: %s\n", Label(entry).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirotel::cli
