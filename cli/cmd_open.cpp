// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel open: one picture into one file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entries.h"
#include "cli/options.h"
#include "cli/session.h"
#include "output/output.h"
#include "output/output_target.h"
#include "output/png.h"
#include "output/temporary_files.h"
#include "text/text.h"

namespace mirotel::cli {

using host::ImageFormat;

int RunOpen(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options =
      Parse(args, {"--game", "-o", "--out", "--format", "--png-palette", "--module", "--positions"}, error);
  if (!options) return UsageError("open", error);
  if (options->Positional.size() != 1) return UsageError("open", "name one entry (an index, a caption path or a file name)");
  if (!options->Game || !options->Out) return UsageError("open", "--game DIR and -o FILE are needed");
  const std::string out = text::PathText(*options->Out);
  // The format: as asked, else by the file's extension; standard output, a device or a FIFO
  // has none, and gets the build's default.
  if (const std::optional<std::string> unusable = host::UnusableOutputName(out)) {
    std::fprintf(stderr, "mirotel open: %s\n", unusable->c_str());
    return 2;
  }
  const std::optional<ImageFormat> format = OutputFormat(options->Format, *options->Out);
  if (!format) return UsageError("open", "the output file must end in .png or .bmp (or name one with --format)");
  if (*format == ImageFormat::Png && !host::PngAvailable()) {
    return UsageError("open", "this build writes no PNG files; write a .bmp file");
  }
  host::CleanUpOnSignals();
  // The output is opened first, so that a link, a terminal or a missing folder is told before
  // any work; the file itself is put in place only once the picture is whole.
  host::OutputError failure;
  std::unique_ptr<host::OutputTarget> target = host::OutputTarget::Open(out, true, failure);
  if (!target) {
    std::fprintf(stderr, "mirotel open: %s\n", failure.Message.c_str());
    return 2;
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
  std::vector<std::uint8_t> file;
  if (!host::EncodePicture(result.Image, *format, file, error, options->Palette)) {
    std::fprintf(stderr, "mirotel open: %s: %s\n", Label(entry).c_str(), error.c_str());
    return 1;
  }
  if (!target->Write(file, failure) || !target->Finish(failure)) {
    std::fprintf(stderr, "mirotel open: %s\n", failure.Message.c_str());
    return 2;
  }
  return 0;
}

}  // namespace mirotel::cli
