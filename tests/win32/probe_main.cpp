// SPDX-License-Identifier: GPL-3.0-or-later
// module_probe: loads a build of mirotel.norv the way a host does and checks it, or writes
// what it sees (the catalogue listing) for comparison with the other build.
//
//   module_probe check MODULE          run the checks; exit 1 if any fails
//   module_probe walk MODULE OUT       write the catalogue listing to OUT
//   module_probe blocks MODULE DIR     open the fixture pictures through the readers, check
//                                      them and write the blocks and host calls into DIR
//
// Built for 32-bit Windows (run under Wine) and natively; the native build loads the native
// module with dlopen.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/win32/blocks.h"
#include "tests/win32/check.h"
#include "tests/win32/checks.h"
#include "tests/win32/loader.h"
#include "tests/win32/walk.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: module_probe check MODULE\n"
               "       module_probe walk MODULE OUT\n"
               "       module_probe blocks MODULE DIR\n");
  return 2;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

int Check(const std::string& path) {
  std::string error;
  probe::Group("loading the module");
  auto module = probe::Module::Open(path, error);
  if (!probe::Record(module != nullptr, __FILE__, __LINE__, "module loads", "  " + error)) return probe::Finish();
  const mirotel::TPluginDescriptor* descriptor = probe::CheckEntryPoints(*module);
  if (descriptor) {
    probe::CheckDescriptor(*descriptor);
#ifdef _WIN32
    probe::CheckImage(*module, *descriptor);
#endif
  }
  return probe::Finish();
}

int Walk(const std::string& path, const std::string& out) {
  std::string error;
  auto module = probe::Module::Open(path, error);
  if (!module) {
    std::fprintf(stderr, "module_probe: %s\n", error.c_str());
    return 2;
  }
  auto initialize = reinterpret_cast<probe::InitializeProc>(module->Symbol("CGVwIdvInitialize"));
  if (!initialize) {
    std::fprintf(stderr, "module_probe: %s exports no CGVwIdvInitialize\n", path.c_str());
    return 2;
  }
  const std::uint32_t mode = 2;
  const mirotel::TPluginDescriptor* descriptor = nullptr;
  if (initialize(nullptr, &mode, &descriptor) != 0 || !descriptor) {
    std::fprintf(stderr, "module_probe: %s gives no descriptor\n", path.c_str());
    return 2;
  }
  if (!WriteFile(out, probe::CatalogueListing(*descriptor))) {
    std::fprintf(stderr, "module_probe: cannot write %s\n", out.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  probe::ReportCrashes();
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  if (command == "check" && argc == 3) return Check(argv[2]);
  if (command == "walk" && argc == 4) return Walk(argv[2], argv[3]);
  if (command == "blocks" && argc == 4) return probe::RunBlocks(argv[2], argv[3]);
  return Usage();
}
