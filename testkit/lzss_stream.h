// SPDX-License-Identifier: GPL-3.0-or-later
// Test streams in the game's LZSS code, made without the plug-in's decoder or packer:
// literals, and runs of one repeated byte as references to the window position just written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::testkit {

class LzssWriter {
 public:
  void Literal(std::uint8_t byte) {
    Item(true);
    out_.push_back(byte);
    Advance(1);
  }
  // A reference to absolute window position `position`, `length` 3 to 18 bytes.
  void Reference(unsigned position, unsigned length) {
    Item(false);
    out_.push_back(static_cast<std::uint8_t>(position & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(((position >> 8) & 0xF) << 4 | ((length - 3) & 0xF)));
    Advance(length);
  }
  // Every byte of data; where `runs`, repeats of the previous byte become references.
  void Bytes(std::span<const std::uint8_t> data, bool runs = true) {
    std::size_t i = 0;
    while (i < data.size()) {
      std::size_t run = 0;
      if (runs && (i > 0 || produced_ > 0) && last_ == data[i])
        while (i + run < data.size() && data[i + run] == last_ && run < 18) ++run;
      if (run >= 3) {
        Reference((position_ + 0xFFF) & 0xFFF, static_cast<unsigned>(run));
        i += run;
      } else {
        Literal(data[i]);
        last_ = data[i];
        ++i;
      }
    }
  }
  std::size_t size() const { return out_.size(); }
  std::uint64_t produced() const { return produced_; }
  const std::vector<std::uint8_t>& stream() const { return out_; }

 private:
  void Item(bool literal) {
    if (items_ % 8 == 0) {
      flag_at_ = out_.size();
      out_.push_back(0);
    }
    if (literal) out_[flag_at_] |= static_cast<std::uint8_t>(1u << (items_ % 8));
    ++items_;
  }
  void Advance(unsigned n) {
    position_ = (position_ + n) & 0xFFF;
    produced_ += n;
  }

  std::vector<std::uint8_t> out_;
  std::size_t flag_at_ = 0;
  std::size_t items_ = 0;
  unsigned position_ = 0xFEE;
  std::uint64_t produced_ = 0;
  std::uint8_t last_ = 0;
};

inline std::vector<std::uint8_t> PackRuns(std::span<const std::uint8_t> data) {
  LzssWriter writer;
  writer.Bytes(data);
  return writer.stream();
}

inline std::vector<std::uint8_t> PackLiterals(std::span<const std::uint8_t> data) {
  LzssWriter writer;
  writer.Bytes(data, false);
  return writer.stream();
}

}  // namespace mirotel::testkit
