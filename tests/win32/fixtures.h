// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures opened through a module's readers from an in-memory host: the game files, the
// catalogue nodes that point into them, the host services that serve them, and the block each
// reader should hand back. The same source is compiled for the Windows probe and the native
// one, and everything is built deterministically, so both builds of the module get the same
// input and the blocks they return can be compared byte for byte.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/plugin_records.h"

namespace probe {

using Bytes = std::vector<std::uint8_t>;

// One reader call to make and what the host should see of it.
struct Case {
  std::string name;            // file stem of the written block and call log
  const mirotel::TCatalogNode* node = nullptr;
  mirotel::Status status = 0;  // expected status
  Bytes block;                 // expected block when status is 0
  std::vector<std::string> calls;  // expected host calls, in order (see MemoryHost::Calls)
};

// The in-memory host: game files by name, and two service tables (0 and 1) that serve them.
// Each table counts its own calls, so a test can tell which table a reader used.
class MemoryHost {
 public:
  MemoryHost();
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  void AddFile(const std::string& name, Bytes bytes) { files_[name] = std::move(bytes); }
  const mirotel::THostServices* Table(int index) const;
  int CallsOn(int table) const { return counts_[table]; }
  int UnexpectedCalls() const { return unexpected_; }

  // The calls since the last Reset, one line each; `block` is the start of the block the
  // reader returned (or null), so that addresses inside it are shown as offsets:
  //   read NAME@0xOFFSET+0xSIZE
  //   palette node|buffer count=N intel=B dest=+OFFSET words=HASH
  //   header block=+OFFSET
  std::vector<std::string> Calls(const std::uint8_t* block) const;
  void Reset();

  // Host-side conversions, also used to compute the expected blocks.
  static void WriteHeader(std::uint8_t* block, const mirotel::TCatalogNode& node);
  static void ConvertWords(std::uint8_t* dest, const std::uint8_t* words, std::uint32_t count, bool intel);

  // For the service functions.
  static MemoryHost* current;
  struct Call {
    int kind = 0;  // 0 read, 1 palette, 2 header
    std::string file;
    std::uint32_t offset = 0, size = 0, count = 0;
    bool intel = false, from_node = false, valid = true;
    const void* dest = nullptr;
    std::uint32_t words = 0;
  };
  std::map<std::string, Bytes> files_;
  std::vector<Call> calls_;
  int counts_[2] = {0, 0};
  int unexpected_ = 0;
};

// The fixtures: nodes, their files (added to `host`) and the expected results. Owns the nodes
// and parameter records, which must stay where they are while the cases are used.
class Fixtures {
 public:
  explicit Fixtures(MemoryHost& host);
  const std::vector<Case>& Pictures() const { return pictures_; }  // every reader, status 0
  const std::vector<Case>& Failures() const { return failures_; }  // failing calls
  // A node that reads correctly with reader 0, for the service-table checks.
  const Case& Simple() const { return pictures_.front(); }

 private:
  std::deque<mirotel::TCatalogNode> nodes_;
  std::deque<mirotel::TDirectParams> direct_;
  std::deque<mirotel::TTiledParams> tiled_;
  std::vector<Case> pictures_;
  std::vector<Case> failures_;
};

// A packed stream (the codec's packer, which is deterministic) and, for each of its items, the
// stream length up to and including it and the decoded length it reaches.
struct Packed {
  Bytes stream;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;  // (stream bytes, decoded bytes)
  // The shortest stream prefix, ending on an item, that decodes at least `decoded` bytes.
  std::uint32_t PrefixFor(std::uint32_t decoded) const;
};
Packed PackLzss(const Bytes& data);

}  // namespace probe
