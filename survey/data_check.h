// SPDX-License-Identifier: GPL-3.0-or-later
// Whether an entry's stored data looks like what its node says: the palette is a palette,
// the run-length rows close, the unpacked rows or composed cells agree as a picture's do.
// The checks that the survey confirms its measurements with, applied to any entry.
#pragma once

#include <string>

#include "abi/catalog_records.h"
#include "survey/survey.h"
#include "survey/trace.h"

namespace mirotel::survey {

struct DataCheck {
  bool Checked = false;  // false: no check for this entry (direct-colour strips, pictures too small to judge)
  bool Looks = false;    // the data looks like the node says
  std::string Why;       // what was seen
};

DataCheck CheckEntryData(const TCatalogNode& node, GameFiles& files);

// A run-length code traced for a Width x Height picture: all rows closed, none run past the
// width, few commands that write nothing, and rows that agree as a picture's do.
bool RunLengthLooksRight(const RunLengthTrace& trace, const TCatalogNode& node, std::string& why);

}  // namespace mirotel::survey
