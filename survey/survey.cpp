#include "survey/survey.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "text/text.h"
#include "survey/families.h"

namespace mirotel::survey {

std::uint32_t EntryResult::Value(std::string_view field) const {
  for (const Field& f : Fields) {
    if (f.Name == field) return f.Value;
  }
  return NodeValue(*Node, field);
}

const std::vector<std::uint8_t>* GameFiles::Get(const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return &it->second;
  if (failures_.count(name)) return nullptr;
  std::string cause;
  const std::optional<std::uint64_t> size = source_.FileSize(name, cause);
  constexpr std::uint64_t kLargest = 256u << 20;  // no file of the game is near this
  if (size && *size > kLargest) cause = "file is " + std::to_string(*size) + " bytes long, too long for a game file";
  if (!size || *size > kLargest) {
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

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Runs each job on one of `jobs` threads.
void RunJobs(std::vector<std::function<void()>>& work, unsigned jobs) {
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(work.size())));
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next++) < work.size();) work[i]();
  };
  if (jobs == 1) return worker();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
}

}  // namespace

SurveyResult Survey(const host::GameSource& source, const SurveyOptions& options) {
  SurveyResult result;
  // Every entry in walk order, with its caption path; the stand-in ones become results.
  std::vector<SurveyedEntry> all;
  VisitCatalogue(kRootList, [&](const WalkStep& step) {
    if (step.Node->IsFolder()) return;
    SurveyedEntry e;
    e.Node = step.Node;
    e.Index = step.Index;
    for (const TCatalogNode* folder : step.Folders) e.Path.push_back(text::ShiftJisToUtf8(folder->Caption));
    e.Path.push_back(text::ShiftJisToUtf8(step.Node->Caption));
    all.push_back(std::move(e));
  });
  for (const StandIn& s : StandIns()) {
    for (SurveyedEntry& e : all) {
      if (e.Index != s.Index) continue;
      e.Result = std::make_unique<EntryResult>();
      e.Result->Index = e.Index;
      e.Result->Node = e.Node;
      e.Result->Path = e.Path;
      for (std::string& name : SplitWords(s.Fields)) {
        const std::uint32_t v = NodeValue(*e.Node, name);
        e.Result->Fields.push_back({std::move(name), v});
      }
      e.Result->Method = "none";
      e.Result->Evidence = "not surveyed";
    }
  }

  // The files that the surveyed folders read, read before the work is shared out.
  GameFiles files(source);
  std::vector<Family> families = Families(all);
  for (Family& f : families) {
    for (const std::string& name : f.FileNames) f.Files.push_back(files.Get(name));
  }
  std::vector<std::function<void()>> work;
  for (Family& f : families) work.push_back([&f] { f.Run(f); });
  RunJobs(work, options.Jobs ? options.Jobs : std::max(1u, std::thread::hardware_concurrency()));

  for (SurveyedEntry& e : all) {
    if (e.Result) result.Entries.push_back(std::move(*e.Result));
  }
  result.Files = files.Read();
  result.Missing = files.Failures();
  return result;
}

}  // namespace mirotel::survey
