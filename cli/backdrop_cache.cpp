// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/backdrop_cache.h"

namespace mirotel::cli {

// Decodes with the lock released, so a slow backdrop does not hold up other lookups; failed
// results are cached too.
std::shared_ptr<const host::OpenResult> BackdropCache::Get(const TCatalogNode* node) {
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(node);
    if (it != cache_.end()) return it->second;
  }
  auto result = std::make_shared<const host::OpenResult>(host::OpenEntry(descriptor_, *node));
  std::lock_guard lock(mutex_);
  // If another thread stored first, emplace keeps and returns that result.
  return cache_.emplace(node, std::move(result)).first->second;
}

}  // namespace mirotel::cli
