// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's groups of checks on a loaded module.
#pragma once

#include "abi/plugin_records.h"
#include "tests/win32/loader.h"

namespace probe {

// Both entry points (by name, and on Windows by ordinal) and CGVwIdvInitialize's contract:
// Mode 2 reads nothing of the host record, every call gives 0 and the same descriptor, each
// call removes its three arguments from the stack. Returns the descriptor, or null.
const mirotel::TPluginDescriptor* CheckEntryPoints(const Module& module);

// The descriptor and about record as the host reads them, and the root of the catalogue.
void CheckDescriptor(const mirotel::TPluginDescriptor& descriptor);

#ifdef _WIN32
// The image itself: PE32 for i386, its export and import directories, the version resource,
// and that the descriptor, the catalogue and their texts lie in read-only sections.
void CheckImage(const Module& module, const mirotel::TPluginDescriptor& descriptor);
#endif

}  // namespace probe
