// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel --version [--module PATH]: the command's version and commit, and the module it
// loads with the version that module gives of itself.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/build_info.h"
#include "cli/commands.h"
#include "host/bake.h"
#include "host/module.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

namespace {
// Prints the command's own version and commit before it loads the module, so those lines come out
// even when the load fails. The module's version line can join two sources, the file's version
// resource and the about record, and a further line appears when the file holds a record of baked
// positions. A bad argument or a module that does not load ends with status 2, a failed write to
// standard output with 1.
constexpr const char* kUsage = "usage: mirotel --version [--module PATH]";

// The about record's version word: major number in bits 8-15, minor number in bits 0-7.
std::string AboutVersion(const TPluginAbout& about) {
  // Version 0x0203 gives "2.3"; bits above 15 are masked off.
  return std::to_string((about.Version >> 8) & 0xFF) + "." + std::to_string(about.Version & 0xFF);
}
}  // namespace

int RunVersion(Arguments args) {
  std::optional<std::filesystem::path> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size()) {
      // ++i consumes the path, which the loop would otherwise refuse as an unexpected word. The
      // last --module wins.
      given = std::filesystem::path(std::string(args[++i]));
    } else if (args[i].starts_with("--module=") && args[i].size() > 9) {
      given = std::filesystem::path(std::string(args[i].substr(9)));
    } else {
      std::fprintf(stderr, "mirotel --version: unexpected '%s'\n%s\n", text::Shown(args[i]).c_str(), kUsage);
      return 2;
    }
  }
  std::printf("mirotel %s\ncommit %s\n", MIROTEL_PACKAGE_VERSION, MIROTEL_COMMIT);
  const std::filesystem::path path = given.value_or(host::DefaultModulePath());
  std::string error;
  const std::unique_ptr<host::PluginModule> module = host::PluginModule::Load(path, nullptr, error);
  if (!module) {
    // Flushed first so that the version lines precede the error where both streams share one
    // output.
    std::fflush(stdout);
    std::fprintf(stderr, "mirotel --version: %s\n", error.c_str());
    return 2;
  }
  std::string version;
  if (const std::optional<std::string> resource = host::ModuleFileVersion(path))
    version = *resource + " (version resource), ";
  if (const TPluginAbout* about = module->Descriptor().About) {
    version += AboutVersion(*about);
    if (about->Date) version += std::string(" of ") + about->Date;
    version += " (about record)";
  } else {
    version += "none (the module has no about record)";
  }
  std::printf("module %s\nmodule version %s\n", text::ShownPath(std::filesystem::absolute(path)).c_str(),
              version.c_str());
  host::BakedRecord carried;
  switch (host::ReadBakedRecord(path, carried)) {
    case host::BakedState::Baked:
      std::printf("module positions %s (mirotel bake)\n", host::BakedRecordText(carried).c_str());
      break;
    case host::BakedState::Damaged:
      std::printf("module positions: a damaged record of baked positions\n");
      break;
    case host::BakedState::Plain:
      break;
  }
  // Buffered text may fail only when flushed, so success is decided here.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace mirotel::cli
