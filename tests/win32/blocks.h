// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's `blocks` command: the fixture pictures opened through the module's readers.
#pragma once

#include <string>

namespace probe {

// Runs the reader checks on the module at `path` and writes each returned block
// (NAME.dib), the host calls it made (NAME.calls) and those of the failing calls
// (failures.calls) into `out_dir`, which must exist. Returns the exit status.
int RunBlocks(const std::string& path, const std::string& out_dir);

}  // namespace probe
