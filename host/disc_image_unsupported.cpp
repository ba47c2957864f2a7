// Builds without libiso9660 (the Windows build) read game directories only.
#include "host/game_source.h"
#include "text/text.h"

namespace mirotel::host {
std::unique_ptr<GameSource> OpenDiscImageSource(const std::filesystem::path& image, std::string& error) {
  error = "cannot open disc image " + text::PathText(image) + ": disc images are not supported by this build";
  return nullptr;
}
}  // namespace mirotel::host
