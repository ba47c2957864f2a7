// Placeholders for commands that have not landed yet; each owner removes its line.
#include <cstdio>

#include "cli/commands.h"

namespace mirotel::cli {
namespace {
[[maybe_unused]] int NotYet(const char* name) {
  std::fprintf(stderr, "mirotel: '%s' is not available yet\n", name);
  return 2;
}
}  // namespace
}  // namespace mirotel::cli
