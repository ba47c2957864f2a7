// SPDX-License-Identifier: GPL-3.0-or-later
// The measurers of the placement rules whose pictures lie in streams and codes back to back,
// each in a file of its own (measure_*.cpp), and what they share. The table that picks one by
// an entry's rule is Families (families.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "survey/checks.h"
#include "survey/families.h"
#include "survey/trace.h"

namespace mirotel::survey {

// Codes back to back: run-length pictures, each where the one in front ends.
void RunLengthChain(Family& f);
// A picture's stream at a stated place, its palette behind it where the rounding puts it.
void LoadScreen(Family& f);
// Streams chained by the rounding, each picture behind a skip within the stated range.
void ChainedPictures(Family& f);
// Streams anywhere in a file, in catalogue order, each its palette and then its pixels.
void DataStreams(Family& f);

// ---- What the measurers share -------------------------------------------------------------

std::string MissingFile(const std::string& name);

// The end of the run of bytes of one value that begins at `at` (the file's end at most).
std::uint64_t RunEnd(const std::vector<std::uint8_t>& file, std::uint64_t at);

// Where a stream's data ends and what is stored of it: the item that brings the decoded
// bytes to `decoded`, and the padding behind it.
struct StreamEnd {
  std::uint32_t DataEnd = 0;   // stored bytes up to the item that completes the data
  std::uint32_t Decoded = 0;   // decoded bytes then
  std::uint32_t Stored = 0;    // the stream's stored length: DataEnd, or the end of its padding
  std::uint32_t Padding = 0;   // stored bytes of padding
  bool Certain = true;         // false: more bytes of the padding's value follow it
  std::string Text() const {
    std::string t = Hex(Decoded) + " decoded bytes take " + Hex(DataEnd) + " stored bytes";
    if (Padding) t += ", then " + Hex(Padding) + " bytes of padding literals of one value";
    if (!Certain) t += " (more bytes of that value follow, so where the padding ends is not known)";
    return t;
  }
};

// The stream's end at `item`, with the padding behind it.
std::optional<StreamEnd> EndAt(const LzssTrace& trace, std::size_t item, bool gap_follows);
// The stream's end at the item that brings the decoded bytes to `decoded`.
std::optional<StreamEnd> EndOfData(const LzssTrace& trace, std::size_t decoded, bool gap_follows);

}  // namespace mirotel::survey
