// mirotel extract: every picture of the game (or those named) into files, with the gallery.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/backdrop_cache.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entries.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/run_parallel.h"
#include "cli/session.h"
#include "host/composite.h"
#include "host/file_names.h"
#include "host/gallery.h"
#include "host/output.h"
#include "host/png.h"
#include "text/format.h"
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

}  // namespace

int RunExtract(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options =
      Parse(args, {"--game", "--out", "--format", "--only", "--composite", "--jobs", "--module"}, error);
  if (!options) return UsageError("extract", error);
  if (!options->Positional.empty()) return UsageError("extract", "unexpected argument " + options->Positional[0]);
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

  const fs::path out = *options->Out;
  std::error_code out_error;
  fs::create_directories(out, out_error);
  if (out_error) {
    std::fprintf(stderr, "mirotel extract: cannot create %s: %s\n", text::PathText(out).c_str(),
                 out_error.message().c_str());
    return 2;
  }
  for (std::size_t i : *chosen) {
    std::error_code ec;
    fs::create_directories(out / FolderOf(entries[i]), ec);
    if (ec) {
      std::fprintf(stderr, "mirotel extract: cannot create %s: %s\n", text::PathText(out / FolderOf(entries[i])).c_str(),
                   ec.message().c_str());
      return 2;
    }
  }

  const TPluginDescriptor& descriptor = session->Module->Descriptor();
  const std::string extension(host::Extension(format));
  std::vector<host::GalleryItem> items(chosen->size());
  std::atomic<std::size_t> failed{0}, opened{0}, composites_failed{0};
  Progress progress(chosen->size(), StderrIsTerminal());
  BackdropCache backdrops(descriptor);

  const std::size_t thrown = RunParallel(chosen->size(), options->Jobs, [&](std::size_t k) {
    const ListedEntry& entry = entries[(*chosen)[k]];
    const TCatalogNode& node = *entry.Node;
    host::GalleryItem& item = items[k];
    item.Index = entry.Index;
    item.Folders = entry.Folders;
    item.Caption = entry.Caption;
    item.Width = node.Width;
    item.Height = node.Height;
    item.Kind = KindName(node);
    item.Measured = entry.Measured;
    progress.Begin(Label(entry));

    const host::OpenResult result = host::OpenEntry(descriptor, node);
    if (!result.ok()) {
      item.Error = FailureText(result);
      progress.Line(Label(entry) + ": " + item.Error);
      ++failed;
      progress.End();
      return;
    }
    const std::string stem = text::ThreeDigits(entry.Index) + " " + entry.Caption;
    const fs::path relative = FolderOf(entry) / PathArgument(host::SafeFileName(stem + "." + extension));
    std::string write_error;
    if (!host::WritePicture(out / relative, result.Image, format, write_error)) {
      item.Error = write_error;
      progress.Line(Label(entry) + ": " + item.Error);
      ++failed;
      progress.End();
      return;
    }
    item.Picture = Utf8(relative);
    ++opened;

    if (options->Composite && node.Backdrop) {
      const std::shared_ptr<const host::OpenResult> backdrop = backdrops.Get(node.Backdrop);
      if (!backdrop->ok()) {
        item.Error = "the backdrop cannot be opened: " + FailureText(*backdrop);
        progress.Line(Label(entry) + ": " + item.Error);
        ++composites_failed;
      } else {
        const host::Picture composite = host::Composite(backdrop->Image, result.Image, node.Pitch, node.Aux);
        const fs::path composite_path =
            FolderOf(entry) / PathArgument(host::SafeFileName(stem + " (composite)." + extension));
        if (!host::WritePicture(out / composite_path, composite, format, write_error)) {
          item.Error = write_error;
          progress.Line(Label(entry) + ": " + item.Error);
          ++composites_failed;
        } else {
          item.Composite = Utf8(composite_path);
        }
      }
    }
    progress.End();
  });
  progress.Close();
  if (thrown) {
    std::fprintf(stderr, "mirotel extract: %zu pictures could not be written (out of memory)\n", thrown);
    failed += thrown;
  }

  std::string gallery_error;
  const bool gallery = host::WriteGallery(out, items, gallery_error);
  if (!gallery) std::fprintf(stderr, "mirotel extract: cannot write the gallery: %s\n", gallery_error.c_str());

  const std::size_t total = chosen->size();
  std::printf("extracted %zu of %zu pictures into %s in %.2f s", opened.load(), total, text::PathText(out).c_str(),
              progress.Seconds());
  if (failed) std::printf("; %zu failed", failed.load());
  // A picture whose composite fails was still extracted: it is counted there, not twice.
  if (composites_failed) std::printf("; %zu composites failed", composites_failed.load());
  std::printf("\n");
  return failed == 0 && composites_failed == 0 && gallery ? 0 : 1;
}

}  // namespace mirotel::cli
