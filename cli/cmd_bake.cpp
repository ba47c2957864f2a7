// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel bake --positions FILE -o OUT [--module IN] [--game DIR] [--force]: a copy of the
// module whose catalogue carries the positions FILE measured, for a viewer that reads nothing
// but the module (host/bake.h tells how). The copy is loaded and checked before it is kept.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "host/bake.h"
#include "host/entry_ref.h"
#include "source/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"
#include "output/output_target.h"
#include "host/positions.h"
#include "host/services.h"
#include "output/temporary_files.h"
#include "plugin/about.h"
#include "text/shown.h"

namespace mirotel::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLargestModule = 64u << 20;

int Refuse(const std::string& line) {
  std::fprintf(stderr, "mirotel bake: %s\n", line.c_str());
  return 2;
}

bool ReadWhole(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = "cannot read module " + text::ShownPath(path) + ": " + ec.message();
    return false;
  }
  if (size > kLargestModule) {
    error = "module " + text::ShownPath(path) + " is " + std::to_string(size) + " bytes long, more than a module of ours";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.resize(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read module " + text::ShownPath(path);
    return false;
  }
  return true;
}

// The about record and version resource of this command's own plug-in.
bool SameAbout(const host::PluginModule& module, std::string& error) {
  const TPluginAbout* about = module.Descriptor().About;
  const auto same = [](const char* text, std::string_view want) { return text != nullptr && std::string_view(text) == want; };
  if (about == nullptr || about->Version != (MIROTEL_VERSION_MAJOR << 8 | MIROTEL_VERSION_MINOR) ||
      !same(about->Date, MIROTEL_DATE) || !same(about->Copyright, MIROTEL_COPYRIGHT)) {
    error = "its about record is not this version's";
    return false;
  }
  const std::optional<std::string> resource = host::ModuleFileVersion(module.Path());
  if (resource && *resource != MIROTEL_VERSION_TEXT) {
    error = "its version resource says " + text::Shown(*resource) + ", not " + MIROTEL_VERSION_TEXT;
    return false;
  }
  return true;
}

// A file of the written bytes beside OUT, made exclusively under a temporary name, that the
// check loads; removed when it goes.
class CheckCopy {
 public:
  bool Make(const fs::path& out, std::span<const std::uint8_t> bytes, std::string& error) {
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    host::OutputError failure;
#ifdef _WIN32
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = folder / host::FreshTemporaryName();
      const int fd = _wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        error = "cannot write beside " + text::ShownPath(out) + ": " + host::CauseText(errno);
        return false;
      }
      path_ = candidate;
      std::size_t done = 0;
      bool ok = true;
      while (ok && done < bytes.size()) {
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30)));
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
      }
      const int cause = errno;
      if (_close(fd) != 0 || !ok) {
        error = "cannot write beside " + text::ShownPath(out) + ": " + host::CauseText(ok ? errno : cause);
        return false;
      }
    }
    if (path_.empty()) {
      error = "cannot write beside " + text::ShownPath(out) + ": no free temporary name";
      return false;
    }
    return true;
#else
    folder_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
      error = "cannot write " + text::ShownPath(out) + ": " + host::CauseText(errno);
      return false;
    }
    if (!file_.Create(folder_fd_, failure) || !file_.Write(bytes.data(), bytes.size(), failure)) {
      error = "cannot write beside " + text::ShownPath(out) + ": " + failure.Message;
      return false;
    }
    path_ = folder / file_.Name();
    return true;
#endif
  }
  const fs::path& Path() const { return path_; }
  ~CheckCopy() {
#ifdef _WIN32
    if (!path_.empty()) DeleteFileW(path_.c_str());
#else
    file_ = host::TemporaryFile();
    if (folder_fd_ >= 0) close(folder_fd_);
#endif
  }

 private:
  fs::path path_;
#ifndef _WIN32
  int folder_fd_ = -1;
  host::TemporaryFile file_;
#endif
};

// The whole check of the written bytes, loaded from `copy`.
bool CheckBaked(const fs::path& copy, const TCatalogNode* wanted, const host::BakedRecord& record,
                const host::GameSource* game, std::string& error) {
  std::unique_ptr<host::PluginModule> module = host::PluginModule::Load(copy, &host::ServiceTable(), error);
  if (!module) return false;
  if (!SameAbout(*module, error)) return false;
  std::string difference;
  if (!host::SameCatalogue(wanted, module->Descriptor().Root, {}, difference)) {
    error = "the written module's catalogue is not the one wanted: " + difference;
    return false;
  }
  host::BakedRecord carried;
  if (host::ReadBakedRecord(copy, carried) != host::BakedState::Baked || !(carried == record)) {
    error = "the written module does not carry the record of what it holds";
    return false;
  }
  if (game == nullptr) return true;
  const CatalogueWalk walk = WalkCatalogue(module->Descriptor().Root);
  for (const int index : record.Measured) {
    const WalkNode* entry = walk.Entry(index);
    const host::OpenResult opened = host::OpenEntry(module->Descriptor(), *entry->Node);
    if (!opened.ok()) {
      error = "entry " + std::to_string(index) + " (" + text::Shown(host::CaptionPathText(*entry)) +
              ") does not open from the game's files with its measured positions: status " +
              std::to_string(opened.Code) + " (" + std::string(host::StatusText(opened.Code)) + ")" +
              (opened.Message.empty() ? "" : ": " + text::Shown(opened.Message));
      return false;
    }
  }
  return true;
}

// Where the baked module may go: not through a link, not over a folder or the module this
// command loads, over an existing file only with --force. 0, or the status of the refusal told.
int CheckOut(const fs::path& out, const fs::path& own, const fs::path& in, bool force) {
  if (out == "-") return Refuse("-o - : a module is written as a file; name one");
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(out, ec);
  if (fs::exists(link)) {
    if (fs::is_symlink(link)) return Refuse(text::ShownPath(out) + " is a link; name the file itself (nothing is written through links)");
    if (fs::is_directory(link)) return Refuse(text::ShownPath(out) + " is a folder; name the module file to write");
    if (!fs::is_regular_file(link)) return Refuse(text::ShownPath(out) + " is not a regular file; a module is written as a file");
    const bool is_own = fs::equivalent(out, own, ec) && !ec;
    const bool is_in = fs::equivalent(out, in, ec) && !ec;
    if (is_own)
      return Refuse(text::ShownPath(out) + " is the module this command loads; write the baked module elsewhere");
    if (!force)
      return Refuse(text::ShownPath(out) + (is_in ? " is the module being read" : " exists") + "; --force replaces it");
  }
  return 0;
}

// The positions, laid over this command's catalogue (the checks --positions makes), and the
// record the baked module will carry of them. 0, or the status of the refusal told.
int LayPositions(const fs::path& path, host::PositionsFile& positions, host::PositionOverlay& overlay,
                 host::BakedRecord& record) {
  std::string error;
  if (!host::ReadPositionsFile(path, positions, error)) return Refuse(error);
  if (!host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), positions, overlay, error))
    return Refuse(text::ShownPath(path) + ": " + error);
  record.Game = host::GameIdentity(positions);
  record.GameFiles = static_cast<std::uint32_t>(positions.Game.size());
  record.Entries = static_cast<std::uint32_t>(WalkCatalogue(kRootList).EntryCount());
  for (const StandIn& stand_in : StandIns()) {
    if (overlay.SourceOf(stand_in.Index) == host::PositionSource::Measured) record.Measured.push_back(stand_in.Index);
  }
  return 0;
}

// The game, where the measured pictures are to be opened from it: the very files the positions
// were measured on, made the session's. 0, or the status of the refusal told.
int OpenBakeGame(const fs::path& path, const host::PositionsFile& positions, std::unique_ptr<host::GameSource>& game) {
  std::string error;
  game = host::OpenGameSource(path, error);
  if (!game) return Refuse(error);
  const std::vector<std::string> mismatches = host::GameMismatches(positions, *game);
  if (!mismatches.empty()) {
    return Refuse("the positions were measured on other game files than " + text::ShownPath(path) + ": " +
                  text::Shown(mismatches.front()) +
                  (mismatches.size() > 1 ? " (and " + std::to_string(mismatches.size() - 1) + " more)" : ""));
  }
  host::SetSession(game.get());
  return 0;
}

// The module `in` with the overlay's catalogue and `record` baked into `baked`: only this
// plug-in, this version and build, plain or baked before. 0, or the status of the refusal told.
int BakeInto(const fs::path& in, const host::PositionOverlay& overlay, const host::BakedRecord& record,
               std::vector<std::uint8_t>& baked) {
  std::string error;
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(in, bytes, error)) return Refuse(error);
  host::BakedRecord earlier;
  const host::BakedState state = host::ParseBakedRecord(bytes, earlier);
  if (state == host::BakedState::Damaged)
    return Refuse("module " + text::ShownPath(in) + " ends in a damaged record of baked positions");
  {
    // Loading maps what the headers name: a file cut short is not loaded at all.
    host::ModuleFileMap map;
    if (!host::ModuleFileMap::Read(host::WithoutRecord(bytes), map, error))
      return Refuse("module " + text::ShownPath(in) + " is not a plug-in module this command can read: " + error);
  }
  std::unique_ptr<host::PluginModule> module = host::PluginModule::Load(in, nullptr, error);
  if (!module) return Refuse(error);
  std::vector<std::pair<int, std::uint32_t>> free;
  for (const int index : earlier.Measured) {
    const StandIn* stand_in = FindStandIn(index);
    if (stand_in == nullptr)
      return Refuse("module " + text::ShownPath(in) + " says it carries measured positions of entry " +
                    std::to_string(index) + ", which this catalogue states");
    free.emplace_back(index, stand_in->Mask);
  }
  std::string difference;
  if (!SameAbout(*module, difference) || !host::SameCatalogue(kRootList, module->Descriptor().Root, free, difference))
    return Refuse("module " + text::ShownPath(in) + " is not this version and build of the plug-in (" +
                  MIROTEL_VERSION_TEXT + "): " + difference);
  if (!host::BakeModule(bytes, *module, overlay.Root(), record, baked, error))
    return Refuse("module " + text::ShownPath(in) + ": " + error);
  return 0;
}

}  // namespace

// Stages: the options, where the module goes, the positions laid over the catalogue, the game,
// the module baked, the copy checked, the module written.
int RunBake(Arguments raw) {
  // --force is a switch of this command alone.
  std::vector<std::string_view> words;
  bool force = false;
  for (const std::string_view word : raw) {
    if (word == "--force") {
      force = true;
    } else {
      words.push_back(word);
    }
  }
  std::string error;
  host::CleanUpOnSignals();  // an interrupt removes the copy being checked
  const std::optional<Options> options = Parse(words, {"--positions", "-o", "--out", "--module", "--game"}, error);
  if (!options) return UsageError("bake", error);
  if (!options->Positional.empty()) return UsageError("bake", "unexpected argument " + text::Shown(options->Positional[0]));
  if (!options->Positions) return UsageError("bake", "--positions FILE is needed (mirotel survey writes it)");
  if (!options->Out || options->Out->empty()) return UsageError("bake", "-o OUT is needed: where the baked module goes");
  for (const StandIn& stand_in : StandIns()) {
    if (stand_in.Measured)
      return Refuse("this command was built with measured positions (script/build --positions); bake with the usual build");
  }

  // Where the module comes from, and where it goes.
  const fs::path own = host::DefaultModulePath();
  const fs::path in = options->Module.value_or(own);
  const fs::path out = *options->Out;
  if (const int status = CheckOut(out, own, in, force)) return status;

  host::PositionsFile positions;
  host::PositionOverlay overlay;
  host::BakedRecord record;
  if (const int status = LayPositions(*options->Positions, positions, overlay, record)) return status;
  std::unique_ptr<host::GameSource> game;
  if (options->Game) {
    if (const int status = OpenBakeGame(*options->Game, positions, game)) return status;
  }
  std::vector<std::uint8_t> baked;
  if (const int status = BakeInto(in, overlay, record, baked)) return status;

  // Checked before it is kept.
  {
    CheckCopy copy;
    if (!copy.Make(out, baked, error)) return Refuse(error);
    if (!CheckBaked(copy.Path(), overlay.Root(), record, game.get(), error)) {
      return Refuse("the baked module failed its check; " + text::ShownPath(out) + " is left as it was: " + error);
    }
  }
  host::SetSession(nullptr);

  host::OutputError failure;
  const std::u8string where = out.u8string();
  std::unique_ptr<host::OutputTarget> target = host::OutputTarget::Open(std::string(where.begin(), where.end()), true, failure);
  if (!target || !target->Write(baked, failure) || !target->Finish(failure)) return Refuse(failure.Message);

  const std::size_t stand_ins = StandIns().size() - record.Measured.size();
  std::printf("%s: the plug-in with the positions %s%s; %zu %s stand-ins\n", text::ShownPath(out).c_str(),
              host::BakedRecordText(record).c_str(),
              game ? ", each opened from the game's files" : "", stand_ins,
              stand_ins == 1 ? "entry keeps its" : "entries keep their");
  return 0;
}

}  // namespace mirotel::cli
