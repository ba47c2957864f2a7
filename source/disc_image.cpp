// SPDX-License-Identifier: GPL-3.0-or-later
// Game files read from a CD image: the data track's sectors (source/disc_sectors.h) from a plain
// image, a raw one, or the file that a cue sheet, a CloneCD or an Alcohol control file names, or
// from a CHD (source/chd.h);
// a playlist of such images; the ISO 9660 file system on them (source/iso9660.h), read by our
// own code on every platform.
//
// Names are matched as a disc stores them: without letter case, without the version suffix
// (";1") and without the dot that ends a name with no extension, in any directory; where an image
// carries Rock Ridge names, those are used. The whole tree is walked once when the image is
// opened. A name held by files in two places is not resolved by a guess: reading it fails with a
// cause that names every path. That is reported when the name is read, not at open, so that an
// unrelated pair of files elsewhere on the disc does not make the image unusable. A damaged
// image opens with the files that are whole; Damage() says what is not.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "source/chd.h"
#include "source/cue_sheet.h"
#include "source/disc_control.h"
#include "source/disc_image.h"
#include "source/disc_sectors.h"
#include "source/game_source.h"
#include "source/iso9660.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

constexpr std::uint64_t kMaxControlFileSize = 1 << 20;
constexpr std::uint64_t kSectorsAtOnce = 512;  // a megabyte
constexpr std::uint32_t kVolumeDescriptorSector = 16;
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

class DiscImageSource final : public GameSource {
 public:
  // `image` names the image and its format in read errors ("disc image game.iso (2048-byte
  // sectors)").
  DiscImageSource(std::string description, std::string image, std::unique_ptr<SectorSource> track, IsoVolume volume,
                  std::string damage)
      : description_(std::move(description)), image_(std::move(image)), track_(std::move(track)), damage_(std::move(damage)) {
    for (IsoFile& file : volume.Files) index_[file.Key].push_back(std::move(file));
  }

  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    const IsoFile* file = Find(name, cause);
    if (file == nullptr) return false;
    const std::uint64_t wanted = destination.size();
    if (offset > file->Size || wanted > file->Size - offset) {
      cause = "file is " + std::to_string(file->Size) + " bytes long";
      return false;
    }
    if (wanted == 0) return true;
    if (!file->Damage.empty()) {
      cause = file->Damage;
      return false;
    }
    std::uint64_t position = offset;
    std::size_t done = 0;
    std::array<std::uint8_t, kSectorBytes> sector;
    while (done < destination.size()) {
      // Within the track: the file's extent was checked against it at open.
      const auto at = static_cast<std::uint32_t>(file->Sector + position / kSectorBytes);
      const std::uint64_t within = position % kSectorBytes;
      const std::uint64_t left = destination.size() - done;
      std::uint64_t taken = 0;
      if (within == 0 && left >= kSectorBytes) {
        // Whole sectors go straight into the destination.
        const std::uint64_t count = std::min(left / kSectorBytes, kSectorsAtOnce);
        if (!ReadSectors(at, destination.subspan(done, static_cast<std::size_t>(count * kSectorBytes)), cause)) return false;
        taken = count * kSectorBytes;
      } else {
        if (!ReadSectors(at, sector, cause)) return false;
        taken = std::min<std::uint64_t>(kSectorBytes - within, left);
        std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(within), taken, destination.begin() + done);
      }
      done += static_cast<std::size_t>(taken);
      position += taken;
    }
    return true;
  }

  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    const IsoFile* file = Find(name, cause);
    if (file == nullptr) return std::nullopt;
    return file->Size;
  }

  std::string Describe() const override { return description_; }
  bool IsAmbiguous(std::string_view name) const override {
    const auto it = index_.find(text::AsciiLower(name));
    return it != index_.end() && it->second.size() > 1;
  }
  std::string Damage() const override { return damage_; }

 private:
  const IsoFile* Find(std::string_view name, std::string& cause) const {
    const auto it = index_.find(text::AsciiLower(name));
    if (it == index_.end()) {
      cause = "no such file";
      return nullptr;
    }
    if (it->second.size() > 1) {
      cause = "name is ambiguous: held by";
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        cause += (i == 0 ? " " : i + 1 == it->second.size() ? " and " : ", ") + text::Shown(it->second[i].Path);
      }
      return nullptr;
    }
    return &it->second.front();
  }

  bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> destination, std::string& cause) const {
    std::string why;
    if (!track_->Read(first, destination, why)) {
      cause = "read error in " + image_ + ": " + why;
      return false;
    }
    return true;
  }

  std::string description_;
  std::string image_;
  const std::unique_ptr<SectorSource> track_;
  std::map<std::string, std::vector<IsoFile>> index_;  // fixed after opening
  std::string damage_;
};

// The discs of a playlist: a name is read from the first disc that holds it.
class PlaylistSource final : public GameSource {
 public:
  PlaylistSource(std::string description, std::vector<std::unique_ptr<GameSource>> discs)
      : description_(std::move(description)), discs_(std::move(discs)) {}

  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    const GameSource* disc = Holder(name, cause);
    return disc != nullptr && disc->Read(name, offset, destination, cause);
  }
  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    const GameSource* disc = Holder(name, cause);
    if (disc == nullptr) return std::nullopt;
    return disc->FileSize(name, cause);
  }
  std::string Describe() const override { return description_; }
  bool IsAmbiguous(std::string_view name) const override {
    std::string cause;
    const GameSource* disc = Holder(name, cause);
    return disc != nullptr && disc->IsAmbiguous(name);
  }
  std::string Damage() const override {
    for (const auto& disc : discs_) {
      if (!disc->Damage().empty()) return disc->Damage();
    }
    return {};
  }

 private:
  const GameSource* Holder(std::string_view name, std::string& cause) const {
    for (const auto& disc : discs_) {
      std::string ignored;
      if (disc->FileSize(name, ignored) || disc->IsAmbiguous(name)) return disc.get();
    }
    cause = "no such file";
    return nullptr;
  }

  std::string description_;
  std::vector<std::unique_ptr<GameSource>> discs_;
};

std::string Quoted(const std::filesystem::path& path) { return text::ShownPath(path); }

// Files that are no disc image this reader reads, by their first bytes or, where a format has no
// mark, by their name: the phrase that says what they are and what to do.
std::optional<std::string> NotReadHere(const ImageBytes& bytes, const std::filesystem::path& path) {
  std::array<std::uint8_t, 16> head{};
  std::string cause;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.Size(), head.size()));
  if (!bytes.ReadAt(0, std::span<std::uint8_t>(head.data(), got), cause)) return std::nullopt;
  const std::string_view start(reinterpret_cast<const char*>(head.data()), got);
  const auto starts = [&](std::string_view mark) { return start.substr(0, mark.size()) == mark; };
  if (starts(std::string_view("ECM\0", 4))) return "an ECM-packed image: unpack it first (unecm)";
  if (starts("PK\x03\x04") || starts("PK\x05\x06")) return "a ZIP archive: unpack it first";
  if (starts("7z\xBC\xAF\x27\x1C")) return "a 7-Zip archive: unpack it first";
  if (starts("Rar!\x1A\x07")) return "a RAR archive: unpack it first";
  if (starts("\x1F\x8B")) return "a gzip-packed file: unpack it first";
  if (starts("\xFD" "7zXZ")) return "an xz-packed file: unpack it first";
  if (starts("BZh")) return "a bzip2-packed file: unpack it first";
  if (starts("CISO") || starts("ZISO")) return "a compressed ISO (CSO): convert it to an ISO image first";
  // Nero's images end in a footer that points at their chunks.
  if (bytes.Size() >= 12) {
    std::array<std::uint8_t, 12> tail{};
    if (bytes.ReadAt(bytes.Size() - tail.size(), tail, cause) &&
        (std::memcmp(tail.data(), "NER5", 4) == 0 || std::memcmp(tail.data() + 4, "NERO", 4) == 0)) {
      return "a Nero image (.nrg): not read; convert it to a cue sheet and .bin first";
    }
  }
  const std::string extension = text::AsciiLower(text::PathText(path.extension()));
  if (extension == ".nrg") return "a Nero image (.nrg): not read; convert it to a cue sheet and .bin first";
  if (extension == ".toc") return "a cdrdao TOC file (.toc): not read; convert it to a cue sheet first (toc2cue)";
  if (extension == ".cdi") return "a DiscJuggler image (.cdi): not read; convert it to a cue sheet and .bin first";
  if (extension == ".mdx") return "a compressed Daemon Tools image (.mdx): not read; convert it to .mds and .mdf first";
  if (extension == ".ecm") return "an ECM-packed image: unpack it first (unecm)";
  if (extension == ".zip" || extension == ".7z" || extension == ".rar") return "an archive: unpack it first";
  if (extension == ".sub") return "a CloneCD subchannel file (.sub): open the .ccd beside it";
  return std::nullopt;
}

// Why no data track was found in `bytes`.
std::string NoDataTrack(const ImageBytes& bytes, std::uint64_t first_sector) {
  const std::uint64_t size = bytes.Size();
  if (size < (kVolumeDescriptorSector + 1) * kSectorBytes) {
    return "not a disc image: only " + std::to_string(size) + " bytes long";
  }
  std::array<std::uint8_t, 16> head{};
  std::string cause;
  for (std::uint64_t at : {first_sector * 2352, std::uint64_t{0}}) {
    if (at < size && size - at >= head.size() && bytes.ReadAt(at, head, cause) &&
        std::equal(kSync.begin(), kSync.end(), head.begin())) {
      return "raw Mode " + std::to_string(head[15]) + " sectors without an ISO 9660 file system";
    }
  }
  // UDF alone (no ISO 9660 bridge): its volume recognition sequence where ISO 9660's
  // descriptors would lie, "BEA01" and then "NSR02" or "NSR03".
  std::array<std::uint8_t, 6> mark{};
  for (std::uint64_t sector = kVolumeDescriptorSector + 1; sector < kVolumeDescriptorSector + 8; ++sector) {
    const std::uint64_t at = sector * kSectorBytes;
    if (at < size && size - at >= mark.size() && bytes.ReadAt(at, mark, cause) &&
        (std::memcmp(mark.data() + 1, "NSR02", 5) == 0 || std::memcmp(mark.data() + 1, "NSR03", 5) == 0)) {
      return "a UDF image without an ISO 9660 file system, which is not read";
    }
  }
  return "not an ISO 9660 image nor a raw CD image";
}

// The game source of an image file's data track. `name` says which file it is in messages
// ("disc image game.iso", "cue sheet game.cue: game.bin").
std::unique_ptr<GameSource> OpenTrackIn(std::shared_ptr<const ImageBytes> bytes, std::optional<TrackLayout> layout,
                                        std::uint64_t first_sector, std::optional<SectorKind> declared,
                                        const std::string& prefix, const std::string& description,
                                        const std::string& image_name, std::string& error) {
  if (!layout || !HoldsVolume(*bytes, *layout)) layout = FindDataTrack(*bytes, first_sector, declared);
  if (!layout) {
    error = prefix + NoDataTrack(*bytes, first_sector);
    return nullptr;
  }
  const std::string kind(KindName(layout->Kind));
  std::unique_ptr<SectorSource> track = OpenTrack(std::move(bytes), *layout, image_name + " (" + kind + ")");
  std::string cause;
  std::optional<IsoVolume> volume = ReadIsoVolume(*track, cause);
  if (!volume) {
    error = prefix + cause + " (" + kind + ")";
    return nullptr;
  }
  std::string damage;
  if (!volume->Damage.empty()) damage = image_name + " (" + kind + "): " + volume->Damage;
  return std::make_unique<DiscImageSource>(description, track->Describe(), std::move(track), std::move(*volume),
                                           std::move(damage));
}

// The entry of `folder` named `part`, or else the one whose name differs from it only in letter
// case (sheets written on Windows often differ in case from the files).
std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& folder, const std::string& part) {
  std::error_code ec;
  const std::filesystem::path direct = folder / std::filesystem::path(std::u8string(part.begin(), part.end()));
  if (std::filesystem::exists(direct, ec)) return direct;
  const std::string wanted = text::AsciiLower(part);
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::u8string entry = it->path().filename().u8string();
    if (text::AsciiLower(std::string(entry.begin(), entry.end())) == wanted) return it->path();
  }
  return std::nullopt;
}

// `name` ("../data/game.bin", "Data\game.bin", "/rips/game.bin") followed from `folder` part by part.
std::optional<std::filesystem::path> FollowName(std::filesystem::path folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') folder = "/";
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of("/\\");
    const std::string part(name.substr(0, cut));
    name.remove_prefix(cut == std::string_view::npos ? name.size() : cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      folder = (folder.empty() ? std::filesystem::path(".") : folder) / "..";
      continue;
    }
    const auto found = FindInFolder(folder, part);
    if (!found) return std::nullopt;
    folder = *found;
  }
  return folder;
}

// The file a control file names: relative to its folder unless absolute, with '\' or '/'
// between folders; failing that, a file of its last part beside the control file (sheets often
// carry the folder they were made in: "D:\rips\game.bin"). A name that is not UTF-8 is also
// tried as Shift-JIS, which Japanese Windows tools write.
std::optional<std::filesystem::path> FindNamedFile(const std::filesystem::path& control, const std::string& name) {
  std::vector<std::string> spellings{name};
  if (!text::IsUtf8(name)) spellings.push_back(text::ShiftJisToUtf8(name));
  const std::filesystem::path folder = control.parent_path();
  for (const std::string& spelling : spellings) {
    if (auto found = FollowName(folder, spelling)) return found;
  }
  for (const std::string& spelling : spellings) {
    const std::size_t cut = spelling.find_last_of("/\\");
    if (auto found = FindInFolder(folder, spelling.substr(cut == std::string::npos ? 0 : cut + 1))) return found;
  }
  return std::nullopt;
}

// The control file's own name with another extension, in any letter case: "game.ccd" -> "game.img".
std::optional<std::filesystem::path> Beside(const std::filesystem::path& control, const char* extension) {
  std::filesystem::path name = control.filename();
  name.replace_extension(extension);
  return FindInFolder(control.parent_path(), text::PathText(name));
}

// A control file's bytes, at most a megabyte.
std::optional<std::string> ReadControlFile(const std::filesystem::path& path, std::string& error) {
  const auto bytes = OpenImageFile(path, error);
  if (!bytes) return std::nullopt;
  if (bytes->Size() > kMaxControlFileSize) {
    error = "too large for a control file (" + std::to_string(bytes->Size()) + " bytes)";
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(bytes->Size()), '\0');
  if (!bytes->ReadAt(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), error)) {
    return std::nullopt;
  }
  return text;
}

std::optional<SectorKind> KindOfTrackType(const std::string& type) {
  if (type == "MODE1/2352" || type == "MODE2/2352" || type == "CDI/2352") return SectorKind::kRaw;
  if (type == "MODE1/2048" || type == "MODE2/2048") return SectorKind::kCooked;
  if (type == "MODE2/2336" || type == "CDI/2336") return SectorKind::kMode2;
  return std::nullopt;
}

// What a control file says of its disc's data track: where the data file is and how its
// sectors lie.
struct DataTrack {
  std::filesystem::path File;
  std::optional<TrackLayout> Layout;  // as the control file gives it; nullopt: found in the file
  std::uint64_t FirstSector = 0;      // where to look first where there is no layout
  std::optional<SectorKind> Declared;
};

// An image that a control file describes (`kind`: "cue sheet", "CloneCD image", "Alcohol
// image"): the file read (at most a megabyte), `describe` makes of its bytes the data track (or
// nullopt with a cause), and the track opened from the data file. Every refusal is one line
// "cannot open KIND CONTROL: ..." (with the data file's name where the fault is in it).
template <typename Describe>
std::unique_ptr<GameSource> OpenControlled(const std::filesystem::path& control, const std::string& kind,
                                           const Describe& describe, std::string& error) {
  const std::string prefix = "cannot open " + kind + " " + Quoted(control) + ": ";
  const auto text = ReadControlFile(control, error);
  if (!text) {
    error = prefix + error;
    return nullptr;
  }
  std::string cause;
  const std::optional<DataTrack> track = describe(*text, cause);
  if (!track) {
    error = prefix + cause;
    return nullptr;
  }
  const std::string data_prefix = prefix + Quoted(track->File) + ": ";
  auto bytes = OpenImageFile(track->File, cause);
  if (!bytes) {
    error = data_prefix + cause;
    return nullptr;
  }
  return OpenTrackIn(std::move(bytes), track->Layout, track->FirstSector, track->Declared, data_prefix,
                     text::PathText(control), kind + " " + Quoted(control) + ": " + Quoted(track->File), error);
}

// "its data file "NAME" is missing".
std::string Missing(const std::string& shown) { return "its data file \"" + shown + "\" is missing"; }

std::unique_ptr<GameSource> OpenCueSheet(const std::filesystem::path& sheet, std::string& error) {
  return OpenControlled(sheet, "cue sheet", [&](const std::string& text, std::string& cause) -> std::optional<DataTrack> {
    const auto track = ParseCueSheet(text, cause);
    if (!track) return std::nullopt;
    if (track->TrackType == "AUDIO") {
      cause = "the first track is audio, not data";
      return std::nullopt;
    }
    const auto kind = KindOfTrackType(track->TrackType);
    if (!kind) {
      cause = "the first track is " + text::Shown(track->TrackType) + ", not a data track";
      return std::nullopt;
    }
    if (track->FileType != "BINARY") {
      cause = "the first track's file is of type " + text::Shown(track->FileType) + ", not BINARY";
      return std::nullopt;
    }
    const auto data = FindNamedFile(sheet, track->File);
    if (!data) {
      cause = Missing(text::Shown(text::IsUtf8(track->File) ? track->File : text::ShiftJisToUtf8(track->File)));
      return std::nullopt;
    }
    return DataTrack{*data, std::nullopt, track->Start, kind};
  }, error);
}

std::unique_ptr<GameSource> OpenCloneCd(const std::filesystem::path& control, std::string& error) {
  return OpenControlled(control, "CloneCD image", [&](const std::string& text, std::string& cause) -> std::optional<DataTrack> {
    const auto track = ParseCloneCd(text, cause);
    if (!track) return std::nullopt;
    const auto data = Beside(control, ".img");
    if (!data) {
      cause = Missing(Quoted(control.filename().replace_extension(".img")));
      return std::nullopt;
    }
    return DataTrack{*data, track->Layout, track->Layout.FirstByte / 2352, SectorKind::kRaw};
  }, error);
}

std::unique_ptr<GameSource> OpenAlcohol(const std::filesystem::path& control, std::string& error) {
  return OpenControlled(control, "Alcohol image", [&](const std::string& text, std::string& cause) -> std::optional<DataTrack> {
    const auto track = ParseMediaDescriptor(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), cause);
    if (!track) return std::nullopt;
    auto data = track->File.empty() ? std::nullopt : FindNamedFile(control, track->File);
    if (!data) data = Beside(control, ".mdf");
    if (!data) {
      cause = Missing(track->File.empty() ? Quoted(control.filename().replace_extension(".mdf")) : text::Shown(track->File));
      return std::nullopt;
    }
    const std::uint64_t sector = track->Layout.FirstByte / SectorBytesOf(track->Layout.Kind);
    return DataTrack{*data, track->Layout, sector, track->Layout.Kind};
  }, error);
}

// A CHD, as chdman createcd writes it: its first data track, through the CHD reader.
std::unique_ptr<GameSource> OpenChd(const std::filesystem::path& path, std::string& error) {
  const std::string image = "CHD image " + Quoted(path);
  // The reader's lines begin with the file's name and the format ("game.chd (CHD v5): the map
  // does not decompress"); here they follow the path, with the format at their end as other
  // images have it.
  const auto refuse = [&](const std::string& cause) {
    const std::string name = text::ShownPath(path.filename()) + " (";
    const std::size_t close = cause.find("): ", name.size());
    error = "cannot open " + image + ": " +
            (cause.rfind(name, 0) == 0 && close != std::string::npos
                 ? cause.substr(close + 3) + " (" + cause.substr(name.size(), close - name.size()) + ")"
                 : cause);
    return nullptr;
  };
  std::string cause;
  std::unique_ptr<SectorSource> track = OpenChdDataTrack(path, cause);
  if (!track) return refuse(cause);
  std::optional<IsoVolume> volume = ReadIsoVolume(*track, cause);
  if (!volume) return refuse(track->Describe() + ": " + cause);
  std::string damage;
  if (!volume->Damage.empty()) damage = image + " (CHD v5): " + volume->Damage;
  return std::make_unique<DiscImageSource>(text::PathText(path), image + " (CHD v5)", std::move(track), std::move(*volume),
                                           std::move(damage));
}

std::unique_ptr<GameSource> OpenImage(const std::filesystem::path& path, bool in_playlist, std::string& error);

std::unique_ptr<GameSource> OpenPlaylist(const std::filesystem::path& playlist, std::string& error) {
  const std::string prefix = "cannot open playlist " + Quoted(playlist) + ": ";
  const auto text = ReadControlFile(playlist, error);
  if (!text) {
    error = prefix + error;
    return nullptr;
  }
  std::string cause;
  const auto entries = ParsePlaylist(*text, cause);
  if (!entries) {
    error = prefix + cause;
    return nullptr;
  }
  constexpr std::size_t kMaxDiscs = 16;
  std::vector<std::unique_ptr<GameSource>> discs;
  std::string first_error;
  for (std::size_t i = 0; i < entries->size() && i < kMaxDiscs; ++i) {
    const auto path = FindNamedFile(playlist, (*entries)[i]);
    std::string why;
    std::unique_ptr<GameSource> disc;
    if (!path) {
      why = "its entry \"" + text::Shown((*entries)[i]) + "\" is missing";
    } else {
      disc = OpenImage(*path, true, why);
    }
    if (disc) {
      discs.push_back(std::move(disc));
    } else if (first_error.empty()) {
      first_error = why;
    }
  }
  if (discs.empty()) {
    error = prefix + "none of its discs opens: " + first_error;
    return nullptr;
  }
  return std::make_unique<PlaylistSource>(text::PathText(playlist), std::move(discs));
}

std::unique_ptr<GameSource> OpenImage(const std::filesystem::path& path, bool in_playlist, std::string& error) {
  const std::string extension = text::AsciiLower(text::PathText(path.extension()));
  if (extension == ".cue") return OpenCueSheet(path, error);
  if (extension == ".ccd") return OpenCloneCd(path, error);
  if (extension == ".mds") return OpenAlcohol(path, error);
  if (extension == ".m3u" || extension == ".m3u8") {
    if (!in_playlist) return OpenPlaylist(path, error);
    error = "cannot open playlist " + Quoted(path) + ": a playlist in a playlist";
    return nullptr;
  }
  const std::string prefix = "cannot open disc image " + Quoted(path) + ": ";
  auto bytes = OpenImageFile(path, error);
  if (!bytes) {
    error = prefix + error;
    return nullptr;
  }
  std::array<char, 8> mark{};
  std::string cause;
  if (bytes->Size() >= mark.size() &&
      bytes->ReadAt(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(mark.data()), mark.size()), cause) &&
      std::string_view(mark.data(), mark.size()) == "MComprHD") {
    return OpenChd(path, error);
  }
  if (const auto refusal = NotReadHere(*bytes, path)) {
    error = prefix + *refusal;
    return nullptr;
  }
  return OpenTrackIn(std::move(bytes), std::nullopt, 0, std::nullopt, prefix, text::PathText(path), "disc image " + Quoted(path),
                     error);
}

}  // namespace

std::unique_ptr<GameSource> OpenDiscImageSource(const std::filesystem::path& image, std::string& error) {
  return OpenImage(image, false, error);
}

std::unique_ptr<GameSource> OpenDiscImageBytes(std::vector<std::uint8_t> bytes, std::string& error) {
  return OpenTrackIn(ImageInMemory(std::move(bytes)), std::nullopt, 0, std::nullopt, "cannot open disc image: ", "image",
                     "disc image", error);
}

}  // namespace mirotel::host
