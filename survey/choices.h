// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing by eye: where the survey leaves an entry unresolved with candidates, the user looks
// at their pictures on the report page and picks one, which is then recorded as measured.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "survey/survey.h"

namespace mirotel::survey {

// The method of an entry whose values are a candidate the user picked.
inline constexpr std::string_view kChosenByEye = "chosen by eye";

// The values candidate `number` (1 to Candidates.size()) stands for: the entry's fields, those
// the candidate gives replaced by its values. The report draws this picture; choosing the
// candidate records these values.
std::vector<Field> CandidateValues(const EntryResult& e, std::size_t number);

// The number of the candidate whose values an entry chosen by eye carries; 0 where the entry
// was not chosen by eye.
std::size_t ChosenCandidate(const EntryResult& e);

// Records candidate `number` of an unresolved entry as measured, chosen by eye. The candidates
// stay, so the page and the positions file still show the others.
void Choose(EntryResult& e, std::size_t number);

// Whether two lists give the same values for the same fields, in any order.
bool SameValues(const std::vector<Field>& a, const std::vector<Field>& b);

}  // namespace mirotel::survey
