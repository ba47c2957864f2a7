// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of `mirotel`. Each returns the process exit status:
// 0 success, 1 some pictures failed, 2 usage error or unloadable module / bad input.
#pragma once

#include <span>
#include <string_view>

namespace mirotel::cli {

using Arguments = std::span<const std::string_view>;  // the words after the subcommand

int RunList(Arguments args);
int RunInfo(Arguments args);
int RunExtract(Arguments args);
int RunOpen(Arguments args);
int RunVerify(Arguments args);
int RunSample(Arguments args);
int RunPeek(Arguments args);
int RunSurvey(Arguments args);
int RunBake(Arguments args);
int RunUnlzss(Arguments args);
int RunUnrle(Arguments args);
int RunLzss(Arguments args);
int RunVersion(Arguments args);  // --version

}  // namespace mirotel::cli
