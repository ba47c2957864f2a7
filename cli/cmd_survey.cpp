// SPDX-License-Identifier: GPL-3.0-or-later
// mirotel survey: measures the stand-in positions from the game's files into a positions file.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/survey_choices.h"
#include "source/game_source.h"
#include "host/open_entry.h"
#include "output/out_folder.h"
#include "output/output_target.h"
#include "host/positions.h"
#include "output/temporary_files.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"
#include "survey/choices.h"
#include "survey/report.h"
#include "survey/survey.h"

namespace mirotel::cli {
namespace {

namespace fs = std::filesystem;

std::vector<host::GameFileId> GameIds(const survey::SurveyResult& result) {
  std::vector<host::GameFileId> game;
  for (const auto& [name, bytes] : result.Files) game.push_back({name, bytes.size(), host::Sha256Hex(bytes)});
  return game;
}

host::PositionsFile ToPositions(const survey::SurveyResult& result, std::vector<host::GameFileId> game) {
  host::PositionsFile file;
  file.Game = std::move(game);
  for (const survey::EntryResult& e : result.Entries) file.Entries.push_back(static_cast<const host::PositionRecord&>(e));
  return file;
}

std::string PathLabel(const survey::EntryResult& e) {
  std::string label = text::ThreeDigits(e.Index) + " ";
  for (std::size_t i = 1; i < e.Path.size(); ++i) label += (i > 1 ? "/" : "") + text::Shown(e.Path[i]);
  return label;
}

// Prints the error of a stage of the command and gives its status.
int Failed(const std::string& message) {
  std::fprintf(stderr, "mirotel survey: %s\n", message.c_str());
  return 2;
}

// The game named by --game, told of its damage; null (with the error told) where it cannot be
// opened or holds none of the files the catalogue reads: that is said in one line, before any
// work.
std::unique_ptr<host::GameSource> OpenGame(const fs::path& game) {
  std::string error;
  std::unique_ptr<host::GameSource> source = host::OpenGameSource(game, error);
  if (!source) {
    Failed(error);
    return nullptr;
  }
  if (const std::string damage = source->Damage(); !damage.empty()) {
    std::fprintf(stderr, "mirotel survey: warning: %s\n", damage.c_str());
  }
  std::vector<std::string> names;
  for (const WalkNode& node : WalkCatalogue(kRootList).Nodes) {
    if (node.IsFolder()) continue;
    for (const host::StoredRange& range : host::StoredRanges(*node.Node)) names.emplace_back(range.File);
  }
  if (const auto missing = host::MissingGameFiles(game, *source, names)) {
    Failed(*missing);
    return nullptr;
  }
  return source;
}

// The report's folder made and looked into before the survey: 0, or the status of the error told.
int CheckReportFolder(const fs::path& report, bool force) {
  host::OutputError out_error;
  const std::optional<host::OutputFolder> folder = host::OutputFolder::Open(report, true, out_error);
  if (!folder) return Failed(out_error.Message);
  folder->RemoveStaleTemporaries();
  const std::vector<std::string> other =
      folder->OtherFiles([&](const std::string& name) { return survey::IsReportFile(*folder, name); });
  if (!force && !other.empty()) return Failed(folder->OtherFilesLine(other));
  return 0;
}

// The survey of `source`, with the choices by eye of this run applied: 0, or the status of the
// error told.
int SurveyAndChoose(const host::GameSource& source, unsigned jobs, const std::vector<ChoiceRequest>& choices,
                    survey::SurveyResult& result) {
  survey::SurveyOptions survey_options;
  survey_options.Jobs = jobs;
  result = survey::Survey(source, survey_options);
  if (!result.Refused.empty()) return Failed(result.Refused);
  for (const auto& [name, cause] : result.Missing) {
    std::fprintf(stderr, "missing: %s (%s)\n", text::Shown(name).c_str(), cause.c_str());
  }
  if (result.Files.empty()) return Failed(text::Shown(source.Describe()) + " holds none of the files to survey");
  std::string error;
  if (!ApplyChoices(choices, result, error)) return Failed(error);
  return 0;
}

// What is said of the positions once written: each unresolved entry and the count. The status:
// 1 where any entry is unresolved.
int TellOutcome(const survey::SurveyResult& result, std::FILE* said, const std::string& written_to) {
  std::size_t unresolved = 0, chosen = 0;
  for (const survey::EntryResult& e : result.Entries) {
    chosen += survey::ChosenCandidate(e) != 0;
    if (e.State == survey::Status::Measured) continue;
    ++unresolved;
    std::fprintf(said, "unresolved: %s: %s\n", PathLabel(e).c_str(), e.Evidence.c_str());
  }
  const std::string by_eye = chosen ? " (" + std::to_string(chosen) + " chosen by eye)" : "";
  std::fprintf(said, "%zu entries with stand-ins: %zu measured%s, %zu unresolved; positions written to %s\n",
               result.Entries.size(), result.Entries.size() - unresolved, by_eye.c_str(), unresolved,
               written_to.c_str());
  return unresolved ? 1 : 0;
}

}  // namespace

// Stages: the options and choices, the game, both outputs checked, the survey, the choices
// kept, the outputs written, the outcome told.
int RunSurvey(Arguments args) {
  std::string error;
  const std::optional<Options> options =
      Parse(args, {"--game", "-o", "--out", "--report", "--jobs", "--force", "--choose"}, error);
  if (!options) return UsageError("survey", error);
  if (!options->Positional.empty()) return UsageError("survey", "unexpected argument " + text::Shown(options->Positional[0]));
  if (!options->Game) return UsageError("survey", "--game DIR is needed");
  if (options->Force && !options->Report) return UsageError("survey", "--force goes with --report DIR");
  const fs::path out = options->Out.value_or("positions.json");
  const std::string out_name = text::PathText(out);
  const bool to_standard_output = out_name == "-";
  std::vector<ChoiceRequest> choices;
  if (!ReadChoices(options->Choose, choices, error)) return Failed(error);
  // Choices by eye in the file about to be replaced, read before it is opened for writing.
  std::vector<std::string> notes;
  const std::optional<host::PositionsFile> earlier = ReadEarlierPositions(out, notes);
  const std::unique_ptr<host::GameSource> source = OpenGame(*options->Game);
  if (!source) return 2;
  // Both outputs are checked before the survey: the positions file is opened (a temporary beside
  // it, put in place at the end), and the report's folder made and looked into.
  host::CleanUpOnSignals();
  host::OutputError out_error;
  const std::unique_ptr<host::OutputTarget> target = host::OutputTarget::Open(out_name, false, out_error);
  if (!target) return Failed(out_error.Message);
  if (options->Report) {
    if (const int status = CheckReportFolder(*options->Report, options->Force)) return status;
  }
  survey::SurveyResult result;
  if (const int status = SurveyAndChoose(*source, options->Jobs, choices, result)) return status;
  std::vector<host::GameFileId> game = GameIds(result);
  if (earlier) KeepEarlierChoices(*earlier, game, choices, result, notes);
  const host::PositionsFile positions = ToPositions(result, std::move(game));
  if (!CheckChoicesFit(positions, error)) return Failed("the chosen candidates do not fit the catalogue: " + error);
  for (const std::string& note : notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  const std::string text = host::FormatPositions(positions);
  if (!target->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), out_error) ||
      !target->Finish(out_error)) {
    return Failed(out_error.Message);
  }
  if (options->Report && !survey::WriteReport(result, *options->Report, error)) return Failed(error);
  // With the positions on standard output, what is said of them goes to standard error.
  return TellOutcome(result, to_standard_output ? stderr : stdout, target->Shown());
}

}  // namespace mirotel::cli
