// Placeholder until the gallery lands: writes nothing.
#include "host/gallery.h"

namespace mirotel::host {
bool WriteGallery(const std::filesystem::path&, std::span<const GalleryItem>, std::string&) { return true; }
}  // namespace mirotel::host
