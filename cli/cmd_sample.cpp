// mirotel sample: writes the synthetic sample game.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "sample/sample.h"

namespace mirotel::cli {

int RunSample(Arguments args) {
  std::filesystem::path out;
  bool report = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--report") {
      report = true;
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = std::filesystem::path(std::string(args[++i]));
    } else if (args[i] == "--help") {
      std::printf("usage: mirotel sample --out DIR [--report]\n"
                  "Writes every file of the synthetic sample game into DIR; --report lists how\n"
                  "each packed stream came out and what each read of it decodes.\n");
      return 0;
    } else {
      std::fprintf(stderr, "mirotel sample: unexpected '%.*s' (usage: mirotel sample --out DIR [--report])\n",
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
