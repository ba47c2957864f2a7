// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/bmp.h"

#include <algorithm>

#include "abi/little_endian.h"

namespace mirotel::host {

// The block already begins with its information header, so only the 14 bytes ahead of it are built
// here.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  std::vector<std::uint8_t> file(kFileHeaderSize + picture.Block.size());
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(file.size()));                        // bfSize
  Put16(p + 6, 0);                                                              // bfReserved1
  Put16(p + 8, 0);                                                              // bfReserved2
  // PixelOffset counts from the block's start, bfOffBits from the file's: pixels at 1064 in the
  // block lie at 1078 in the file.
  Put32(p + 10, static_cast<std::uint32_t>(kFileHeaderSize + picture.Layout.PixelOffset));  // bfOffBits
  std::copy(picture.Block.begin(), picture.Block.end(), file.begin() + kFileHeaderSize);
  return file;
}

}  // namespace mirotel::host
