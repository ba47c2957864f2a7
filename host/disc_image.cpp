// Placeholder until disc images land.
#include "host/game_source.h"

namespace mirotel::host {
std::unique_ptr<GameSource> OpenDiscImageSource(const std::filesystem::path& image, std::string& error) {
  error = "cannot open " + image.string() + ": disc images are not supported by this build";
  return nullptr;
}
}  // namespace mirotel::host
