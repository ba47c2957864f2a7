/*
 * Answers every request to open a CHD image with a null pointer and a message saying that this
 * build does not read it. The data-track functions pass through the same two open calls, so the
 * wording is kept there alone. The remaining methods report an empty image.
 */
#include "host/chd.h"

#include "text/shown.h"

namespace mirotel::host {

// Must be complete before the destructor below, where unique_ptr deletes it.
class ChdImage::Impl {};

ChdImage::ChdImage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChdImage::~ChdImage() = default;

std::unique_ptr<ChdImage> ChdImage::Open(const std::filesystem::path& path, std::string& error) {
  error = text::ShownPath(path.filename()) + " (CHD v5): not read by this build yet";
  return nullptr;
}
std::unique_ptr<ChdImage> ChdImage::OpenBytes(std::span<const std::uint8_t>, const std::string& name, std::string& error) {
  error = text::Shown(name) + " (CHD v5): not read by this build yet";
  return nullptr;
}
const std::vector<ChdTrack>& ChdImage::Tracks() const {
  // Static, so the returned reference outlives the call.
  static const std::vector<ChdTrack> none;
  return none;
}
std::uint64_t ChdImage::FrameCount() const { return 0; }
std::string ChdImage::Describe() const { return {}; }
bool ChdImage::ReadFrame(std::uint32_t, std::span<std::uint8_t>, std::string& cause) const {
  cause = "not read";
  return false;
}
bool ChdImage::ReadRawFrame(std::uint32_t, std::span<std::uint8_t, 2352>, std::string& cause) const {
  cause = "not read";
  return false;
}
std::unique_ptr<SectorSource> OpenChdDataTrack(const std::filesystem::path& chd, std::string& error) {
  // Called for the error text it sets; its result is null.
  ChdImage::Open(chd, error);
  return nullptr;
}
std::unique_ptr<SectorSource> OpenChdDataTrackBytes(std::span<const std::uint8_t> bytes, const std::string& name,
                                                    std::string& error) {
  ChdImage::OpenBytes(bytes, name, error);
  return nullptr;
}

}  // namespace mirotel::host
