// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/survey.h"

#include <algorithm>
#include <exception>
#include <set>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "platform/thread_pool.h"
#include "text/text.h"
#include "survey/families.h"

namespace mirotel::survey {

std::uint32_t EntryResult::Value(StandInField field) const {
  for (const Field& f : Fields) {
    if (f.Name == field) return f.Value;
  }
  return NodeValue(*Node, field);
}

namespace {

std::string TooLong(std::uint64_t size) {
  return "file is " + std::to_string(size) + " bytes long, more than the " + std::to_string(kFileLimit) +
         " bytes a game file of the survey may hold";
}

}  // namespace

const std::vector<std::uint8_t>* GameFiles::Get(const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return &it->second;
  if (failures_.count(name)) return nullptr;
  std::string cause;
  const std::optional<std::uint64_t> size = source_.FileSize(name, cause);
  if (size && *size > kFileLimit) cause = TooLong(*size);
  if (!size || *size > kFileLimit) {
    failures_[name] = cause;
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
  if (!source_.Read(name, 0, bytes, cause)) {
    failures_[name] = cause;
    return nullptr;
  }
  return &files_.emplace(name, std::move(bytes)).first->second;
}

std::size_t SurveyResult::MeasuredCount() const {
  return static_cast<std::size_t>(
      std::count_if(Entries.begin(), Entries.end(), [](const EntryResult& e) { return e.State == Status::Measured; }));
}

namespace {

// A caption of the catalogue as UTF-8. The catalogue holds its captions in Shift-JIS, as the
// viewer shows them; built by a compiler with no other execution character set than UTF-8
// (clang, for the fuzz targets), it holds them in UTF-8 already.
std::string CaptionText(const char* caption) {
#ifdef MIROTEL_CAPTIONS_UTF8
  return caption;
#else
  return text::ShiftJisToUtf8(caption);
#endif
}

// The game's files that `families` read: each within kFileLimit and all within kGameBudget, or
// the one line that says which is not. Files that cannot be read are left to GameFiles::Get.
std::string OverBudget(const host::GameSource& source, const std::vector<Family>& families) {
  std::set<std::string> names;
  for (const Family& f : families) names.insert(f.FileNames.begin(), f.FileNames.end());
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    std::string cause;
    const std::optional<std::uint64_t> size = source.FileSize(name, cause);
    if (!size) continue;
    if (*size > kFileLimit) return name + ": " + TooLong(*size);
    total += *size;  // each at most kFileLimit, so no overflow
  }
  if (total > kGameBudget) {
    return "the game's files to survey take " + std::to_string(total) + " bytes, more than the " +
           std::to_string(kGameBudget) + " a disc holds";
  }
  return {};
}

}  // namespace

std::vector<SurveyedEntry> CatalogueEntries() {
  std::vector<SurveyedEntry> all;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) return;
    SurveyedEntry e;
    e.Node = step.Node;
    e.Index = step.Index;
    for (const TCatalogNode* folder : step.Folders) e.Path.push_back(CaptionText(folder->Caption));
    e.Path.push_back(CaptionText(step.Node->Caption));
    all.push_back(std::move(e));
  });
  for (const StandIn& s : StandIns()) {
    for (SurveyedEntry& e : all) {
      if (e.Index != s.Index) continue;
      e.Result = std::make_unique<EntryResult>();
      e.Result->Index = e.Index;
      e.Result->Node = e.Node;
      e.Result->Path = e.Path;
      for (std::size_t k = 0; k < kStandInFieldCount; ++k) {  // in record order
        const auto field = static_cast<StandInField>(std::uint32_t{1} << k);
        if (s.Mask & field) e.Result->Fields.push_back({field, NodeValue(*e.Node, field)});
      }
      e.Result->Method = "none";
      e.Result->Evidence = "not surveyed";
    }
  }
  return all;
}

namespace {

SurveyResult SurveyWithin(const host::GameSource& source, const SurveyOptions& options) {
  SurveyResult result;
  std::vector<SurveyedEntry> all = CatalogueEntries();

  // The files that the surveyed folders read, read before the work is shared out.
  GameFiles files(source);
  std::vector<Family> families = Families(all);
  result.Refused = OverBudget(source, families);
  if (!result.Refused.empty()) return result;
  for (Family& f : families) {
    for (const std::string& name : f.FileNames) f.Files.push_back(files.Get(name));
  }
  // A family that throws (memory running out, say) stops the others; its exception is thrown
  // again here once all threads are done.
  const platform::JobsOutcome outcome = platform::RunJobs(
      families.size(), options.Jobs, [&](std::size_t i) { families[i].Run(families[i]); }, platform::OnThrow::StopAll);
  if (outcome.First) std::rethrow_exception(outcome.First);

  for (SurveyedEntry& e : all) {
    if (e.Result) result.Entries.push_back(std::move(*e.Result));
  }
  result.Missing = files.Failures();
  result.Files = files.Take();
  return result;
}

}  // namespace

SurveyResult Survey(const host::GameSource& source, const SurveyOptions& options) {
  try {
    return SurveyWithin(source, options);
  } catch (const std::bad_alloc&) {
    // Memory ran out: the files and the work of a game within the budget did not fit.
    SurveyResult refused;
    refused.Refused = "not enough memory to survey the game's files";
    return refused;
  }
}

}  // namespace mirotel::survey
