// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel verify: which game files are missing or too short for the entries that read them,
// and which entries do not open.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/entries.h"
#include "cli/failure_report.h"
#include "cli/options.h"
#include "text/shown.h"
#include "text/text.h"
#include "cli/session.h"
#include "catalog/walk.h"
#include "survey/data_check.h"
#include "host/open_entry.h"
#include "platform/thread_pool.h"

namespace mirotel::cli {
namespace {

// The farthest byte that the entries read of a file, and the entry that reads it.
struct Need {
  std::string File;
  std::uint64_t End = 0;
  std::size_t Entry = 0;  // the entry that reads farthest
  host::StoredRange Range{};
  std::size_t Readers = 0;
};

// Every file the entries read, in the order the files are first named.
std::vector<Need> FarthestReads(const std::vector<ListedEntry>& entries) {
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
  return needs;
}

struct FileCounts {
  std::size_t Missing = 0, Short = 0;
};

// Each file missing or shorter than its farthest read, told on standard error.
FileCounts CheckFiles(const std::vector<Need>& needs, const host::GameSource& source,
                      const std::vector<ListedEntry>& entries) {
  FileCounts counts;
  for (const Need& need : needs) {
    std::string cause;
    const std::optional<std::uint64_t> size = source.FileSize(need.File, cause);
    if (!size) {
      ++counts.Missing;
      std::fprintf(stderr, "missing: %s (%s), read by %s\n", text::Shown(need.File).c_str(), cause.c_str(),
                   Label(entries[need.Entry]).c_str());
    } else if (*size < need.End) {
      ++counts.Short;
      std::fprintf(stderr,
                   "too short: %s is %llu bytes; %s reads its %s up to byte %llu (offset 0x%llX, size 0x%llX)\n",
                   text::Shown(need.File).c_str(), static_cast<unsigned long long>(*size), Label(entries[need.Entry]).c_str(),
                   need.Range.What, static_cast<unsigned long long>(need.End),
                   static_cast<unsigned long long>(need.Range.Offset), static_cast<unsigned long long>(need.Range.Size));
    }
  }
  return counts;
}

struct EntryCounts {
  std::size_t Failed = 0, Unlike = 0, Unchecked = 0;
};

// Each entry opened, and its data checked against what the catalogue says of it, on all
// threads. The checks read whole game files from one store, filled first with every file
// that an entry's checks read (its palette, image and map files), so that the threads only
// look files up in it.
EntryCounts OpenAndCheck(const Session& session, unsigned jobs) {
  const std::vector<ListedEntry>& entries = session.Entries;
  survey::GameFiles files(*session.Source);
  for (const ListedEntry& e : entries) {
    const TCatalogNode& node = *e.Node;
    if (node.IsFolder() || node.IsTerminator()) continue;
    const TTiledParams* tiled = ParamsKindOf(node) == ParamsKind::Tiled ? node.Params.Tiled : nullptr;
    for (const char* name : {node.PaletteFile, node.ImageFile, tiled ? tiled->MapFile : nullptr}) {
      if (name) files.Get(name);
    }
  }
  FailureReport failures;
  std::vector<survey::DataCheck> checks(entries.size());
  const TPluginDescriptor& descriptor = session.Module->Descriptor();
  const std::size_t thrown = platform::RunJobs(entries.size(), jobs, [&](std::size_t i) {
    const host::OpenResult result = host::OpenEntry(descriptor, *entries[i].Node);
    if (!result.ok()) failures.Add(entries[i].Index, Label(entries[i]), FailureText(result));
    checks[i] = survey::CheckEntryData(*entries[i].Node, files);
  }).Thrown;
  for (const std::string& line : failures.Lines()) std::fprintf(stderr, "cannot open: %s\n", line.c_str());
  EntryCounts counts;
  counts.Failed = failures.Count() + thrown;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const survey::DataCheck& check = checks[i];
    if (!check.Checked) {
      ++counts.Unchecked;
    } else if (!check.Looks) {
      ++counts.Unlike;
      std::fprintf(stderr, "unlike the catalogue: %s: %s\n", Label(entries[i]).c_str(), check.Why.c_str());
    }
  }
  return counts;
}

}  // namespace

// Stages: the session, the files against their farthest reads, the entries opened and checked,
// the counts.
int RunVerify(Arguments args) {
  PrepareConsole();
  std::string error;
  std::optional<Options> options = Parse(args, {"--game", "--module", "--jobs", "--positions"}, error);
  if (!options) return UsageError("verify", error);
  if (!options->Positional.empty()) return UsageError("verify", "unexpected argument " + text::Shown(options->Positional[0]));
  if (!options->Game) return UsageError("verify", "--game DIR is needed");
  std::unique_ptr<Session> session = Start("verify", *options);
  if (!session) return 2;
  const std::vector<ListedEntry>& entries = session->Entries;
  const std::vector<Need> needs = FarthestReads(entries);
  const FileCounts files = CheckFiles(needs, *session->Source, entries);
  const EntryCounts opened = OpenAndCheck(*session, options->Jobs);
  std::printf("%zu game files: %zu missing, %zu too short; %zu entries: %zu open, %zu fail\n", needs.size(),
              files.Missing, files.Short, entries.size(), entries.size() - opened.Failed, opened.Failed);
  std::printf("data: %zu entries as the catalogue says, %zu unlike it, %zu without a check\n",
              entries.size() - opened.Unlike - opened.Unchecked, opened.Unlike, opened.Unchecked);
  return files.Missing == 0 && files.Short == 0 && opened.Failed == 0 && opened.Unlike == 0 ? 0 : 1;
}

}  // namespace mirotel::cli
