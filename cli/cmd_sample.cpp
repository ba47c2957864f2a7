// mirotel sample: writes the synthetic sample game, or one of its layouts.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/positions.h"
#include "text/text.h"
#include "sample/layout.h"
#include "sample/sample.h"

namespace mirotel::cli {

namespace {

constexpr const char* kUsage = "mirotel sample --out DIR [--report] [--layout SEED [--truth FILE]]";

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

}  // namespace

int RunSample(Arguments args) {
  std::filesystem::path out;
  std::optional<std::filesystem::path> truth;
  std::optional<std::uint64_t> layout;
  bool report = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--report") {
      report = true;
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      ++i;
    } else if (args[i] == "--truth" && i + 1 < args.size()) {
      truth = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
      ++i;
    } else if (args[i] == "--layout" && i + 1 < args.size()) {
      layout = SeedOf(args[++i]);
      if (!layout) {
        std::fprintf(stderr, "mirotel sample: --layout takes a seed, a whole number from 0 to 18446744073709551615\n");
        return 2;
      }
    } else if (args[i] == "--help") {
      std::printf("usage: %s\n"
                  "Writes every file of the synthetic sample game into DIR; --report lists how\n"
                  "each packed stream came out and what each read of it decodes.\n"
                  "--layout SEED writes a game whose unmeasured pieces lie where the seed puts\n"
                  "them, and their true positions to FILE (default: DIR.truth.json beside DIR),\n"
                  "for testing `mirotel survey`.\n",
                  kUsage);
      return 0;
    } else {
      std::fprintf(stderr, "mirotel sample: unexpected '%.*s' (usage: %s)\n", static_cast<int>(args[i].size()),
                   args[i].data(), kUsage);
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "mirotel sample: --out DIR is required\n");
    return 2;
  }
  if (truth && !layout) {
    std::fprintf(stderr, "mirotel sample: --truth goes with --layout SEED\n");
    return 2;
  }
  if (layout && !truth) {
    std::filesystem::path base = out;
    if (!base.has_filename()) base = base.parent_path();
    truth = base;
    *truth += ".truth.json";
  }
  if (truth && Inside(*truth, out)) {
    std::fprintf(stderr, "mirotel sample: the truth file %s must lie outside the game folder %s\n",
                 text::PathText(*truth).c_str(), text::PathText(out).c_str());
    return 2;
  }
  sample::Sample built;
  sample::LayoutSample arranged;
  std::string error;
  if (layout ? !sample::BuildLayoutSample(*layout, arranged, error) : !sample::BuildSample(built, error)) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  const sample::Sample& game = layout ? arranged.Game : built;
  if (!sample::WriteSample(game, out, error)) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  if (truth && !host::WritePositionsFile(*truth, arranged.Truth, error)) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const auto& [name, data] : game.Files) bytes += data.size();
  int readers = 0;
  for (const sample::Reference& r : game.References) readers += r.Entry->Bits().PluginDecoded() ? 1 : 0;
  if (report) {
    std::printf("%-12s %8s %8s %8s %8s %8s %6s  %s\n", "file", "offset", "data", "packed", "stored", "padding", "refs",
                "first entry; reads: stored -> decodes (needs, reader keeps)");
    for (const sample::StreamReport& s : game.Streams) {
      std::printf("%-12s %8llX %8llX %8llX %8llX %8llX %6llu  %s\n", s.File.c_str(),
                  static_cast<unsigned long long>(s.Offset), static_cast<unsigned long long>(s.Decoded),
                  static_cast<unsigned long long>(s.Packed), static_cast<unsigned long long>(s.Stored),
                  static_cast<unsigned long long>(s.Padding), static_cast<unsigned long long>(s.References),
                  s.Who.c_str());
      for (const auto& r : s.Reads) {
        std::printf("%58s %llX -> %llX (%llX, %llX)  %s\n", "", static_cast<unsigned long long>(r.Stored),
                    static_cast<unsigned long long>(r.Decodes), static_cast<unsigned long long>(r.Needs),
                    static_cast<unsigned long long>(r.Keeps), r.Who.c_str());
      }
    }
  }
  for (const std::string& note : game.Notes) std::printf("note: %s\n", note.c_str());
  std::printf("wrote %zu files (%llu bytes) to %s: %zu pictures, %d for the plug-in's readers, %zu for the host\n",
              game.Files.size(), static_cast<unsigned long long>(bytes), text::PathText(out).c_str(),
              game.References.size(), readers, game.References.size() - static_cast<std::size_t>(readers));
  if (truth) {
    std::printf("wrote the true positions of %zu entries to %s\n", arranged.Truth.Entries.size(),
                text::PathText(*truth).c_str());
  }
  return 0;
}

}  // namespace mirotel::cli
