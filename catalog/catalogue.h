// The constant catalogue: the root list of the picture tree.
#pragma once

#include <span>
#include <string_view>

#include "catalog/records.h"

namespace mirotel {

// The root list: the folder "ソラミツ" and the terminator.
extern const TCatalogNode kRootList[2];

// Entries whose positions in the game's files are stand-ins, not yet measured.
struct StandIn {
  const TCatalogNode* Entry;
  std::string_view Fields;  // which fields carry stand-in values, e.g. "ImageOffset ImageSize"
};
std::span<const StandIn> StandIns();

}  // namespace mirotel
