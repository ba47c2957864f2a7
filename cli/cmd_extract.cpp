// mirotel extract, open and verify: opening the game's pictures through the module.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/entries.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "host/gallery.h"
#include "host/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "host/output.h"
#include "host/services.h"
#include "host/text.h"

namespace mirotel::cli {

namespace {

namespace fs = std::filesystem;
using host::ImageFormat;

void PrepareConsole() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  // The progress bar redraws its line with terminal escapes.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
    SetConsoleMode(err, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
  }
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(2) != 0;
#endif
}

// A UTF-8 text as a path.
fs::path PathArgument(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

#ifdef _WIN32
std::string Utf8FromWide(const wchar_t* wide, int n) {
  if (n <= 0) return {};
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8.data(), m, nullptr, nullptr);
  return utf8;
}
#endif

// The words after the command as UTF-8. On Windows the narrow words are in the ANSI code
// page, which cannot hold every caption, so they are taken from the wide command line
// (the program name and the command come before them).
std::vector<std::string> Words(Arguments args) {
  std::vector<std::string> words(args.begin(), args.end());
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (static_cast<std::size_t>(count) == args.size() + 2) {
      for (std::size_t i = 0; i < args.size(); ++i) words[i] = Utf8FromWide(wide[i + 2], static_cast<int>(wcslen(wide[i + 2])));
    }
    LocalFree(wide);
  }
#endif
  return words;
}

int UsageError(std::string_view command, const std::string& message) {
  std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), message.c_str());
  std::fprintf(stderr, "(see mirotel --help)\n");
  return 2;
}

// The options the three commands share.
struct Options {
  std::optional<fs::path> Game;
  std::optional<fs::path> Out;     // extract: the folder; open: the file
  std::optional<fs::path> Module;
  std::optional<ImageFormat> Format;
  std::vector<std::string> Only;   // extract --only
  std::vector<std::string> Positional;
  bool Composite = false;
  unsigned Jobs = 0;  // 0: all cores
};

// Parses the words after the command; `allowed` names the options the command takes.
std::optional<Options> Parse(std::string_view command, Arguments raw, std::initializer_list<std::string_view> allowed,
                             std::string& error) {
  const std::vector<std::string> texts = Words(raw);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  const Arguments args(views);
  Options options;
  auto takes = [&](std::string_view name) { return std::find(allowed.begin(), allowed.end(), name) != allowed.end(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    const bool is_option = word.size() > 1 && word[0] == '-';
    if (!is_option) {
      options.Positional.emplace_back(word);
      continue;
    }
    if (!takes(word)) {
      error = "unknown option " + std::string(word);
      return std::nullopt;
    }
    if (word == "--composite") {
      options.Composite = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = std::string(word) + " needs a value";
      return std::nullopt;
    }
    const std::string_view value = args[++i];
    if (word == "--game") {
      options.Game = PathArgument(value);
    } else if (word == "--out" || word == "-o") {
      options.Out = PathArgument(value);
    } else if (word == "--module") {
      options.Module = PathArgument(value);
    } else if (word == "--format") {
      options.Format = host::ParseImageFormat(value);
      if (!options.Format) {
        error = "unknown format '" + std::string(value) + "' (png or bmp)";
        return std::nullopt;
      }
    } else if (word == "--jobs") {
      unsigned n = 0;
      bool digits = !value.empty() && value.size() < 6;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        n = n * 10 + static_cast<unsigned>(c - '0');
      }
      if (!digits || n == 0) {
        error = "--jobs takes a number of threads, 1 or more";
        return std::nullopt;
      }
      options.Jobs = n;
    } else if (word == "--only") {
      // --only ENTRY [ENTRY ...]: every word up to the next option.
      options.Only.emplace_back(value);
      while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        options.Only.emplace_back(args[++i]);
      }
    }
  }
  (void)command;
  return options;
}

// The session of one command: the game source, set as the services' session, and the module.
struct Session {
  std::unique_ptr<host::GameSource> Source;
  std::unique_ptr<host::PluginModule> Module;
  std::vector<ListedEntry> Entries;
  ~Session() {
    Module.reset();
    host::SetSession(nullptr);
  }
};

// Opens the game and loads the module; on failure prints why and returns null (exit 2).
std::unique_ptr<Session> Start(std::string_view command, const Options& options) {
  auto session = std::make_unique<Session>();
  std::string error;
  session->Source = host::OpenGameSource(*options.Game, error);
  if (!session->Source) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
    return nullptr;
  }
  host::SetSession(session->Source.get());
  const fs::path module_path = options.Module ? *options.Module : host::DefaultModulePath();
  session->Module = host::PluginModule::Load(module_path, &host::ServiceTable(), error);
  if (!session->Module) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
    return nullptr;
  }
  session->Entries = ListEntries(session->Module->Descriptor());
  return session;
}

std::string ThreeDigits(int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", index);
  return text;
}

// OUT-relative folder of an entry: its folders below the top one.
fs::path FolderOf(const ListedEntry& entry) {
  fs::path folder;
  for (std::size_t i = 1; i < entry.Folders.size(); ++i) folder /= PathArgument(host::SafeFileName(entry.Folders[i]));
  return folder;
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Why a picture could not be opened: the status, its meaning and the host's message.
std::string FailureText(const host::OpenResult& result) {
  std::string text = "status " + std::to_string(result.Code) + " (" + std::string(host::StatusText(result.Code)) + ")";
  if (!result.Message.empty()) text += ": " + result.Message;
  return text;
}
// One line about a picture that could not be opened.
std::string FailureLine(const ListedEntry& entry, const host::OpenResult& result) {
  return Label(entry) + ": " + FailureText(result);
}

// The end of a UTF-8 label that fits `columns` terminal columns (wide characters take two,
// half-width katakana one), with "..." in front where it was cut.
std::string FitColumns(const std::string& text, int columns) {
  std::vector<std::pair<std::size_t, int>> starts;  // byte position and width of each character
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    const bool wide = code >= 0x1100 && !(code >= 0xFF61 && code <= 0xFF9F);
    starts.emplace_back(i, wide ? 2 : 1);
    i += length;
  }
  int used = 0;
  std::size_t k = starts.size();
  while (k > 0 && used + starts[k - 1].second <= columns) used += starts[--k].second;
  if (k == 0) return text;
  while (k < starts.size() && used > columns - 3) used -= starts[k++].second;
  return "..." + (k < starts.size() ? text.substr(starts[k].first) : std::string());
}

// The progress bar on a terminal; elsewhere only the lines it is asked to print.
class Progress {
 public:
  Progress(std::size_t total, bool terminal)
      : total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

  void Begin(const std::string& label) {
    std::lock_guard lock(mutex_);
    current_ = label;
    Draw(false);
  }
  void End() {
    std::lock_guard lock(mutex_);
    ++done_;
    Draw(done_ == total_);
  }
  void Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (terminal_ && drawn_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "mirotel: %s\n", text.c_str());
    drawn_ = false;
    Draw(true);
  }
  void Close() {
    std::lock_guard lock(mutex_);
    if (terminal_ && drawn_) std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
    std::fflush(stderr);
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  void Draw(bool force) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(50)) return;
    last_ = now;
    constexpr int kWidth = 24;
    const int filled = total_ ? static_cast<int>(done_ * kWidth / total_) : kWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    const double seconds = Seconds();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    std::fprintf(stderr, "\r\x1b[K[%s] %zu/%zu  %.1f/s  %s", bar.c_str(), done_, total_, rate,
                 FitColumns(current_, 30).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  std::mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool terminal_;
  bool drawn_ = false;
  std::string current_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

// Runs job(i) for i in [0, count) on `jobs` threads (0: all cores). Returns how many jobs
// ended in an exception (out of memory, say); the others still run.
template <typename Job>
std::size_t RunParallel(std::size_t count, unsigned jobs, Job job) {
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(jobs, count);
  std::atomic<std::size_t> next{0}, thrown{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        job(i);
      } catch (...) {
        ++thrown;
      }
    }
  };
  if (threads <= 1) {
    work();
    return thrown;
  }
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();
  return thrown;
}

// Backdrops, decoded once and shared by the pictures that lie on them.
class BackdropCache {
 public:
  explicit BackdropCache(const TPluginDescriptor& descriptor) : descriptor_(descriptor) {}
  std::shared_ptr<const host::OpenResult> Get(const TCatalogNode* node) {
    {
      std::lock_guard lock(mutex_);
      auto it = cache_.find(node);
      if (it != cache_.end()) return it->second;
    }
    auto result = std::make_shared<const host::OpenResult>(host::OpenEntry(descriptor_, *node));
    std::lock_guard lock(mutex_);
    return cache_.emplace(node, std::move(result)).first->second;
  }

 private:
  const TPluginDescriptor& descriptor_;
  std::mutex mutex_;
  std::map<const TCatalogNode*, std::shared_ptr<const host::OpenResult>> cache_;
};

// The entries that the references name, each once, in the order named; all entries where
// there is none. On a reference that names nothing (or, with `single`, not exactly one
// entry) prints why and returns nullopt.
std::optional<std::vector<std::size_t>> Select(std::string_view command, const Session& session,
                                               const std::vector<std::string>& wanted, bool single = false) {
  const std::vector<ListedEntry>& entries = session.Entries;
  std::vector<std::size_t> chosen;
  if (wanted.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) chosen.push_back(i);
    return chosen;
  }
  std::vector<std::string> notes;
  for (const std::string& reference : wanted) {
    std::string error;
    if (!SelectListed(session.Module->Descriptor(), entries, reference, chosen, notes, error)) {
      UsageError(command, error);
      return std::nullopt;
    }
    if (single && chosen.size() != 1) {
      // The one-entry reading says what the reference names.
      host::ResolveEntry(WalkCatalogue(session.Module->Descriptor().Root), reference, error);
      UsageError(command, error);
      return std::nullopt;
    }
  }
  for (const std::string& note : notes) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), note.c_str());
  }
  return chosen;
}

}  // namespace

int RunExtract(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options =
      Parse("extract", args, {"--game", "--out", "--format", "--only", "--composite", "--jobs", "--module"}, error);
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
    std::fprintf(stderr, "mirotel extract: cannot create %s: %s\n", host::PathText(out).c_str(),
                 out_error.message().c_str());
    return 2;
  }
  for (std::size_t i : *chosen) {
    std::error_code ec;
    fs::create_directories(out / FolderOf(entries[i]), ec);
    if (ec) {
      std::fprintf(stderr, "mirotel extract: cannot create %s: %s\n", host::PathText(out / FolderOf(entries[i])).c_str(),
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
    const std::string stem = ThreeDigits(entry.Index) + " " + entry.Caption;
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
  std::printf("extracted %zu of %zu pictures into %s in %.2f s", opened.load(), total, host::PathText(out).c_str(),
              progress.Seconds());
  if (failed) std::printf("; %zu failed", failed.load());
  // A picture whose composite fails was still extracted: it is counted there, not twice.
  if (composites_failed) std::printf("; %zu composites failed", composites_failed.load());
  std::printf("\n");
  return failed == 0 && composites_failed == 0 && gallery ? 0 : 1;
}

int RunOpen(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options = Parse("open", args, {"--game", "-o", "--out", "--module"}, error);
  if (!options) return UsageError("open", error);
  if (options->Positional.size() != 1) return UsageError("open", "name one entry (an index, a caption path or a file name)");
  if (!options->Game || !options->Out) return UsageError("open", "--game DIR and -o FILE are needed");
  const std::optional<ImageFormat> format = host::FormatOfPath(*options->Out);
  if (!format) return UsageError("open", "the output file must end in .png or .bmp");
  if (*format == ImageFormat::Png && !host::PngAvailable()) {
    return UsageError("open", "this build writes no PNG files; write a .bmp file");
  }
  std::unique_ptr<Session> session = Start("open", *options);
  if (!session) return 2;
  const std::optional<std::vector<std::size_t>> chosen = Select("open", *session, options->Positional, true);
  if (!chosen) return 2;
  const ListedEntry& entry = session->Entries[chosen->front()];
  const host::OpenResult result = host::OpenEntry(session->Module->Descriptor(), *entry.Node);
  if (!result.ok()) {
    std::fprintf(stderr, "mirotel open: %s\n", FailureLine(entry, result).c_str());
    return 1;
  }
  if (!host::WritePicture(*options->Out, result.Image, *format, error)) {
    std::fprintf(stderr, "mirotel open: %s: %s\n", Label(entry).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

int RunVerify(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options = Parse("verify", args, {"--game", "--module", "--jobs"}, error);
  if (!options) return UsageError("verify", error);
  if (!options->Positional.empty()) return UsageError("verify", "unexpected argument " + options->Positional[0]);
  if (!options->Game) return UsageError("verify", "--game DIR is needed");
  std::unique_ptr<Session> session = Start("verify", *options);
  if (!session) return 2;
  const std::vector<ListedEntry>& entries = session->Entries;

  // The farthest byte that the entries read of each file, in the order the files are first named.
  struct Need {
    std::string File;
    std::uint64_t End = 0;
    std::size_t Entry = 0;  // the entry that reads farthest
    host::StoredRange Range{};
    std::size_t Readers = 0;
  };
  std::vector<Need> needs;
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const host::StoredRange& range : host::StoredRanges(*entries[i].Node)) {
      auto [it, added] = by_name.emplace(range.File, needs.size());
      if (added) needs.push_back(Need{range.File});
      Need& need = needs[it->second];
      const std::uint64_t end = range.Offset + range.Size;
      if (need.Readers == 0 || end > need.End) {
        need.End = end;
        need.Entry = i;
        need.Range = range;
      }
      ++need.Readers;
    }
  }
  std::size_t missing = 0, short_files = 0;
  for (const Need& need : needs) {
    std::string cause;
    const std::optional<std::uint64_t> size = session->Source->FileSize(need.File, cause);
    if (!size) {
      ++missing;
      std::fprintf(stderr, "missing: %s (%s), read by %s\n", need.File.c_str(), cause.c_str(),
                   Label(entries[need.Entry]).c_str());
    } else if (*size < need.End) {
      ++short_files;
      std::fprintf(stderr,
                   "too short: %s is %llu bytes; %s reads its %s up to byte %llu (offset 0x%llX, size 0x%llX)\n",
                   need.File.c_str(), static_cast<unsigned long long>(*size), Label(entries[need.Entry]).c_str(),
                   need.Range.What, static_cast<unsigned long long>(need.End),
                   static_cast<unsigned long long>(need.Range.Offset), static_cast<unsigned long long>(need.Range.Size));
    }
  }

  std::vector<std::string> failures(entries.size());
  std::atomic<std::size_t> failed{0};
  const TPluginDescriptor& descriptor = session->Module->Descriptor();
  failed += RunParallel(entries.size(), options->Jobs, [&](std::size_t i) {
    const host::OpenResult result = host::OpenEntry(descriptor, *entries[i].Node);
    if (!result.ok()) {
      failures[i] = FailureLine(entries[i], result);
      ++failed;
    }
  });
  for (const std::string& line : failures) {
    if (!line.empty()) std::fprintf(stderr, "cannot open: %s\n", line.c_str());
  }
  std::printf("%zu game files: %zu missing, %zu too short; %zu entries: %zu open, %zu fail\n", needs.size(), missing,
              short_files, entries.size(), entries.size() - failed.load(), failed.load());
  return missing == 0 && short_files == 0 && failed == 0 ? 0 : 1;
}

}  // namespace mirotel::cli
