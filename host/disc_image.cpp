// Game files read from a CD image: an ISO 9660 image of 2048-byte sectors, a raw image of
// 2352-byte Mode 1 sectors, or the cue sheet that names such a file as its first track. The file
// system is read with libiso9660: from an ISO image directly, from raw sectors through libcdio's
// bin/cue driver, which takes each sector's 2048 data bytes out of its 2352.
//
// Names are matched as a disc stores them: without letter case, without the version suffix
// (";1") and without the dot that ends a name with no extension, in any directory; where an image
// carries Rock Ridge names, the library gives those instead. The whole tree is walked once when
// the image is opened, and every file must lie within the image file. A name held by files in two places is not
// resolved by a guess: reading it fails with a cause that names every path. That is reported when
// the name is read, not at open, so that an unrelated pair of files elsewhere on the disc does not
// make the image unusable.
#include <cdio/bytesex.h>
#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "host/cue_sheet.h"
#include "host/game_source.h"
#include "text/format.h"
#include "text/text.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

constexpr std::uint64_t kBlockSize = 2048;      // user data of one sector
constexpr std::uint64_t kRawSectorSize = 2352;  // sync, header, data, EDC/ECC
constexpr std::uint64_t kRawHeadSize = 16;      // 12 sync bytes, 3 address bytes, mode
constexpr std::uint64_t kVolumeDescriptorSector = 16;
constexpr std::uint64_t kMaxCueSheetSize = 1 << 20;
constexpr std::uint64_t kBlocksAtOnce = 512;  // a megabyte
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

enum class Layout { kCooked, kRaw };  // 2048 or 2352 bytes a sector

std::uint64_t SectorSize(Layout layout) { return layout == Layout::kRaw ? kRawSectorSize : kBlockSize; }

// libiso9660 and libcdio report through a process-wide log that writes to stderr; our messages
// say what went wrong, so theirs are dropped.
void DropLibraryMessage(cdio_log_level_t, const char[]) {}
void SilenceLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_log_set_handler(DropLibraryMessage); });
}

struct IsoClose {
  void operator()(iso9660_t* iso) const { iso9660_close(iso); }
};
using IsoHandle = std::unique_ptr<iso9660_t, IsoClose>;
struct CdioClose {
  void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
using CdioHandle = std::unique_ptr<CdIo_t, CdioClose>;
struct FileListFree {
  void operator()(CdioList_t* list) const { iso9660_filelist_free(list); }
};
using FileList = std::unique_ptr<CdioList_t, FileListFree>;

// The file system's sectors and directories, read by the library that suits the image. Not
// safe for use from several threads at once: a handle keeps one file position.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual bool ReadDescriptor(iso9660_pvd_t& pvd) const = 0;
  virtual FileList ReadDirectory(const std::string& path) const = 0;
  // `blocks` (at most kBlocksAtOnce) 2048-byte sectors from `lsn` on.
  virtual bool ReadBlocks(std::uint64_t lsn, std::uint8_t* out, std::uint64_t blocks) const = 0;
};

// An ISO image: libiso9660 reads its sectors as they lie, end to end.
class CookedVolume final : public Volume {
 public:
  explicit CookedVolume(IsoHandle iso) : iso_(std::move(iso)) {}
  bool ReadDescriptor(iso9660_pvd_t& pvd) const override { return iso9660_ifs_read_pvd(iso_.get(), &pvd); }
  FileList ReadDirectory(const std::string& path) const override {
    return FileList(iso9660_ifs_readdir(iso_.get(), path.c_str()));
  }
  bool ReadBlocks(std::uint64_t lsn, std::uint8_t* out, std::uint64_t blocks) const override {
    const long got = iso9660_iso_seek_read(iso_.get(), out, static_cast<lsn_t>(lsn), static_cast<long>(blocks));
    return got >= 0 && static_cast<std::uint64_t>(got) == blocks * kBlockSize;
  }

 private:
  IsoHandle iso_;
};

// Raw sectors, through libcdio's bin/cue driver. (libiso9660's own image reader is not used for
// them: it reads the sectors of a directory as if they lay end to end, so every name after a
// directory's first 2048 bytes came out garbled or was lost.)
class RawVolume final : public Volume {
 public:
  explicit RawVolume(CdioHandle cdio) : cdio_(std::move(cdio)) {}
  bool ReadDescriptor(iso9660_pvd_t& pvd) const override { return iso9660_fs_read_pvd(cdio_.get(), &pvd); }
  FileList ReadDirectory(const std::string& path) const override {
    return FileList(iso9660_fs_readdir(cdio_.get(), path.c_str()));
  }
  bool ReadBlocks(std::uint64_t lsn, std::uint8_t* out, std::uint64_t blocks) const override {
    return cdio_read_data_sectors(cdio_.get(), out, static_cast<lsn_t>(lsn), kBlockSize,
                                  static_cast<std::uint32_t>(blocks)) == DRIVER_OP_SUCCESS;
  }

 private:
  CdioHandle cdio_;
};

// The name a stored file is found by: "LOAD00.CHR;1" -> "load00.chr", "README.;1" -> "readme".
std::string IndexKey(std::string_view stored) {
  const std::size_t semicolon = stored.rfind(';');
  if (semicolon != std::string_view::npos &&
      stored.find_first_not_of("0123456789", semicolon + 1) == std::string_view::npos) {
    stored = stored.substr(0, semicolon);
  }
  if (stored.size() > 1 && stored.back() == '.') stored.remove_suffix(1);
  return text::AsciiLower(stored);
}

std::uint64_t BlocksOf(std::uint64_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize; }

struct DiscFile {
  std::string Path;  // as stored, from the root: "/DATA/LOAD00.CHR;1"
  std::uint64_t Lsn = 0;
  std::uint64_t Size = 0;
};
using DiscIndex = std::map<std::string, std::vector<DiscFile>>;

class DiscImageSource final : public GameSource {
 public:
  DiscImageSource(std::string description, std::unique_ptr<Volume> volume, DiscIndex index)
      : description_(std::move(description)), volume_(std::move(volume)), index_(std::move(index)) {}

  bool Read(std::string_view name, std::uint64_t offset, std::span<std::uint8_t> destination,
            std::string& cause) const override {
    const DiscFile* file = Find(name, cause);
    if (file == nullptr) return false;
    const std::uint64_t wanted = destination.size();
    if (offset > file->Size || wanted > file->Size - offset) {
      cause = "file is " + std::to_string(file->Size) + " bytes long";
      return false;
    }
    std::lock_guard lock(mutex_);
    std::uint64_t position = offset;
    std::size_t done = 0;
    while (done < destination.size()) {
      const std::uint64_t lsn = file->Lsn + position / kBlockSize;
      const std::uint64_t within = position % kBlockSize;
      const std::uint64_t left = destination.size() - done;
      std::uint64_t taken = 0;
      if (within == 0 && left >= kBlockSize) {
        // Whole sectors go straight into the destination.
        const std::uint64_t blocks = std::min(left / kBlockSize, kBlocksAtOnce);
        if (!ReadBlocks(lsn, destination.data() + done, blocks, cause)) return false;
        taken = blocks * kBlockSize;
      } else {
        std::array<std::uint8_t, kBlockSize> block;
        if (!ReadBlocks(lsn, block.data(), 1, cause)) return false;
        taken = std::min(kBlockSize - within, left);
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(within), taken, destination.begin() + done);
      }
      done += static_cast<std::size_t>(taken);
      position += taken;
    }
    return true;
  }

  std::optional<std::uint64_t> FileSize(std::string_view name, std::string& cause) const override {
    const DiscFile* file = Find(name, cause);
    if (file == nullptr) return std::nullopt;
    return file->Size;
  }

  std::string Describe() const override { return description_; }

 private:
  const DiscFile* Find(std::string_view name, std::string& cause) const {
    const auto it = index_.find(text::AsciiLower(name));
    if (it == index_.end()) {
      cause = "no such file";
      return nullptr;
    }
    if (it->second.size() > 1) {
      cause = "name is ambiguous: held by";
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        cause += (i == 0 ? " " : i + 1 == it->second.size() ? " and " : ", ") + it->second[i].Path;
      }
      return nullptr;
    }
    return &it->second.front();
  }

  // Called with mutex_ held.
  bool ReadBlocks(std::uint64_t lsn, std::uint8_t* out, std::uint64_t blocks, std::string& cause) const {
    if (!volume_->ReadBlocks(lsn, out, blocks)) {
      cause = "read error at sector " + std::to_string(lsn) + " of the image";
      return false;
    }
    return true;
  }

  std::string description_;
  const std::unique_ptr<Volume> volume_;
  const DiscIndex index_;  // fixed after opening
  mutable std::mutex mutex_;
};

// What the first bytes of an image file say about its sectors.
struct ImageFile {
  Layout Kind = Layout::kCooked;
  std::uint64_t Sectors = 0;  // whole sectors in the file
};

std::optional<ImageFile> ExamineImageFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    error = "no such file";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "not a regular file";
    return std::nullopt;
  }
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read its size: " + ec.message();
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::array<std::uint8_t, kRawHeadSize> head{};
  file.read(reinterpret_cast<char*>(head.data()), head.size());
  ImageFile image;
  if (file.gcount() == static_cast<std::streamsize>(head.size()) && std::equal(kSync.begin(), kSync.end(), head.begin())) {
    const std::uint8_t mode = head[15];
    if (mode != 1) {
      error = "raw sectors of mode " + std::to_string(mode) + ", not Mode 1 data";
      return std::nullopt;
    }
    image.Kind = Layout::kRaw;
  }
  image.Sectors = size / SectorSize(image.Kind);
  if (image.Sectors <= kVolumeDescriptorSector) {
    error = "not a disc image: only " + std::to_string(size) + " bytes long";
    return std::nullopt;
  }
  return image;
}

// A private folder under the temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = text::PathText(std::filesystem::temp_directory_path(ec) / "mirotel-disc-XXXXXX");
    if (!ec && ::mkdtemp(pattern.data()) != nullptr) path_ = std::filesystem::path(std::u8string(pattern.begin(), pattern.end()));
    if (path_.empty()) cause_ = ec ? ec.message() : std::strerror(errno);
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }  // empty if it could not be made
  const std::string& Cause() const { return cause_; }

 private:
  std::filesystem::path path_;
  std::string cause_;
};

// libcdio's bin/cue driver reads the data of one file, named as its sheet is with ".bin" for
// ".cue", and passes over the sheet's FILE lines: it cannot open a sheet whose data track lies in
// "Game (Track 1).bin" or in another folder, nor a .bin that has no sheet, and beside a stale
// "Game.bin" it would read the wrong file. So the driver is given a sheet of its own, one Mode 1
// track, in a private folder beside a link of the matching name to the data file; the folder
// goes once the driver holds the file open (it opens it at the first read).
CdioHandle OpenRawSectors(const std::filesystem::path& data, std::string& error) {
  ScratchFolder scratch;
  if (scratch.Path().empty()) {
    error = "cannot make a folder for the CD reader in the temporary folder: " + scratch.Cause();
    return nullptr;
  }
  const std::filesystem::path sheet = scratch.Path() / "disc.cue";
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(data, ec);
  if (!ec) std::filesystem::create_symlink(target, scratch.Path() / "disc.bin", ec);
  std::ofstream out(sheet, std::ios::binary);
  out << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  out.close();
  if (ec || !out) {
    error = "cannot prepare the CD reader in " + text::PathText(scratch.Path()) + ": " +
            (ec ? ec.message() : "cannot write its cue sheet");
    return nullptr;
  }
  CdioHandle cdio(cdio_open_cue(text::PathText(sheet).c_str()));
  std::array<std::uint8_t, kBlockSize> descriptor;
  if (!cdio || cdio_read_data_sectors(cdio.get(), descriptor.data(), kVolumeDescriptorSector, kBlockSize, 1) !=
                   DRIVER_OP_SUCCESS) {
    error = "the CD reader cannot read its sectors";
    return nullptr;
  }
  return cdio;
}

// Opens the file system and checks that its sectors are of 2048 bytes.
std::unique_ptr<Volume> OpenVolume(const std::filesystem::path& path, const ImageFile& image, std::string& error) {
  std::unique_ptr<Volume> volume;
  if (image.Kind == Layout::kRaw) {
    CdioHandle cdio = OpenRawSectors(path, error);
    if (!cdio) return nullptr;
    if (!iso9660_fs_read_superblock(cdio.get(), ISO_EXTENSION_NONE)) {
      error = "raw Mode 1 sectors without an ISO 9660 file system";
      return nullptr;
    }
    volume = std::make_unique<RawVolume>(std::move(cdio));
  } else {
    IsoHandle iso(iso9660_open_ext(text::PathText(path).c_str(), ISO_EXTENSION_NONE));
    if (!iso) {
      error = "not an ISO 9660 image nor a raw Mode 1 CD image";
      return nullptr;
    }
    volume = std::make_unique<CookedVolume>(std::move(iso));
  }
  iso9660_pvd_t pvd;
  if (!volume->ReadDescriptor(pvd)) {
    error = "cannot read the volume descriptor";
    return nullptr;
  }
  const int block_size = iso9660_get_pvd_block_size(&pvd);
  if (block_size != static_cast<int>(kBlockSize)) {
    error = "logical blocks of " + std::to_string(block_size) + " bytes, not 2048";
    return nullptr;
  }
  return volume;
}

// A file or directory that lies past the end of the image: the image was cut short if it is
// smaller than its volume says, else the record itself is damaged.
std::string PastTheEnd(std::string_view what, std::uint64_t end, std::uint64_t sectors, std::uint64_t volume_sectors) {
  return std::string(sectors < volume_sectors ? "image is truncated: " : "damaged file system: ") + std::string(what) +
         " needs sectors up to " + std::to_string(end) + " but the image holds " + std::to_string(sectors);
}

// Walks every directory once (a directory met again, as in a looped tree, is not re-entered) and
// indexes every file by its key.
std::optional<DiscIndex> IndexFiles(const Volume& volume, std::uint64_t sectors, std::uint64_t volume_sectors,
                                    std::string& error) {
  const std::string truncated = "image is truncated: the volume has " + std::to_string(volume_sectors) +
                                " sectors but the image holds " + std::to_string(sectors);
  iso9660_pvd_t pvd;
  if (!volume.ReadDescriptor(pvd)) {
    error = "cannot read the volume descriptor";
    return std::nullopt;
  }
  // Every directory is checked to lie within the image before the library reads it (it does
  // not free the buffer of a directory it fails to read).
  const auto root = static_cast<std::uint64_t>(static_cast<std::uint32_t>(iso9660_get_root_lsn(&pvd)));
  const std::uint64_t root_end = root + std::max<std::uint64_t>(BlocksOf(from_733(pvd.root_directory_record.size)), 1);
  if (root_end > sectors) {
    error = volume_sectors > sectors ? truncated : PastTheEnd("directory /", root_end, sectors, volume_sectors);
    return std::nullopt;
  }
  DiscIndex index;
  std::set<std::uint64_t> visited{root};
  std::deque<std::string> pending{"/"};
  while (!pending.empty()) {
    const std::string directory = std::move(pending.front());
    pending.pop_front();
    const FileList list = volume.ReadDirectory(directory);
    if (!list) {
      error = volume_sectors > sectors ? truncated : "damaged file system: cannot read directory " + directory;
      return std::nullopt;
    }
    for (CdioListNode_t* node = _cdio_list_begin(list.get()); node != nullptr; node = _cdio_list_node_next(node)) {
      const auto* stat = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
      const std::string_view stored(stat->filename);
      if (stored.empty() || stored == "." || stored == ".." || stored.find('/') != std::string_view::npos) continue;
      const std::string path = directory + std::string(stored);
      const auto lsn = static_cast<std::uint64_t>(static_cast<std::uint32_t>(stat->lsn));
      if (stat->type == iso9660_stat_s::_STAT_DIR) {
        const std::uint64_t end = lsn + std::max<std::uint64_t>(BlocksOf(stat->size), 1);
        if (end > sectors) {
          error = PastTheEnd("directory " + path, end, sectors, volume_sectors);
          return std::nullopt;
        }
        if (visited.insert(lsn).second) pending.push_back(path + "/");
        continue;
      }
      const std::uint64_t end = lsn + BlocksOf(stat->size);
      if (stat->size > 0 && end > sectors) {
        error = PastTheEnd(path, end, sectors, volume_sectors);
        return std::nullopt;
      }
      index[IndexKey(stored)].push_back(DiscFile{path, lsn, stat->size});
    }
  }
  return index;
}

std::unique_ptr<GameSource> OpenImage(const std::filesystem::path& path, std::optional<Layout> declared,
                                      const std::string& prefix, const std::string& description,
                                      std::string& error) {
  const auto image = ExamineImageFile(path, error);
  if (!image) {
    error = prefix + error;
    return nullptr;
  }
  if (declared && *declared != image->Kind) {
    error = prefix + (*declared == Layout::kRaw ? "the cue sheet says raw 2352-byte sectors but the file has none"
                                                : "the cue sheet says 2048-byte sectors but the file holds raw sectors");
    return nullptr;
  }
  std::unique_ptr<Volume> volume = OpenVolume(path, *image, error);
  if (!volume) {
    error = prefix + error;
    return nullptr;
  }
  iso9660_pvd_t pvd;
  volume->ReadDescriptor(pvd);
  const auto volume_sectors = static_cast<std::uint64_t>(std::max(iso9660_get_pvd_space_size(&pvd), 0));
  auto index = IndexFiles(*volume, image->Sectors, volume_sectors, error);
  if (!index) {
    error = prefix + error;
    return nullptr;
  }
  return std::make_unique<DiscImageSource>(description, std::move(volume), std::move(*index));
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

// The file a cue sheet's FILE line names: relative to the sheet's folder unless absolute, with
// '\' or '/' between folders; failing that, a file of its last part beside the sheet (sheets often
// carry the folder they were made in: "D:\rips\game.bin"). A name that is not UTF-8 is also
// tried as Shift-JIS, which Japanese Windows tools write.
std::optional<std::filesystem::path> FindCueDataFile(const std::filesystem::path& sheet, const std::string& name) {
  std::vector<std::string> spellings{name};
  if (!text::IsUtf8(name)) spellings.push_back(text::ShiftJisToUtf8(name));
  const std::filesystem::path folder = sheet.parent_path();
  for (const std::string& spelling : spellings) {
    if (auto found = FollowName(folder, spelling)) return found;
  }
  for (const std::string& spelling : spellings) {
    const std::size_t cut = spelling.find_last_of("/\\");
    if (auto found = FindInFolder(folder, spelling.substr(cut == std::string::npos ? 0 : cut + 1))) return found;
  }
  return std::nullopt;
}

std::unique_ptr<GameSource> OpenCueSheet(const std::filesystem::path& sheet, std::string& error) {
  const std::string prefix = "cannot open cue sheet " + text::PathText(sheet) + ": ";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sheet, ec)) {
    error = prefix + (std::filesystem::exists(sheet, ec) ? "not a regular file" : "no such file");
    return nullptr;
  }
  const std::uint64_t size = std::filesystem::file_size(sheet, ec);
  if (ec || size > kMaxCueSheetSize) {
    error = prefix + (ec ? "cannot read its size: " + ec.message() : "too large for a cue sheet");
    return nullptr;
  }
  std::ifstream file(sheet, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file) {
    error = prefix + "cannot read it";
    return nullptr;
  }
  std::string cause;
  const auto track = ParseCueSheet(text, cause);
  if (!track) {
    error = prefix + cause;
    return nullptr;
  }
  if (track->TrackType == "AUDIO") {
    error = prefix + "the first track is audio, not data";
    return nullptr;
  }
  std::optional<Layout> layout;
  if (track->TrackType == "MODE1/2352") layout = Layout::kRaw;
  if (track->TrackType == "MODE1/2048") layout = Layout::kCooked;
  if (!layout) {
    error = prefix + "the first track is " + track->TrackType + ", not a Mode 1 data track";
    return nullptr;
  }
  if (track->FileType != "BINARY") {
    error = prefix + "the first track's file is of type " + track->FileType + ", not BINARY";
    return nullptr;
  }
  if (track->Start != 0) {
    error = prefix + "the first track starts " + std::to_string(track->Start) +
            " sectors into its file; only a track at the start of its file is read";
    return nullptr;
  }
  const auto data = FindCueDataFile(sheet, track->File);
  if (!data) {
    error = prefix + "its data file \"" + (text::IsUtf8(track->File) ? track->File : text::ShiftJisToUtf8(track->File)) +
            "\" is missing";
    return nullptr;
  }
  return OpenImage(*data, layout, prefix + text::PathText(*data) + ": ", text::PathText(sheet), error);
}

}  // namespace

std::unique_ptr<GameSource> OpenDiscImageSource(const std::filesystem::path& image, std::string& error) {
  SilenceLibrary();
  if (text::AsciiLower(text::PathText(image.extension())) == ".cue") return OpenCueSheet(image, error);
  return OpenImage(image, std::nullopt, "cannot open disc image " + text::PathText(image) + ": ", text::PathText(image), error);
}

}  // namespace mirotel::host
