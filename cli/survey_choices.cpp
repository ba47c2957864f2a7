// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/survey_choices.h"

#include <algorithm>
#include <system_error>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "survey/choices.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"

namespace mirotel::cli {
namespace {

namespace fs = std::filesystem;

// "022 オープニング/ユキ": the index and the path below the top folder.
std::string EntryLabel(const survey::EntryResult& e) {
  std::string label = text::ThreeDigits(e.Index) + " ";
  // Starts at 1 to leave out the top folder, Path[0]; the slash comes only from the second name
  // on, so the label has none after the index.
  for (std::size_t i = 1; i < e.Path.size(); ++i) label += (i > 1 ? "/" : "") + e.Path[i];
  return label;
}

// The pointer is into result.Entries and holds only while that vector is not resized. Null means
// that the survey has no entry of this index.
survey::EntryResult* FindEntry(survey::SurveyResult& result, int index) {
  const auto at = std::find_if(result.Entries.begin(), result.Entries.end(),
                               [&](const survey::EntryResult& e) { return e.Index == index; });
  return at == result.Entries.end() ? nullptr : &*at;
}

// Takes a copy to sort, so two lists of the same files compare equal whatever order they came in,
// and the caller's list is left alone.
std::vector<host::GameFileId> Sorted(std::vector<host::GameFileId> ids) {
  std::sort(ids.begin(), ids.end(), [](const host::GameFileId& a, const host::GameFileId& b) { return a.Name < b.Name; });
  return ids;
}

// Both tests are needed: CheckChoicesFit takes a choice back by changing State alone, with Method
// left as it was.
bool IsChoice(const host::PositionRecord& r) {
  return r.State == host::PositionStatus::Measured && r.Method == survey::kChosenByEye;
}

}  // namespace

// Checks the words against the catalogue only; whether an entry has a candidate of that number is
// left to ApplyChoices. On failure `out` may already hold the requests read before the bad word.
bool ReadChoices(const std::vector<std::string>& given, std::vector<ChoiceRequest>& out, std::string& error) {
  out.clear();
  const CatalogueWalk walk = WalkCatalogue(kRootList);
  for (const std::string& word : given) {
    const std::string what = "--choose " + text::Shown(word);
    // The last '=' splits the word, so an entry's name may hold one itself: "a=b=3" is entry
    // "a=b", candidate 3. A word that starts with its only '=' names no entry and is refused.
    const std::size_t eq = word.rfind('=');
    if (eq == std::string::npos || eq == 0) {
      error = what + ": give ENTRY=N, N the number of the candidate's picture on the survey's page";
      return false;
    }
    const std::string_view digits = std::string_view(word).substr(eq + 1);
    std::size_t number = 0;
    // Six digits at most keep the number at 999999 or below, so the sum cannot overflow. Leading
    // zeros are taken: "012" is 12.
    bool ok = !digits.empty() && digits.size() <= 6;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      if (ok) number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    // Candidates count from 1, so "0" and "000" are refused along with text that is no number.
    if (!ok || number == 0) {
      error = what + ": N is the number of a candidate, 1 or more";
      return false;
    }
    std::string cause;
    const WalkNode* node = host::ResolveEntry(walk, std::string_view(word).substr(0, eq), cause);
    if (!node) {
      error = what + ": " + cause;
      return false;
    }
    ChoiceRequest request{word, node->Index, number};
    // Compared by the entry's index, not by the word, so two spellings of one entry are seen as
    // the same. Repeating the same number is harmless and kept once; numbers 3 and then 2 for one
    // entry are an error that quotes the first word.
    const auto same = std::find_if(out.begin(), out.end(), [&](const ChoiceRequest& r) { return r.Index == request.Index; });
    if (same != out.end()) {
      if (same->Number == number) continue;
      error = what + ": entry " + std::to_string(node->Index) + " is chosen already (--choose " + text::Shown(same->Given) + ")";
      return false;
    }
    out.push_back(std::move(request));
  }
  return true;
}

// Works in two passes, so a false return leaves `result` untouched, even where only the last
// request is bad.
bool ApplyChoices(const std::vector<ChoiceRequest>& requests, survey::SurveyResult& result, std::string& error) {
  // Every request is checked before any is recorded.
  for (const ChoiceRequest& r : requests) {
    const std::string what = "--choose " + text::Shown(r.Given);
    const survey::EntryResult* e = FindEntry(result, r.Index);
    if (!e) {
      error = what + ": entry " + std::to_string(r.Index) + " carries no positions to measure";
      return false;
    }
    if (e->State != survey::Status::Unresolved) {
      error = what + ": " + EntryLabel(*e) + " is not unresolved (measured: " + e->Method + ")";
      return false;
    }
    if (e->Candidates.empty()) {
      error = what + ": " + EntryLabel(*e) + " has no candidates to choose from (" + e->Evidence + ")";
      return false;
    }
    // Only the upper end is tested, as ReadChoices lets no 0 through: with 3 candidates, 3 passes
    // and 4 is refused.
    if (r.Number > e->Candidates.size()) {
      error = what + ": " + EntryLabel(*e) + " has " + std::to_string(e->Candidates.size()) +
              (e->Candidates.size() == 1 ? " candidate" : " candidates") + ", numbered 1 to " +
              std::to_string(e->Candidates.size());
      return false;
    }
  }
  // FindEntry cannot be null here: the first pass found each of these indexes, and nothing has
  // changed the entries since.
  for (const ChoiceRequest& r : requests) survey::Choose(*FindEntry(result, r.Index), r.Number);
  return true;
}

std::optional<host::PositionsFile> ReadEarlierPositions(const fs::path& out, std::vector<std::string>& notes) {
  std::error_code ec;
  // Standard output, a path that does not exist and anything but a regular file have no earlier
  // positions to keep, so they return without a note. Only a file that is there but cannot be read
  // leaves one.
  if (out == "-" || !fs::is_regular_file(out, ec)) return std::nullopt;
  host::PositionsFile file;
  std::string error;
  if (!host::ReadPositionsFile(out, file, error)) {
    notes.push_back(text::Shown(error) + "; it is written anew, no choices by eye kept from it");
    return std::nullopt;
  }
  return file;
}

void KeepEarlierChoices(const host::PositionsFile& earlier, const std::vector<host::GameFileId>& game,
                        const std::vector<ChoiceRequest>& requests, survey::SurveyResult& result,
                        std::vector<std::string>& notes) {
  const auto choices = std::count_if(earlier.Entries.begin(), earlier.Entries.end(), IsChoice);
  if (choices == 0) return;
  // One differing file drops all the choices, not just those of the entries that use it.
  if (Sorted(earlier.Game) != Sorted(game)) {
    std::string differs;
    for (const host::GameFileId& id : Sorted(game)) {
      const auto old = std::find_if(earlier.Game.begin(), earlier.Game.end(),
                                    [&](const host::GameFileId& o) { return o.Name == id.Name; });
      if (old == earlier.Game.end() || !(*old == id)) differs += (differs.empty() ? "" : ", ") + text::Shown(id.Name);
    }
    // The loop looks only at the files surveyed now. If the earlier list had A and B and this one
    // has an unchanged A, the lists differ but no name was gathered, so general words stand in.
    if (differs.empty()) differs = "the files surveyed";
    notes.push_back(std::to_string(choices) + (choices == 1 ? " choice" : " choices") +
                    " by eye in the earlier positions file dropped: they were made on other game files (" + differs +
                    " differ)");
    return;
  }
  for (const host::PositionRecord& r : earlier.Entries) {
    if (!IsChoice(r)) continue;
    // A request given now replaces the earlier choice for that entry, without a note.
    if (std::any_of(requests.begin(), requests.end(), [&](const ChoiceRequest& q) { return q.Index == r.Index; })) continue;
    survey::EntryResult* e = FindEntry(result, r.Index);
    if (!e) continue;
    if (e->State != survey::Status::Unresolved) {
      notes.push_back("the choice by eye for " + EntryLabel(*e) + " dropped: the survey measures it now");
      continue;
    }
    const std::vector<survey::Field>& chosen = r.Fields;
    std::size_t number = 0;
    // The choice is found again by its values, not its old number, as the number is only a place
    // in the candidates' list: values that were picture 2 and are now picture 3 are chosen as 3.
    // The first match ends the loop, and 0 stands for none.
    for (std::size_t k = 1; k <= e->Candidates.size() && !number; ++k) {
      if (survey::SameValues(survey::CandidateValues(*e, k), chosen)) number = k;
    }
    if (!number) {
      notes.push_back("the choice by eye for " + EntryLabel(*e) + " dropped: its values are no longer a candidate");
      continue;
    }
    survey::Choose(*e, number);
  }
}

// False only where the choices are to blame: the positions do not fit with them but do fit without
// them. `error` may be filled on a true return too, so it counts only on false.
bool CheckChoicesFit(const host::PositionsFile& file, std::string& error) {
  if (std::none_of(file.Entries.begin(), file.Entries.end(), IsChoice)) return true;
  host::PositionOverlay overlay;
  if (host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), file, overlay, error)) return true;
  // Without the choices: where the survey's own values do not fit either, that is not the
  // choices' fault, and the file is written as the survey alone would write it.
  host::PositionsFile unchosen = file;
  // Changes the copy only; `file` keeps its choices for the caller.
  for (host::PositionRecord& r : unchosen.Entries) {
    if (IsChoice(r)) r.State = host::PositionStatus::Unresolved;
  }
  std::string ignored;
  // The second build writes to `ignored`, so that `error` keeps the reason from the build with the
  // choices, the one to show.
  return !host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), unchosen, overlay, ignored);
}

}  // namespace mirotel::cli
