// mirotel sample: writes the synthetic sample game.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "sample/sample.h"

namespace mirotel::cli {

int RunSample(Arguments args) {
  std::filesystem::path out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = std::filesystem::path(std::string(args[++i]));
    } else if (args[i] == "--help") {
      std::printf("usage: mirotel sample --out DIR\n"
                  "Writes every file of the synthetic sample game into DIR.\n");
      return 0;
    } else {
      std::fprintf(stderr, "mirotel sample: unexpected '%.*s' (usage: mirotel sample --out DIR)\n",
                   static_cast<int>(args[i].size()), args[i].data());
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "mirotel sample: --out DIR is required\n");
    return 2;
  }
  sample::Sample game;
  std::string error;
  if (!sample::BuildSample(game, error)) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  if (!sample::WriteSample(game, out, error)) {
    std::fprintf(stderr, "mirotel sample: %s\n", error.c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const auto& [name, data] : game.Files) bytes += data.size();
  int readers = 0;
  for (const sample::Reference& r : game.References) readers += r.Entry->Bits().PluginDecoded() ? 1 : 0;
  for (const std::string& note : game.Notes) std::printf("note: %s\n", note.c_str());
  std::printf("wrote %zu files (%llu bytes) to %s: %zu pictures, %d for the plug-in's readers, %zu for the host\n",
              game.Files.size(), static_cast<unsigned long long>(bytes), out.string().c_str(), game.References.size(),
              readers, game.References.size() - static_cast<std::size_t>(readers));
  return 0;
}

}  // namespace mirotel::cli
