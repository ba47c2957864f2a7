// SPDX-License-Identifier: GPL-3.0-or-later
// The word run-length code decoded a piece at a time: the same output as RunLengthExpand,
// row by row, with the state of the current row kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirotel::codec {

class RunLengthStreamDecoder {
 public:
  explicit RunLengthStreamDecoder(std::uint16_t width) noexcept : width_(width) {}

  // The room in `out` that Decode needs for one command.
  std::size_t Room() const noexcept { return std::size_t{width_} + 512; }

  struct Step {
    std::size_t Used = 0;     // bytes of input taken
    std::size_t Written = 0;  // bytes given out from out's first byte
  };
  // Decodes the whole commands at the front of `in` while `out` has Room() bytes left. A
  // command that `in` holds only in part is left there: present it again with the bytes
  // that follow. Bytes of the current row before `width` are given out as they are decoded;
  // bytes a literal carries past it are held until the row ends (they are cut back) or the
  // stream does.
  Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  // At the end of the stream: the bytes held past the end of the last row, which a stream
  // that ends without closing its row leaves as written. Cut commands write nothing.
  std::span<const std::uint8_t> Rest() const noexcept { return beyond_; }

 private:
  // Appends bytes to the current row.
  void Put(const std::uint8_t* bytes, std::size_t count, std::span<std::uint8_t> out, std::size_t& written);

  std::uint16_t width_;
  std::uint64_t row_ = 0;             // bytes written since the current row began
  std::vector<std::uint8_t> beyond_;  // those of them past `width`
};

}  // namespace mirotel::codec
