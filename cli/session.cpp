// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/session.h"

#include <algorithm>
#include <cstdio>

#include "catalog/walk.h"
#include "host/bake.h"
#include "host/entry_ref.h"
#include "host/services.h"

namespace mirotel::cli {

// The order matters: the module is unloaded while the services' session and Source still stand,
// then the session pointer is cleared. Source is a member and is freed only after this body, so
// the services are not left holding a freed source. On a failed Start the module may still be
// null, and the reset then does nothing.
Session::~Session() {
  Module.reset();
  host::SetSession(nullptr);
}

// Fills the session step by step; each early return destroys the half-filled one, and ~Session
// then takes back what SetSession set. options.Game must hold a value, as it is dereferenced
// unchecked.
std::unique_ptr<Session> Start(std::string_view command, const Options& options) {
  auto session = std::make_unique<Session>();
  std::string error;
  session->Source = host::OpenGameSource(*options.Game, error);
  if (!session->Source) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
    return nullptr;
  }
  // A damaged disc image: its whole files are read as ever, and one line says what is lost.
  if (const std::string damage = session->Source->Damage(); !damage.empty()) {
    std::fprintf(stderr, "mirotel %.*s: warning: %s\n", static_cast<int>(command.size()), command.data(), damage.c_str());
  }
  // Set before Load hands the module the service table, so that no service call from the module
  // can come before its source is there.
  host::SetSession(session->Source.get());
  const std::filesystem::path module_path = options.Module ? *options.Module : host::DefaultModulePath();
  session->Module = host::PluginModule::Load(module_path, &host::ServiceTable(), error);
  if (!session->Module) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
    return nullptr;
  }
  if (options.Positions) {
    host::PositionsFile file;
    host::PositionOverlay overlay;
    // The overlay is built over the module's own catalogue root, so the module must be loaded by
    // now. A positions file that cannot be laid over it ends the start, while differing game files
    // below only warn.
    if (!host::LoadPositions(*options.Positions, session->Module->Descriptor().Root, file, overlay, error)) {
      std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), error.c_str());
      return nullptr;
    }
    // A few lines say which files differ; a whole other game is not told file by file.
    constexpr std::size_t kShown = 5;
    const std::vector<std::string> mismatches = host::GameMismatches(file, *session->Source);
    for (std::size_t i = 0; i < mismatches.size() && i < kShown; ++i) {
      std::fprintf(stderr, "mirotel %.*s: warning: the positions were measured on other game files: %s\n",
                   static_cast<int>(command.size()), command.data(), mismatches[i].c_str());
    }
    // With 7 mismatches the loop prints 5 lines and this one says "and 2 more files".
    if (mismatches.size() > kShown) {
      std::fprintf(stderr, "mirotel %.*s: warning: and %zu more files differ from those the positions were measured on\n",
                   static_cast<int>(command.size()), command.data(), mismatches.size() - kShown);
    }
    session->Overlay = std::move(overlay);
  }
  // Listed only once the overlay has its final place in the session: the local one has been moved
  // from, and the pointer passed here must be to the one that lives on.
  session->Entries = ListEntries(session->Module->Descriptor(), session->Overlay ? &*session->Overlay : nullptr);
  // A module that mirotel bake wrote carries measured positions for the entries it names.
  host::BakedRecord carried;
  // The record is read only without --positions: a file given by the user wins over what the
  // module carries.
  if (!session->Overlay && host::ReadBakedRecord(module_path, carried) == host::BakedState::Baked) {
    for (ListedEntry& entry : session->Entries) {
      if (entry.Positions != host::PositionSource::StandIn || !carried.Carries(entry.Index)) continue;
      entry.Positions = host::PositionSource::Measured;
      entry.Measured = true;
    }
  }
  std::vector<std::string> names;
  // Files are gathered from every entry, not just those a command selects later, and a file that
  // several entries use is named several times.
  for (const ListedEntry& entry : session->Entries) {
    for (const host::StoredRange& range : host::StoredRanges(*entry.Node)) names.emplace_back(range.File);
  }
  if (const auto missing = host::MissingGameFiles(*options.Game, *session->Source, names)) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), missing->c_str());
    return nullptr;
  }
  return session;
}

// The numbers returned are places in session.Entries, not catalogue indexes. `single` is checked
// per reference, so an empty `wanted` gives all entries even with it.
std::optional<std::vector<std::size_t>> Select(std::string_view command, const Session& session,
                                               const std::vector<std::string>& wanted, bool single) {
  const std::vector<ListedEntry>& entries = session.Entries;
  std::vector<std::size_t> chosen;
  if (wanted.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) chosen.push_back(i);
    return chosen;
  }
  std::vector<std::string> notes;
  for (const std::string& reference : wanted) {
    std::string error;
    if (!SelectListed(session.Root(), entries, reference, chosen, notes, error)) {
      UsageError(command, error);
      return std::nullopt;
    }
    if (single && chosen.size() != 1) {
      // The one-entry reading says what the reference names.
      host::ResolveEntry(WalkCatalogue(session.Root()), reference, error);
      UsageError(command, error);
      return std::nullopt;
    }
  }
  // Notes wait until every reference is resolved, so a usage error is not mixed with them.
  for (const std::string& note : notes) {
    std::fprintf(stderr, "mirotel %.*s: %s\n", static_cast<int>(command.size()), command.data(), note.c_str());
  }
  return chosen;
}

std::string FailureText(const host::OpenResult& result) {
  std::string text = "status " + std::to_string(result.Code) + " (" + std::string(host::StatusText(result.Code)) + ")";
  // Without a message the text ends at the closing bracket, with no dangling colon.
  if (!result.Message.empty()) text += ": " + result.Message;
  return text;
}

std::string FailureLine(const ListedEntry& entry, const host::OpenResult& result) {
  return Label(entry) + ": " + FailureText(result);
}

}  // namespace mirotel::cli
