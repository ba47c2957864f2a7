// SPDX-License-Identifier: GPL-3.0-or-later
// Opening one picture entry: through the module's reader where the entry says so, by the
// host's own decoders otherwise.
#pragma once

#include <string>
#include <vector>

#include "abi/plugin_records.h"
#include "output/bitmap.h"

namespace mirotel::host {

struct OpenResult {
  Status Code = kStatusOk;
  Picture Image;        // the bitmap when Code is 0
  std::string Message;  // why it failed (file, offset, size, cause), or empty
  bool ok() const { return Code == kStatusOk; }
};

// Decodes an entry whose PluginDecoded bit is clear: unpacked 8-bit pictures (ReaderSlot 0),
// tiled pictures with their map and cells stored unpacked (ReaderSlot 1) and direct-colour
// strip pictures (ReaderSlot 2 with a strip list). The session must be set.
OpenResult DecodeOnHost(const TCatalogNode& node) noexcept;

// Opens any entry: Readers[ReaderSlot] of the descriptor for PluginDecoded entries (the block
// it hands over is copied and freed), DecodeOnHost for the others. Safe to call from several
// threads at once.
OpenResult OpenEntry(const TPluginDescriptor& descriptor, const TCatalogNode& node) noexcept;

// One stretch of a game file that opening an entry reads.
struct StoredRange {
  const char* File;
  std::uint64_t Offset;
  std::uint64_t Size;
  const char* What;  // "palette", "pixels", "cells", "map"
};
// The ranges that opening `node` reads, by its kind; empty for folders.
std::vector<StoredRange> StoredRanges(const TCatalogNode& node);

}  // namespace mirotel::host
