// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel extract: every picture of the game (or those named) into files, with the gallery.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/backdrop_cache.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entries.h"
#include "cli/failure_report.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "output/composite.h"
#include "output/file_names.h"
#include "output/gallery.h"
#include "output/out_folder.h"
#include "output/output.h"
#include "output/png.h"
#include "output/temporary_files.h"
#include "platform/buffer_pool.h"
#include "platform/thread_pool.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {

namespace {

namespace fs = std::filesystem;
using host::ImageFormat;

// OUT-relative folder of an entry: its folders below the top one.
fs::path FolderOf(const ListedEntry& entry) {
  fs::path folder;
  for (std::size_t i = 1; i < entry.Folders.size(); ++i) folder /= PathArgument(host::SafeFileName(entry.Folders[i]));
  return folder;
}

// A relative path as the gallery writes it: UTF-8 with forward slashes.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The output folder and the folder of every entry below it, opened once before any picture is
// written; every entry's folder that exists, for the gallery.
class OutputFolders {
 public:
  // False with one line in `error` where OUT or a folder of a chosen entry cannot be used.
  bool Open(const fs::path& out, const std::vector<ListedEntry>& entries, const std::vector<std::size_t>& chosen,
            host::OutputError& error) {
    root_ = host::OutputFolder::Open(out, true, error);
    if (!root_) return false;
    root_->RemoveStaleTemporaries();
    std::vector<bool> wanted(entries.size(), false);
    for (std::size_t i : chosen) wanted[i] = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const fs::path relative = FolderOf(entries[i]);
      if (relative.empty() || folders_.count(relative)) continue;
      std::optional<host::OutputFolder> folder = root_->Sub(relative, error, wanted[i]);
      if (folder) {
        folder->RemoveStaleTemporaries();
        folders_.emplace(relative, std::move(*folder));
      } else if (wanted[i]) {
        return false;
      }
    }
    // A folder an unchosen entry shares with a chosen one is made by then; one made for no
    // chosen entry is never asked for.
    for (std::size_t i : chosen) {
      const fs::path relative = FolderOf(entries[i]);
      if (!relative.empty() && !folders_.count(relative)) {
        std::optional<host::OutputFolder> folder = root_->Sub(relative, error, true);
        if (!folder) return false;
        folders_.emplace(relative, std::move(*folder));
      }
    }
    return true;
  }
  // The folder of an entry; null where it does not exist (an unchosen entry's).
  const host::OutputFolder* Of(const ListedEntry& entry) const {
    const fs::path relative = FolderOf(entry);
    if (relative.empty()) return &*root_;
    const auto it = folders_.find(relative);
    return it == folders_.end() ? nullptr : &it->second;
  }
  const host::OutputFolder& Root() const { return *root_; }

 private:
  std::optional<host::OutputFolder> root_;
  std::map<fs::path, host::OutputFolder> folders_;
};

// The file names of an entry's picture and composite.
std::string PictureName(const ListedEntry& entry, std::string_view extension, bool composite) {
  const std::string stem = text::ThreeDigits(entry.Index) + " " + entry.Caption;
  return host::SafeFileName(stem + (composite ? " (composite)." : ".") + std::string(extension));
}

// The gallery's item for an entry: its place in the catalogue and what kind it is.
host::GalleryItem ItemOf(const ListedEntry& entry) {
  host::GalleryItem item;
  item.Index = entry.Index;
  item.Folders = entry.Folders;
  item.Caption = entry.Caption;
  item.Width = entry.Node->Width;
  item.Height = entry.Node->Height;
  item.Kind = KindName(*entry.Node);
  item.Measured = entry.Measured;
  item.Positions = std::string(host::PositionSourceName(entry.Positions));
  return item;
}

// What OUT holds that extract would not write, OUT-relative: anything but the gallery page (by
// what it holds), and by name the catalogue's folders and the pictures and composites of its entries in
// either format (those an earlier run wrote stay ours, chosen this time or not).
std::vector<std::string> OtherFiles(const host::OutputFolder& root, const std::vector<ListedEntry>& entries) {
  std::map<fs::path, std::set<std::string>> pictures, folders;  // by OUT-relative folder
  for (const ListedEntry& entry : entries) {
    fs::path parent;
    for (std::size_t i = 1; i < entry.Folders.size(); ++i) {
      const std::string name = host::SafeFileName(entry.Folders[i]);
      folders[parent].insert(name);
      parent /= PathArgument(name);
    }
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Bmp}) {
      for (const bool composite : {false, true}) {
        pictures[parent].insert(PictureName(entry, host::Extension(format), composite));
      }
    }
  }
  constexpr std::size_t kPageStart = 16 << 10;  // enough of a page to tell ours
  std::vector<std::string> other;
  const std::function<void(const host::OutputFolder&, const fs::path&)> look = [&](const host::OutputFolder& folder,
                                                                                  const fs::path& relative) {
    const std::set<std::string>& own_pictures = pictures[relative];
    const std::set<std::string>& own_folders = folders[relative];
    for (const std::string& name : folder.OtherFiles([&](const std::string& name) {
           if (relative.empty() && name == "index.html") {
             const std::optional<std::vector<std::uint8_t>> start = folder.ReadFile(name, kPageStart);
             return start && host::IsGalleryPage(std::string_view(reinterpret_cast<const char*>(start->data()), start->size()));
           }
           // A link or other file where a picture or folder of ours belongs is the write's to
           // replace (never to follow) or to refuse, naming it.
           return own_pictures.count(name) > 0 || own_folders.count(name) > 0;
         })) {
      other.push_back(Utf8(relative / PathArgument(name)));
    }
    for (const std::string& name : own_folders) {
      host::OutputError ignored;
      if (!folder.HasFolder(name)) continue;
      if (const std::optional<host::OutputFolder> sub = folder.Sub(PathArgument(name), ignored, false)) {
        look(*sub, relative / PathArgument(name));
      }
    }
  };
  look(root, fs::path());
  return other;
}

// The first write error that leaves the output unusable: it stops the run.
class Stop {
 public:
  bool Set(const host::OutputError& error) {
    std::lock_guard lock(mutex_);
    if (!stopped_.exchange(true)) line_ = error.Message;
    return true;
  }
  bool Stopped() const { return stopped_.load(); }
  std::string Line() const {
    std::lock_guard lock(mutex_);
    return line_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  std::string line_;
};

// Nothing of the user's is replaced or mixed with the pictures unasked (unless `force`): OUT is
// looked at before any folder of the catalogue's is made in it. Then OUT and the entries'
// folders are opened. False, the cause said, where OUT cannot be used.
bool PrepareOut(const fs::path& out, const std::vector<ListedEntry>& entries, const std::vector<std::size_t>& chosen,
                bool force, OutputFolders& folders) {
  host::OutputError folder_error;
  if (!force) {
    const std::optional<host::OutputFolder> root = host::OutputFolder::Open(out, true, folder_error);
    if (!root) {
      std::fprintf(stderr, "mirotel extract: %s\n", folder_error.Message.c_str());
      return false;
    }
    const std::vector<std::string> other = OtherFiles(*root, entries);
    if (!other.empty()) {
      std::fprintf(stderr, "mirotel extract: %s\n", root->OtherFilesLine(other).c_str());
      return false;
    }
  }
  if (!folders.Open(out, entries, chosen, folder_error)) {
    std::fprintf(stderr, "mirotel extract: %s\n", folder_error.Message.c_str());
    return false;
  }
  return true;
}

// One run over the chosen entries, shared by the threads: each entry opened and written (with
// its composite where asked), and what came of it.
class Extraction {
 public:
  Extraction(const std::vector<ListedEntry>& entries, std::size_t total, const OutputFolders& folders,
             const TPluginDescriptor& descriptor, const Options& options, ImageFormat format)
      : entries_(entries), folders_(folders), descriptor_(descriptor), options_(options), format_(format),
        extension_(host::Extension(format)), Items(entries.size()), progress_(total, StderrIsTerminal()),
        backdrops_(descriptor) {}

  void Extract(std::size_t position) {
    if (Stopped.Stopped()) return;
    const ListedEntry& entry = entries_[position];
    const TCatalogNode& node = *entry.Node;
    host::GalleryItem& item = Items[position];
    item = ItemOf(entry);
    progress_.Begin(Label(entry));

    const host::OpenResult result = host::OpenEntry(descriptor_, node);
    std::string failure;
    if (!result.ok() || !Write(entry, result.Image, false, failure)) {
      item.Error = result.ok() ? failure : FailureText(result);
      if (!Stopped.Stopped()) {
        Report.Add(entry.Index, Label(entry), item.Error);
        ++Failed;
      }
      progress_.End();
      return;
    }
    item.Picture = Utf8(FolderOf(entry) / PathArgument(PictureName(entry, extension_, false)));
    ++Opened;

    if (options_.Composite && node.Backdrop) {
      const std::shared_ptr<const host::OpenResult> backdrop = backdrops_.Get(node.Backdrop);
      if (!backdrop->ok()) {
        item.Error = "the backdrop cannot be opened: " + FailureText(*backdrop);
      } else if (Write(entry, host::Composite(backdrop->Image, result.Image, node.Pitch, node.Aux), true, failure)) {
        item.Composite = Utf8(FolderOf(entry) / PathArgument(PictureName(entry, extension_, true)));
      } else {
        item.Error = failure;
      }
      if (!item.Error.empty() && !Stopped.Stopped()) {
        Report.Add(entry.Index, Label(entry), item.Error);
        ++CompositesFailed;
      }
    }
    progress_.End();
  }

  Progress& Bar() { return progress_; }

 private:
  // Encodes and writes one picture; false where it failed (said in the report, or stopping the
  // run where the output cannot take more).
  bool Write(const ListedEntry& entry, const host::Picture& picture, bool composite, std::string& failure) {
    // The file's bytes, in a buffer kept from one picture to the next.
    platform::BufferPool::Lease lease = file_buffers_.Take();
    std::vector<std::uint8_t>& file = *lease;
    if (!host::EncodePicture(picture, format_, file, failure, options_.Palette)) return false;
    host::OutputError write_error;
    if (folders_.Of(entry)->WriteWhole(PictureName(entry, extension_, composite), file, write_error)) return true;
    if (host::StopsTheRun(write_error.Errno)) Stopped.Set(write_error);
    failure = write_error.Message;
    return false;
  }

  const std::vector<ListedEntry>& entries_;
  const OutputFolders& folders_;
  const TPluginDescriptor& descriptor_;
  const Options& options_;
  const ImageFormat format_;
  const std::string extension_;

 public:
  // Every entry's item, filled for the chosen ones by the run (and for the others from what an
  // earlier run left in OUT, by GalleryItems), so that the gallery lists every picture there.
  std::vector<host::GalleryItem> Items;
  std::atomic<std::size_t> Failed{0}, Opened{0}, CompositesFailed{0};
  FailureReport Report;
  Stop Stopped;

 private:
  Progress progress_;
  BackdropCache backdrops_;
  platform::BufferPool file_buffers_;
};

// The gallery's items: those of the run, the pictures an earlier run left of the entries this
// run did not write, and the composites found beside the pictures.
std::vector<host::GalleryItem> GalleryItems(const std::vector<ListedEntry>& entries, const std::vector<std::size_t>& chosen,
                                            const OutputFolders& folders, std::string_view extension,
                                            std::vector<host::GalleryItem>& items) {
  std::vector<bool> is_chosen(entries.size(), false);
  for (std::size_t i : chosen) is_chosen[i] = true;
  std::vector<host::GalleryItem> listed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const host::OutputFolder* folder = folders.Of(entries[i]);
    if (!is_chosen[i]) {
      if (!folder || !folder->HasFile(PictureName(entries[i], extension, false))) continue;
      items[i] = ItemOf(entries[i]);
      items[i].Picture = Utf8(FolderOf(entries[i]) / PathArgument(PictureName(entries[i], extension, false)));
    }
    if (!items[i].Picture.empty() && items[i].Composite.empty() && folder &&
        folder->HasFile(PictureName(entries[i], extension, true))) {
      items[i].Composite = Utf8(FolderOf(entries[i]) / PathArgument(PictureName(entries[i], extension, true)));
    }
    if (items[i].Index != 0) listed.push_back(std::move(items[i]));
  }
  return listed;
}

}  // namespace

int RunExtract(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options =
      Parse(args, {"--game", "--out", "--format", "--png-palette", "--only", "--composite", "--jobs", "--module", "--positions",
                   "--force"},
            error);
  if (!options) return UsageError("extract", error);
  if (!options->Positional.empty()) return UsageError("extract", "unexpected argument " + text::Shown(options->Positional[0]));
  if (!options->Game || !options->Out) return UsageError("extract", "--game DIR and --out DIR are needed");
  const ImageFormat format =
      options->Format.value_or(host::PngAvailable() ? ImageFormat::Png : ImageFormat::Bmp);
  if (format == ImageFormat::Png && !host::PngAvailable()) {
    return UsageError("extract", "this build writes no PNG files; use --format bmp");
  }

  std::unique_ptr<Session> session = Start("extract", *options);
  if (!session) return 2;
  const std::vector<ListedEntry>& entries = session->Entries;
  const std::optional<std::vector<std::size_t>> chosen = Select("extract", *session, options->Only);
  if (!chosen) return 2;

  host::CleanUpOnSignals();
  const fs::path out = *options->Out;
  OutputFolders folders;
  if (!PrepareOut(out, entries, *chosen, options->Force, folders)) return 2;

  Extraction run(entries, chosen->size(), folders, session->Module->Descriptor(), *options, format);
  const std::size_t thrown =
      platform::RunJobs(chosen->size(), options->Jobs, [&](std::size_t k) { run.Extract((*chosen)[k]); }).Thrown;
  run.Bar().Close();
  const std::size_t total = chosen->size();
  if (run.Stopped.Stopped()) {
    // One line: what the output could not take, and where the run stopped.
    std::fprintf(stderr, "mirotel extract: %s; stopped after %zu of %zu pictures\n", run.Stopped.Line().c_str(),
                 run.Opened.load(), total);
    return 2;
  }
  for (const std::string& line : run.Report.Lines()) std::fprintf(stderr, "mirotel extract: %s\n", line.c_str());
  if (thrown) {
    std::fprintf(stderr, "mirotel extract: %zu pictures could not be written (out of memory)\n", thrown);
    run.Failed += thrown;
  }

  const std::string extension(host::Extension(format));
  const std::string page = host::GalleryPage(GalleryItems(entries, *chosen, folders, extension, run.Items));
  host::OutputError gallery_error;
  const bool gallery = folders.Root().WriteWhole(
      "index.html", std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()), gallery_error);
  if (!gallery) std::fprintf(stderr, "mirotel extract: %s\n", gallery_error.Message.c_str());

  const std::size_t failed = run.Failed.load(), composites_failed = run.CompositesFailed.load();
  std::printf("extracted %zu of %zu pictures into %s in %.2f s", run.Opened.load(), total, text::ShownPath(out).c_str(),
              run.Bar().Seconds());
  if (failed) std::printf("; %zu failed", failed);
  // A picture whose composite fails was still extracted: it is counted there, not twice.
  if (composites_failed) std::printf("; %zu composites failed", composites_failed);
  std::printf("\n");
  if (!gallery && host::StopsTheRun(gallery_error.Errno)) return 2;
  return failed == 0 && composites_failed == 0 && gallery ? 0 : 1;
}

}  // namespace mirotel::cli
