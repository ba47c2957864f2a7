// mirotel survey: measures the stand-in positions from the game's files into a positions file.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/game_source.h"
#include "host/positions.h"
#include "survey/report.h"
#include "survey/survey.h"

namespace mirotel::cli {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

int SurveyUsage(const std::string& message) {
  std::fprintf(stderr, "mirotel survey: %s\n(see mirotel --help)\n", message.c_str());
  return 2;
}

struct SurveyArguments {
  std::optional<fs::path> Game;
  fs::path Out = "positions.json";
  std::optional<fs::path> Report;
  unsigned Jobs = 0;  // 0: all cores
};

std::optional<SurveyArguments> ParseSurvey(Arguments args, std::string& error) {
  SurveyArguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word != "--game" && word != "-o" && word != "--out" && word != "--report" && word != "--jobs") {
      error = "unexpected argument " + std::string(word);
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = std::string(word) + " needs a value";
      return std::nullopt;
    }
    const std::string_view value = args[++i];
    if (word == "--game") {
      out.Game = PathOf(value);
    } else if (word == "--report") {
      out.Report = PathOf(value);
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
      out.Jobs = n;
    } else {
      out.Out = PathOf(value);
    }
  }
  if (!out.Game) {
    error = "--game DIR is needed";
    return std::nullopt;
  }
  return out;
}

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
  char number[16];
  std::snprintf(number, sizeof number, "%03d ", e.Index);
  std::string label = number;
  for (std::size_t i = 1; i < e.Path.size(); ++i) label += (i > 1 ? "/" : "") + e.Path[i];
  return label;
}

}  // namespace

int RunSurvey(Arguments args) {
  std::string error;
  const std::optional<SurveyArguments> options = ParseSurvey(args, error);
  if (!options) return SurveyUsage(error);
  const std::unique_ptr<host::GameSource> source = host::OpenGameSource(*options->Game, error);
  if (!source) {
    std::fprintf(stderr, "mirotel survey: %s\n", error.c_str());
    return 2;
  }
  survey::SurveyOptions survey_options;
  survey_options.Jobs = options->Jobs;
  const survey::SurveyResult result = survey::Survey(*source, survey_options);
  for (const auto& [name, cause] : result.Missing) std::fprintf(stderr, "missing: %s (%s)\n", name.c_str(), cause.c_str());
  if (result.Files.empty()) {
    std::fprintf(stderr, "mirotel survey: %s holds none of the files to survey\n", source->Describe().c_str());
    return 2;
  }
  if (!host::WritePositionsFile(options->Out, ToPositions(result), error)) {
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
              reinterpret_cast<const char*>(options->Out.u8string().c_str()));
  return unresolved ? 1 : 0;
}

}  // namespace mirotel::cli
