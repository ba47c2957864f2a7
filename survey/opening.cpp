#include "survey/opening.h"

namespace mirotel::survey {

void SurveyOpening(Family& family) {
  for (SurveyedEntry* e : family.Entries) {
    if (!e->Result) continue;
    e->Result->State = Status::Unresolved;
    e->Result->Method = "cell match";
    e->Result->Evidence = "not measured";
  }
}

}  // namespace mirotel::survey
