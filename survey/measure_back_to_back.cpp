// SPDX-License-Identifier: GPL-3.0-or-later
// Run-length pictures back to back in one file: each picture's code begins where the one in
// front ends, from the first, whose place the catalogue states.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "survey/data_check.h"
#include "survey/measurers.h"

namespace mirotel::survey {
namespace {

// A picture's code is read from where the one in front ends, and is taken where it makes the
// picture's rows (RunLengthLooksRight): the code itself says where it ends, so no threshold of
// this file accepts or rejects a picture.
//
// Scores of the candidates an unresolved entry offers, best first:
// the stretch from where the code could not be read up to where the next picture's code is
// found: the next picture's code bounds this one's.
constexpr double kScoreUpToNextCode = 0.5;
// the stretch up to where the rows ran out (the file's last picture, or none found behind):
// what the code read before it failed, nothing more.
constexpr double kScoreRowsRanOut = 0.1;

bool GoodRunLength(const RunLengthTrace& t, const TCatalogNode& n, std::string& why) {
  return RunLengthLooksRight(t, n, why);
}

// The first place at or behind `from` where a whole picture's code begins.
std::optional<std::uint64_t> FindRunLengthStart(const std::vector<std::uint8_t>& file, std::uint64_t from,
                                                const TCatalogNode& n, RunLengthTrace& t) {
  for (std::uint64_t p = from; p + 4 <= file.size(); p += 2) {
    const std::uint8_t c = file[p], a = file[p + 1];
    // A picture's code begins with a command that writes: a run of at least one pair, an
    // end of row or a literal.
    const bool writes = (c == 0x00 && a != 0) || c == 0x80 || (c == 0xFF && a >= 0x80);
    if (!writes) continue;
    TraceRunLength(From(file, p), n.Width, n.Height, t);
    std::string why;
    if (GoodRunLength(t, n, why)) return p;
    // Inside a run of one value (0xFF, say) the code from every place reads the same bytes
    // and fails the same way, up to where the bytes it looked at reach the run's end.
    if (const std::uint64_t run = RunEnd(file, p); t.Looked <= run - p) p += (run - p - t.Looked) / 2 * 2;
  }
  return std::nullopt;
}

}  // namespace

void RunLengthChain(Family& f) {
  const std::vector<std::uint8_t>* file = f.Files.empty() ? nullptr : f.Files[0];
  std::uint64_t at = 0;   // where the next picture begins,
  bool at_known = false;  // where known
  bool searched = false;            // found by a search behind a picture that could not be read
  RunLengthTrace t;
  for (SurveyedEntry* e : f.Entries) {
    const TCatalogNode& n = *e->Node;
    if (!file) {
      Unresolved(*e, "run-length chain", MissingFile(f.FileNames[0]));
      continue;
    }
    if (!IsStandIn(*e, kStandInImageOffset)) at = n.ImageOffset, at_known = true, searched = false;
    const std::string method = searched ? "run-length search" : "run-length chain";
    searched = false;
    if (at_known) {
      const std::uint64_t here = at;
      TraceRunLength(From(*file, here), n.Width, n.Height, t);
      std::string why;
      if (GoodRunLength(t, n, why)) {
        // Commands that write nothing behind the last row open the same picture whichever
        // picture holds them. Behind the file's last picture no picture follows by rule: what
        // lies there is the file's own, and the code ends with its last row.
        const bool last_of_file = e == f.Entries.back();
        const std::uint32_t rows_end = t.Stored - 2 * t.Trailing;
        const std::uint32_t stored = last_of_file ? rows_end : t.Stored;
        Set(*e, kStandInImageOffset, here);
        Set(*e, kStandInImageSize, stored);
        std::string trailing;
        if (t.Trailing && last_of_file) {
          trailing = "; the " + std::to_string(t.Trailing) +
                     " two-byte commands writing nothing behind them are the file's, as no picture follows";
        } else if (t.Trailing) {
          trailing = ", and " + std::to_string(t.Trailing) + " two-byte commands writing nothing behind them";
        }
        Measured(*e, method,
                 "from " + Hex(here) + ", " + std::to_string(n.Height) + " end-of-row commands end the code at " +
                     Hex(here + rows_end) + trailing + "; " + why);
        at = here + t.Stored;
        continue;
      }
      // Not a picture from here: find where the next picture's code begins, and offer the
      // stretch up to it.
      Unresolved(*e, method, "the code from " + Hex(here) + " is no picture: " + why);
      at_known = false;
      // The next entry of the chain, if any, says what to look for.
      auto self = std::find(f.Entries.begin(), f.Entries.end(), e);
      if (self + 1 != f.Entries.end()) {
        const TCatalogNode& next = *(*(self + 1))->Node;
        RunLengthTrace probe;
        if (auto p = FindRunLengthStart(*file, here + 2, next, probe)) {
          AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                            {kStandInImageSize, static_cast<std::uint32_t>(*p - here)}},
                       kScoreUpToNextCode, "up to " + Hex(*p) + ", where the next picture's code begins");
          at = *p, at_known = true;
          searched = true;
        }
      } else {
        AddCandidate(*e, {{kStandInImageOffset, static_cast<std::uint32_t>(here)},
                          {kStandInImageSize, static_cast<std::uint32_t>(std::min<std::uint64_t>(t.Stored ? t.Stored : file->size() - here, ~0u))}},
                     kScoreRowsRanOut, "to where the rows ran out");
      }
      TakeBestCandidate(*e);
      continue;
    }
    Unresolved(*e, method, "no picture's code found behind the one in front, which could not be read");
  }
}

}  // namespace mirotel::survey
