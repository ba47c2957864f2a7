// SPDX-License-Identifier: GPL-3.0-or-later
// Backdrops, decoded once and shared by the pictures that lie on them.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "abi/plugin_records.h"
#include "host/open_entry.h"

namespace mirotel::cli {

// Safe to call from several threads at once; two threads asking for the same backdrop at
// the same time may both decode it, and the first result is kept.
class BackdropCache {
 public:
  explicit BackdropCache(const TPluginDescriptor& descriptor) : descriptor_(descriptor) {}
  std::shared_ptr<const host::OpenResult> Get(const TCatalogNode* node);

 private:
  const TPluginDescriptor& descriptor_;
  std::mutex mutex_;
  std::map<const TCatalogNode*, std::shared_ptr<const host::OpenResult>> cache_;
};

}  // namespace mirotel::cli
