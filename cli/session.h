// SPDX-License-Identifier: GPL-3.0-or-later
// The session of extract, open and verify: the game source, set as the services' session,
// the loaded module and its entries; and how a failed picture is told.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entries.h"
#include "cli/options.h"
#include "source/game_source.h"
#include "host/module.h"
#include "host/open_entry.h"

namespace mirotel::cli {

struct Session {
  std::unique_ptr<host::GameSource> Source;
  std::unique_ptr<host::PluginModule> Module;
  std::optional<host::PositionOverlay> Overlay;  // --positions: the module's catalogue with the measured values
  std::vector<ListedEntry> Entries;
  ~Session();
  // The tree the entries come from: the overlay's, or the module's own.
  const TCatalogNode* Root() const { return Overlay ? Overlay->Root() : Module->Descriptor().Root; }
};

// Opens the game of `options`, loads the module and lays --positions over its catalogue (a
// warning line for each game file the positions were not measured on); on failure prints
// why and returns null (exit 2).
std::unique_ptr<Session> Start(std::string_view command, const Options& options);

// The entries that the references name, each once, in the order named; all entries where
// there is none. On a reference that names nothing (or, with `single`, not exactly one
// entry) prints why and returns nullopt.
std::optional<std::vector<std::size_t>> Select(std::string_view command, const Session& session,
                                               const std::vector<std::string>& wanted, bool single = false);

// Why a picture could not be opened: the status, its meaning and the host's message.
std::string FailureText(const host::OpenResult& result);
// One line about a picture that could not be opened: its label and FailureText.
std::string FailureLine(const ListedEntry& entry, const host::OpenResult& result);

}  // namespace mirotel::cli
