// Loading a plug-in module by path and starting it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

 private:
  PluginModule() = default;
  void* handle_ = nullptr;
  const TPluginDescriptor* descriptor_ = nullptr;
  std::filesystem::path path_;
};

// The mirotel.norv that stands beside the running command.
std::filesystem::path DefaultModulePath();

}  // namespace mirotel::host
