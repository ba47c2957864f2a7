// "オープニング": cell maps stored unpacked, cells packed; which belong together is found by
// how well the composed pictures' neighbouring cells agree.
#pragma once

#include "survey/families.h"

namespace mirotel::survey {

void SurveyOpening(Family& family);

}  // namespace mirotel::survey
