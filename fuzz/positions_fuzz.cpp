// SPDX-License-Identifier: GPL-3.0-or-later
// Reads fuzzed bytes as a positions file and, where they read, lays them over the catalogue.
// Stops when a file is refused without a line and column, when a file that reads does not
// read back the same from its own text, or on anything the sanitizers catch.
//
// Record paths are made the catalogue's own before the overlay is built, so that the fuzzer
// reaches the checks behind the path check (the captions of this build are not the host's
// Shift-JIS, so paths of real files would never match).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/catalogue.h"
#include "catalog/walk.h"
#include "host/entry_ref.h"
#include "host/positions.h"

namespace {

using namespace mirotel;

[[noreturn]] void Stop(const char* why, const std::string& detail) {
  std::fprintf(stderr, "positions_fuzz: %s\n%s\n", why, detail.c_str());
  std::abort();
}

bool SaysWhere(const std::string& error) {
  if (error == "out of memory") return true;
  const std::size_t comma = error.find(", column ");
  return error.rfind("line ", 0) == 0 && comma != std::string::npos && error.find(": ", comma) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::PositionsFile file;
  std::string error;
  if (!host::ParsePositions(text, file, error)) {
    if (!SaysWhere(error)) Stop("an error without its line and column", error);
    if (!file.Entries.empty() || !file.Game.empty()) Stop("a refused file left records behind", error);
    return 0;
  }

  // What reads is written back to a text that reads as the same records, and that text is
  // its own fixed point.
  const std::string written = host::FormatPositions(file);
  host::PositionsFile again;
  if (!host::ParsePositions(written, again, error)) Stop("the written text does not read", error + "\n" + written);
  if (host::FormatPositions(again) != written) Stop("the written text reads as other records", written);

  static const CatalogueWalk walk = WalkCatalogue(kRootList);
  for (host::PositionRecord& record : file.Entries) {
    if (const WalkNode* node = walk.Entry(record.Index)) record.Path = host::CaptionPath(*node);
  }
  host::PositionOverlay overlay;
  if (!host::PositionOverlay::Build(kRootList, host::MeasurableEntries(), file, overlay, error)) {
    if (error.empty()) Stop("an overlay refused without a word", "");
    return 0;
  }
  if (WalkCatalogue(overlay.Root()).EntryCount() != walk.EntryCount()) Stop("the overlay lost entries", "");
  return 0;
}
