// SPDX-License-Identifier: GPL-3.0-or-later
// The deflate encoder on any data and search, its stream inflated again by zlib: the very
// data back, and never more than the data stored in blocks of their own.
//
// Input: two bytes that pick the search, then the data.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "output/deflate.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr unsigned kChains[] = {1, 2, 8, 64, 4096};
  static constexpr unsigned kLengths[] = {0, 3, 4, 5, 16, 258};
  static constexpr std::size_t kBlocks[] = {1, 7, 300, 16384};
  mirotel::host::DeflateSearch search;
  search.Chain = kChains[data[0] % 5];
  search.Lazy = kLengths[(data[0] / 5) % 6];
  search.InsertAll = kLengths[(data[0] / 30) % 6];
  search.Tail = kLengths[data[1] % 6];
  search.FarFour = (data[1] / 6) % 2 == 0 ? 32768 : 64;
  search.BlockSymbols = kBlocks[(data[1] / 12) % 4];
  search.MoveAt = (data[1] / 48) % 2 == 0 ? 0xF0000000u : 0;
  const std::vector<std::uint8_t> input(data + 2, data + size);

  static mirotel::host::ZlibEncoder* kept = nullptr;  // one kept over inputs too, as a thread keeps it
  if (kept == nullptr) kept = new mirotel::host::ZlibEncoder();
  mirotel::host::ZlibEncoder fresh(search);
  for (mirotel::host::ZlibEncoder* encoder : {&fresh, kept}) {
    std::vector<std::uint8_t> stream;
    encoder->Encode(input, stream);
    std::vector<std::uint8_t> back(input.size() + 1);
    uLongf got = static_cast<uLongf>(back.size());
    Check(uncompress(back.data(), &got, stream.data(), static_cast<uLong>(stream.size())) == Z_OK);
    Check(got == input.size() && std::equal(input.begin(), input.end(), back.begin()));
    const std::size_t blocks = input.size() / (encoder == &fresh ? search.BlockSymbols : 16384) + 1;
    Check(stream.size() <= input.size() + 6 * blocks + 6);  // a stored block: its header byte or two, its lengths
  }
  return 0;
}
