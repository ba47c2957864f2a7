// SPDX-License-Identifier: GPL-3.0-or-later
// RunLengthExpand on any stream, width and capacity, held against the step-by-step decoder:
// the same final position whatever the capacity, the same bytes, and nothing written beyond
// the capacity.
//
// Input: two bytes of width, two bytes of capacity, then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/run_length.h"
#include "testkit/run_length_model.h"

using mirotel::codec::RunLengthExpand;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto width = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::size_t capacity = data[2] | (data[3] << 8);
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  const std::size_t position = RunLengthExpand({}, stream, width);
  // Exactly the capacity on the heap, so that a write past it is caught.
  std::vector<std::uint8_t> got(capacity);
  Check(RunLengthExpand(got, stream, width) == position);
  static std::vector<std::uint8_t> want;
  want.assign(capacity, 0);
  Check(mirotel::testkit::StepwiseRunLengthExpand(want, stream, width) == position);
  Check(got == want);
  return 0;
}
