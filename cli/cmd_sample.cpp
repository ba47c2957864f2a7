// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel sample: writes the synthetic sample game, or one of its layouts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "output/out_folder.h"
#include "output/output_target.h"
#include "host/positions.h"
#include "text/shown.h"
#include "text/text.h"
#include "sample/layout.h"
#include "sample/sample.h"

namespace mirotel::cli {

namespace {

std::optional<std::uint64_t> SeedOf(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (~std::uint64_t{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Whether `path` lies in `directory` or below it (neither needs to exist yet).
bool Inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  const std::filesystem::path d = std::filesystem::weakly_canonical(std::filesystem::absolute(directory, ec), ec);
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // the empty last element of a path that ends in a separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

// Writes the game's files into `out`. A folder holding anything but the very files this run would
// write is refused unless `force`: nothing of the user's is replaced unasked.
int WriteGame(const sample::Sample& game, const std::filesystem::path& out, bool force) {
  host::CleanUpOnSignals();
  host::OutputError error;
  std::optional<host::OutputFolder> folder = host::OutputFolder::Open(out, true, error);
  if (!folder) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.Message.c_str());
    return 2;
  }
  folder->RemoveStaleTemporaries();
  if (!force) {
    // Its own files are the very files this run writes.
    const std::vector<std::string> other = folder->OtherFiles([&](const std::string& name) {
      const auto it = game.Files.find(name);
      return it != game.Files.end() && folder->ReadFile(name) == std::optional(it->second);
    });
    if (!other.empty()) {
      std::fprintf(stderr, "mirotel sample: %s\n", folder->OtherFilesLine(other).c_str());
      return 2;
    }
  }
  for (const auto& [name, bytes] : game.Files) {
    if (!folder->WriteWhole(name, bytes, error)) {
      std::fprintf(stderr, "mirotel sample: %s\n", error.Message.c_str());
      return 2;
    }
  }
  return 0;
}

// What the command line asks for.
struct SampleRequest {
  std::filesystem::path Out;
  std::optional<std::filesystem::path> Truth;
  std::optional<std::uint64_t> Layout;
  bool Report = false, Force = false, PlacesOnly = false;
};

// The options, read into `r`: 0, or the status of the usage error told.
int ParseSample(Arguments args, SampleRequest& r) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--report") {
      r.Report = true;
    } else if (args[i] == "--force") {
      r.Force = true;
    } else if (args[i] == "--places-only") {
      r.PlacesOnly = true;
    } else if ((args[i] == "--out" || args[i] == "--truth" || args[i] == "--layout") && !has_value) {
      return UsageError("sample", std::string(args[i]) + " needs a value");
    } else if ((args[i] == "--out" || args[i] == "--truth") && args[i + 1].empty()) {
      return UsageError("sample", std::string(args[i]) + " needs a path; an empty one names nothing");
    } else if (args[i] == "--out") {
      r.Out = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      ++i;
    } else if (args[i] == "--truth") {
      r.Truth = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      ++i;
    } else if (args[i] == "--layout") {
      r.Layout = SeedOf(args[++i]);
      if (!r.Layout) return UsageError("sample", "--layout takes a seed, a whole number from 0 to 18446744073709551615");
    } else if (args[i].starts_with("-")) {
      return UsageError("sample", "unknown option " + text::Shown(args[i]));
    } else {
      return UsageError("sample", "unexpected argument " + text::Shown(args[i]));
    }
  }
  if (r.Out.empty()) return UsageError("sample", "--out DIR is needed");
  if (r.Truth && !r.Layout) return UsageError("sample", "--truth goes with --layout SEED");
  if (r.PlacesOnly && !r.Layout) return UsageError("sample", "--places-only goes with --layout SEED");
  return 0;
}

// Where the true positions of a layout go: as asked, or DIR.truth.json beside the game folder;
// never inside it. 0, or the status of the error told.
int PlaceTruth(SampleRequest& r) {
  if (r.Layout && !r.Truth) {
    std::filesystem::path base = r.Out;
    if (!base.has_filename()) base = base.parent_path();
    r.Truth = base;
    *r.Truth += ".truth.json";
  }
  if (r.Truth && Inside(*r.Truth, r.Out)) {
    std::fprintf(stderr, "mirotel sample: the truth file %s must lie outside the game folder %s\n",
                 text::ShownPath(*r.Truth).c_str(), text::ShownPath(r.Out).c_str());
    return 2;
  }
  return 0;
}

// The game's files and, for a layout, its true positions. The truth file is opened before the
// game is written (a temporary beside it, put in place at the end), so that where it cannot go
// is told before any work. 0, or the status of the error told.
int WriteOutputs(const SampleRequest& r, const sample::Sample& game, const host::PositionsFile& truth) {
  host::CleanUpOnSignals();
  host::OutputError truth_error;
  std::unique_ptr<host::OutputTarget> truth_target;
  if (r.Truth) {
    truth_target = host::OutputTarget::Open(text::PathText(*r.Truth), false, truth_error);
    if (!truth_target) {
      std::fprintf(stderr, "mirotel sample: %s\n", truth_error.Message.c_str());
      return 2;
    }
  }
  if (const int status = WriteGame(game, r.Out, r.Force)) return status;
  if (truth_target) {
    const std::string text = host::FormatPositions(truth);
    if (!truth_target->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), truth_error) ||
        !truth_target->Finish(truth_error)) {
      std::fprintf(stderr, "mirotel sample: %s\n", truth_error.Message.c_str());
      return 2;
    }
  }
  return 0;
}

// --report: how each packed stream came out, and what each read of it decodes.
void PrintStreams(const sample::Sample& game) {
  std::printf("%-12s %8s %8s %8s %8s %8s %6s  %s\n", "file", "offset", "data", "packed", "stored", "padding", "refs",
              "first entry; reads: stored -> decodes (needs, reader keeps)");
  for (const sample::StreamReport& s : game.Streams) {
    std::printf("%-12s %8llX %8llX %8llX %8llX %8llX %6llu  %s\n", s.File.c_str(),
                static_cast<unsigned long long>(s.Offset), static_cast<unsigned long long>(s.Decoded),
                static_cast<unsigned long long>(s.Packed), static_cast<unsigned long long>(s.Stored),
                static_cast<unsigned long long>(s.Padding), static_cast<unsigned long long>(s.References),
                s.Who.c_str());
    for (const auto& read : s.Reads) {
      std::printf("%58s %llX -> %llX (%llX, %llX)  %s\n", "", static_cast<unsigned long long>(read.Stored),
                  static_cast<unsigned long long>(read.Decodes), static_cast<unsigned long long>(read.Needs),
                  static_cast<unsigned long long>(read.Keeps), read.Who.c_str());
    }
  }
}

// The closing lines: what was written where.
void PrintSummary(const SampleRequest& r, const sample::Sample& game, const host::PositionsFile& truth) {
  std::uint64_t bytes = 0;
  for (const auto& [name, data] : game.Files) bytes += data.size();
  int readers = 0;
  for (const sample::Reference& reference : game.References) readers += reference.Entry->Bits().PluginDecoded() ? 1 : 0;
  for (const std::string& note : game.Notes) std::printf("note: %s\n", note.c_str());
  std::printf("wrote %zu files (%llu bytes) to %s: %zu pictures, %d for the plug-in's readers, %zu for the host\n",
              game.Files.size(), static_cast<unsigned long long>(bytes), text::ShownPath(r.Out).c_str(),
              game.References.size(), readers, game.References.size() - static_cast<std::size_t>(readers));
  if (r.Truth) {
    std::printf("wrote the true positions of %zu entries to %s\n", truth.Entries.size(),
                text::ShownPath(*r.Truth).c_str());
  }
}

}  // namespace

// Stages: the options, where the truth goes, the game built, the files written, the report.
int RunSample(Arguments args) {
  SampleRequest request;
  if (const int status = ParseSample(args, request)) return status;
  if (const int status = PlaceTruth(request)) return status;
  sample::Sample built;
  sample::LayoutSample arranged;
  std::string error;
  const bool made = request.Layout ? sample::BuildLayoutSample(*request.Layout, arranged, error,
                                                               request.PlacesOnly ? sample::LayoutVariety::PlacesOnly
                                                                                  : sample::LayoutVariety::Everything)
                                   : sample::BuildSample(built, error);
  if (!made) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  const sample::Sample& game = request.Layout ? arranged.Game : built;
  if (const int status = WriteOutputs(request, game, arranged.Truth)) return status;
  if (request.Report) PrintStreams(game);
  PrintSummary(request, game, arranged.Truth);
  return 0;
}

}  // namespace mirotel::cli
