// mirotel sample: writes the synthetic sample game.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "host/out_folder.h"
#include "text/text.h"
#include "sample/sample.h"

namespace mirotel::cli {

namespace {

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
    std::vector<std::string> other;
    for (const std::string& name : folder->Names()) {
      const auto it = game.Files.find(name);
      if (it == game.Files.end() || folder->ReadFile(name) != std::optional(it->second)) other.push_back(name);
    }
    if (!other.empty()) {
      std::sort(other.begin(), other.end());
      std::fprintf(stderr, "mirotel sample: %s holds %zu other file%s (%s%s); nothing written (--force replaces them)\n",
                   text::PathText(out).c_str(), other.size(), other.size() == 1 ? "" : "s", other[0].c_str(),
                   other.size() > 1 ? ", ..." : "");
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

}  // namespace

int RunSample(Arguments args) {
  std::filesystem::path out;
  bool report = false, force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--report") {
      report = true;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--out") {
      if (i + 1 == args.size()) return UsageError("sample", "--out needs a folder");
      out = std::filesystem::path(std::string(args[++i]));
    } else if (args[i].starts_with("-")) {
      return UsageError("sample", "unknown option " + std::string(args[i]));
    } else {
      return UsageError("sample", "unexpected argument " + std::string(args[i]));
    }
  }
  if (out.empty()) return UsageError("sample", "--out DIR is needed");
  sample::Sample game;
  std::string message;
  if (!sample::BuildSample(game, message)) {
    std::fprintf(stderr, "mirotel sample: %s\n", message.c_str());
    return 1;
  }
  if (const int status = WriteGame(game, out, force)) return status;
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
              game.Files.size(), static_cast<unsigned long long>(bytes), out.string().c_str(), game.References.size(),
              readers, game.References.size() - static_cast<std::size_t>(readers));
  return 0;
}

}  // namespace mirotel::cli
