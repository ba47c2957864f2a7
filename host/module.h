// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a plug-in module by path and starting it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/plugin_records.h"

namespace mirotel::host {

class PluginModule {
 public:
  // Loads the module and calls CGVwIdvInitialize: with `services` and Mode 1, or with Mode 2
  // when services is null (the descriptor only). On failure returns null and sets error to a
  // line naming the path and the system's reason.
  static std::unique_ptr<PluginModule> Load(const std::filesystem::path& path, const THostServices* services,
                                            std::string& error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const TPluginDescriptor& Descriptor() const { return *descriptor_; }
  const std::filesystem::path& Path() const { return path_; }
  // What the addresses of the module's image are counted from: an address less this is the
  // RVA (PE) or the virtual address of the file's program headers (ELF).
  std::uintptr_t LoadBias() const;

 private:
  PluginModule() = default;
  void* handle_ = nullptr;
  const TPluginDescriptor* descriptor_ = nullptr;
  std::filesystem::path path_;
};

// Where the command looks for mirotel.norv when no --module is given, in order: beside the
// running command; then, outside Windows, the package's module folder as seen from the
// command's folder (/usr/bin/../lib/<arch>/mirotel: an unpacked package finds its own), and
// that folder itself (/usr/lib/<arch>/mirotel).
std::vector<std::filesystem::path> DefaultModulePaths();
// The first of those that exists; the one beside the command when none does.
std::filesystem::path DefaultModulePath();

// The file version of a module's version resource ("1.1.0.0"); nullopt where it has none or
// the system cannot read one (modules built for Linux carry none).
std::optional<std::string> ModuleFileVersion(const std::filesystem::path& path);

}  // namespace mirotel::host
