// SPDX-License-Identifier: GPL-3.0-or-later
// A listing of the catalogue tree as the host sees it from the descriptor: one line per node
// with every field of the node, its parameter record and its references resolved to tree
// positions instead of addresses, so that the listings of two builds of the module (the
// Windows DLL and the native module) can be compared as text.
#pragma once

#include <string>

#include "abi/plugin_records.h"

namespace probe {

// The listing of the tree under descriptor.Root. Captions and file names are written as
// their bytes (Shift-JIS captions stay Shift-JIS). A tree that does not end (a list without
// terminator within kMaxListLength nodes, or nesting deeper than kMaxDepth) gives a line
// "error: ..." and stops.
std::string CatalogueListing(const mirotel::TPluginDescriptor& descriptor);

inline constexpr int kMaxDepth = 16;
inline constexpr int kMaxListLength = 4096;

}  // namespace probe
