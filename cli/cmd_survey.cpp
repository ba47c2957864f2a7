// mirotel survey: measures the stand-in positions from the game's files into a positions file.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "host/game_source.h"
#include "host/positions.h"
#include "text/format.h"
#include "text/text.h"
#include "survey/report.h"
#include "survey/survey.h"

namespace mirotel::cli {
namespace {

namespace fs = std::filesystem;

host::PositionsFile ToPositions(const survey::SurveyResult& result) {
  host::PositionsFile file;
  for (const auto& [name, bytes] : result.Files) file.Game.push_back({name, bytes.size(), host::Sha256Hex(bytes)});
  auto fields = [](const std::vector<survey::Field>& in) {
    std::vector<host::PositionField> out;
    for (const survey::Field& f : in) out.push_back({f.Name, f.Value});
    return out;
  };
  for (const survey::EntryResult& e : result.Entries) {
    host::PositionRecord r;
    r.Index = e.Index;
    r.Path = e.Path;
    r.Status = e.State == survey::Status::Measured ? host::PositionStatus::Measured : host::PositionStatus::Unresolved;
    r.Method = e.Method;
    r.Evidence = e.Evidence;
    r.Fields = fields(e.Fields);
    for (const survey::Candidate& c : e.Candidates) r.Candidates.push_back({fields(c.Fields), c.Score, c.Why});
    file.Entries.push_back(std::move(r));
  }
  return file;
}

std::string PathLabel(const survey::EntryResult& e) {
  std::string label = text::ThreeDigits(e.Index) + " ";
  for (std::size_t i = 1; i < e.Path.size(); ++i) label += (i > 1 ? "/" : "") + e.Path[i];
  return label;
}

}  // namespace

int RunSurvey(Arguments args) {
  std::string error;
  const std::optional<Options> options = Parse(args, {"--game", "-o", "--out", "--report", "--jobs"}, error);
  if (!options) return UsageError("survey", error);
  if (!options->Positional.empty()) return UsageError("survey", "unexpected argument " + options->Positional[0]);
  if (!options->Game) return UsageError("survey", "--game DIR is needed");
  const fs::path out = options->Out.value_or("positions.json");
  const std::unique_ptr<host::GameSource> source = host::OpenGameSource(*options->Game, error);
  if (!source) {
    std::fprintf(stderr, "mirotel survey: %s\n", error.c_str());
    return 2;
  }
  survey::SurveyOptions survey_options;
  survey_options.Jobs = options->Jobs;
  const survey::SurveyResult result = survey::Survey(*source, survey_options);
  if (!result.Refused.empty()) {
    std::fprintf(stderr, "mirotel survey: %s\n", result.Refused.c_str());
    return 2;
  }
  for (const auto& [name, cause] : result.Missing) std::fprintf(stderr, "missing: %s (%s)\n", name.c_str(), cause.c_str());
  if (result.Files.empty()) {
    std::fprintf(stderr, "mirotel survey: %s holds none of the files to survey\n", source->Describe().c_str());
    return 2;
  }
  if (!host::WritePositionsFile(out, ToPositions(result), error)) {
    std::fprintf(stderr, "mirotel survey: %s\n", error.c_str());
    return 2;
  }
  if (options->Report && !survey::WriteReport(result, *options->Report, error)) {
    std::fprintf(stderr, "mirotel survey: %s\n", error.c_str());
    return 2;
  }
  std::size_t unresolved = 0;
  for (const survey::EntryResult& e : result.Entries) {
    if (e.State == survey::Status::Measured) continue;
    ++unresolved;
    std::printf("unresolved: %s: %s\n", PathLabel(e).c_str(), e.Evidence.c_str());
  }
  std::printf("%zu entries with stand-ins: %zu measured, %zu unresolved; positions written to %s\n",
              result.Entries.size(), result.Entries.size() - unresolved, unresolved,
              text::PathText(out).c_str());
  return unresolved ? 1 : 0;
}

}  // namespace mirotel::cli
