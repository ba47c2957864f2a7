// SPDX-License-Identifier: GPL-3.0-or-later
// What the reader tests share: a scripted host, the call of one reader with its outcome,
// and the walk of a failure table. The readers are called as the plug-in's entry points call
// them, with the host's service table handed in: here the scripted host's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "platform/heap.h"
#include "readers/readers.h"
#include "testkit/scripted_host.h"

namespace mirotel::testkit {

inline const char* Name(Service kind) {
  switch (kind) {
    case Service::ReadFile: return "ReadFile";
    case Service::ConvertPalette: return "ConvertPalette";
    case Service::MakeBitmapHeader: return "MakeBitmapHeader";
  }
  return "?";
}

inline std::string Describe(const std::vector<Service>& kinds) {
  std::string text;
  for (Service kind : kinds) text += std::string(text.empty() ? "" : ", ") + Name(kind);
  return "{" + text + "}";
}

// A reader's result: its status and, on success, a copy of the block it handed over.
struct Outcome {
  Status Result = 0;
  bool CellZero = false;
  bool Unlocked = false;            // the handed-over block was not left locked
  std::vector<std::uint8_t> Block;  // the whole block (success only)
};

// readers::ReadDirect, ReadTiled or ReadPitched.
using Reader = Status (*)(const THostServices*, const TReadRequest*, HGLOBAL*) noexcept;

// The outcome of a call that left `cell` as it is: a successful block is copied out and freed.
inline Outcome Collect(Status result, HGLOBAL cell) {
  Outcome outcome;
  outcome.Result = result;
  outcome.CellZero = cell == nullptr;
  if (cell && outcome.Result == 0) {
    const std::size_t size = GlobalSize(cell);
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(cell));
    if (bytes) outcome.Block.assign(bytes, bytes + size);
    outcome.Unlocked = GlobalUnlock(cell) == 0;  // our lock was the only one
    GlobalFree(cell);
  }
  return outcome;
}

// Calls the reader with `host`'s service table.
inline Outcome CallReader(Reader reader, const ScriptedHost& host, const TCatalogNode& node) {
  const TReadRequest request{&node};
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(std::uintptr_t{0x5A5A});
  const Status result = reader(&host.Services(), &request, &cell);
  return Collect(result, cell);
}

// One row of a reader's failure table.
struct FailureRow {
  const char* Name;
  std::function<void(TCatalogNode&)> Change;  // what differs from the working entry (may be empty)
  unsigned FailAllocation = 0;                 // the n-th block or buffer allocation fails (0: none)
  unsigned FailLock = 0;                       // the n-th GlobalLock fails (0: none)
  std::size_t FailCall = 0;                    // the n-th host call fails (0: none) ...
  Status CallStatus = 0;                       // ... with this status
  Status Expected = 0;
  std::vector<Service> Calls;                  // the host calls made, the failing one included
};

// Runs every row against a fresh copy of `entry`, whose files `serve` puts into the host.
// Checks the status, the calls made, the handle cell at 0 and that nothing stays allocated.
inline void WalkFailures(Reader reader, const TCatalogNode& entry,
                         const std::function<void(ScriptedHost&)>& serve, const std::vector<FailureRow>& rows) {
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ScriptedHost host;
    serve(host);
    TCatalogNode node = entry;
    if (row.Change) row.Change(node);
    const platform::LiveCounts before = platform::Live();
    platform::FailAllocationAt(row.FailAllocation);
    platform::FailLockAt(row.FailLock);
    if (row.FailCall) host.FailCall(row.FailCall, row.CallStatus);
    const Outcome outcome = CallReader(reader, host, node);
    platform::FailAllocationAt(0);
    platform::FailLockAt(0);
    EXPECT_EQ(outcome.Result, row.Expected);
    if (row.Expected != 0) {
      EXPECT_TRUE(outcome.CellZero);
    }
    EXPECT_EQ(host.Kinds(), row.Calls) << Describe(host.Kinds()) << " instead of " << Describe(row.Calls);
    EXPECT_EQ(platform::Live().Blocks, before.Blocks);
    EXPECT_EQ(platform::Live().Buffers, before.Buffers);
  }
}

// A file of `size` bytes holding `pieces` at their offsets (filler elsewhere).
inline std::vector<std::uint8_t> FileWith(std::size_t size,
                                          const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& pieces,
                                          std::uint8_t filler = 0xEE) {
  std::vector<std::uint8_t> file(size, filler);
  for (const auto& [at, bytes] : pieces) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), filler);
    std::memcpy(file.data() + at, bytes.data(), bytes.size());
  }
  return file;
}

}  // namespace mirotel::testkit

namespace mirotel::testkit {

// `count` distinct 15-bit colour words, stored in the given byte order.
inline std::vector<std::uint8_t> PaletteWords(std::size_t count, bool little_endian, unsigned seed = 1) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const auto word = static_cast<std::uint16_t>((i * 0x0421u + seed * 0x1234u) & 0xFFFF);
    const auto high = static_cast<std::uint8_t>(word >> 8), low = static_cast<std::uint8_t>(word);
    bytes.push_back(little_endian ? low : high);
    bytes.push_back(little_endian ? high : low);
  }
  return bytes;
}

inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
  if (from >= bytes.size()) return {};
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count))};
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A picture of `width` x `height` bytes in runs of 16 equal pixels, different on every row.
inline std::vector<std::uint8_t> Picture(std::size_t width, std::size_t height, unsigned seed = 0) {
  std::vector<std::uint8_t> pixels(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      pixels[y * width + x] = static_cast<std::uint8_t>(x / 16 * 7 + y * 3 + seed + 1);
  return pixels;
}

}  // namespace mirotel::testkit

#include "readers/colour.h"

namespace mirotel::testkit {

// The colour-table entries (blue, green, red, 0) for stored colour words.
inline std::vector<std::uint8_t> ColourTable(const std::vector<std::uint8_t>& words, bool little_endian) {
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    const readers::Pixel24 c = readers::ExpandColour(readers::ReadColourWord(&words[i], little_endian));
    table.insert(table.end(), {c.Blue, c.Green, c.Red, 0});
  }
  return table;
}

}  // namespace mirotel::testkit
