// SPDX-License-Identifier: GPL-3.0-or-later
// "オープニング": cell maps stored unpacked, cells packed; which belong together is found by
// how well the composed pictures' neighbouring cells agree, and where a map lies among the
// places it may be slid to along its words by the cells each names and the seams only each
// makes, as first tried on the stated maps.
#pragma once

#include <cstdint>
#include <vector>

#include "survey/families.h"

namespace mirotel::survey {

void SurveyOpening(Family& family);

// Bytes [Begin, End) of a file.
struct Stretch {
  std::uint64_t Begin = 0, End = 0;
  bool Overlaps(const Stretch& o) const { return Begin < o.End && o.Begin < End; }
};

// A stretch of big-endian map words that all name cells below a count: the maps of pictures
// with that many cells lie within such stretches.
struct WordRun {
  std::uint64_t At = 0;              // byte offset of the first word
  std::vector<std::uint32_t> Cells;  // the cell number of each word
};

// The stretches of `file` outside `stated` where a map of `words` words naming cells below
// `cells` may lie, at even and odd offsets. A map names several cells, so of a long stretch of
// words naming one cell (zeros, say) only the words that a map reaching into it from either
// side can take are kept.
std::vector<WordRun> FindWordRuns(const std::vector<std::uint8_t>& file, const std::vector<Stretch>& stated,
                                  std::size_t cells, std::size_t words);

}  // namespace mirotel::survey
