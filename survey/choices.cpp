// SPDX-License-Identifier: GPL-3.0-or-later
#include "survey/choices.h"

#include <algorithm>
#include <string>


namespace mirotel::survey {

// Overlays a candidate's values on an entry's fields, and uses that one overlay both to record a
// choice and to recognise it later. Choose writes the overlaid fields into the entry;
// ChosenCandidate rebuilds the overlay of each candidate in turn and compares it with the fields
// by SameValues. A number of 0 or past the last candidate gives the fields unchanged here and
// makes Choose do nothing.
std::vector<Field> CandidateValues(const EntryResult& e, std::size_t number) {
  std::vector<Field> values = e.Fields;
  if (number == 0 || number > e.Candidates.size()) return values;
  for (const Field& given : e.Candidates[number - 1].Fields) {
    const auto at = std::find_if(values.begin(), values.end(), [&](const Field& f) { return f.Name == given.Name; });
    // A value for a field the entry does not list is dropped, so the list keeps its length and
    // order.
    if (at != values.end()) at->Value = given.Value;
  }
  return values;
}

bool SameValues(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const Field& f) {
    return std::any_of(b.begin(), b.end(), [&](const Field& g) { return g.Name == f.Name && g.Value == f.Value; });
  });
}

std::size_t ChosenCandidate(const EntryResult& e) {
  if (e.State != Status::Measured || e.Method != kChosenByEye) return 0;
  for (std::size_t k = 1; k <= e.Candidates.size(); ++k) {
    // Where two candidates give the same values, the lower number is returned.
    if (SameValues(CandidateValues(e, k), e.Fields)) return k;
  }
  return 0;
}

void Choose(EntryResult& e, std::size_t number) {
  if (number == 0 || number > e.Candidates.size()) return;
  e.Fields = CandidateValues(e, number);
  const std::string& why = e.Candidates[number - 1].Why;
  // Built before Method is overwritten below, since the text quotes the survey's own method and
  // evidence.
  e.Evidence = "candidate " + std::to_string(number) + " of " + std::to_string(e.Candidates.size()) +
               (why.empty() ? "" : " (" + why + ")") + "; the survey left it unresolved (" + e.Method + ": " +
               e.Evidence + ")";
  e.Method = std::string(kChosenByEye);
  e.State = Status::Measured;
}

}  // namespace mirotel::survey
