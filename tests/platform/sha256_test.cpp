// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 from the system against the published test vectors (FIPS 180 examples and the
// SHAVS short messages), whole and fed in pieces that cross the 64-byte blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace mirotel::platform {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

struct Vector {
  const char* Name;
  std::string Message;
  const char* Digest;
};

const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one byte 0xbd", "\xbd", "68325720aabd7c82f30f554b313d0570c95accbb7dc4b5aae11204c08ffe732b"},
      {"four bytes c98c8e55", "\xc9\x8c\x8e\x55", "7abc22c0ae5af26ce93dbb94433a0e0b2e119d014f8e7f65bd56c61ccccd9504"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million 'a'", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return vectors;
}

TEST(Sha256, PublishedVectors) {
  for (const Vector& v : Vectors()) EXPECT_EQ(Hex(Sha256Of(Bytes(v.Message))), v.Digest) << v.Name;
}

// Each message fed in pieces of one size, for sizes on both sides of the block and of the
// padding's 55/56 edge, and in empty pieces between: the digest of the whole.
TEST(Sha256, PiecesAcrossBlockEdgesGiveTheDigestOfTheWhole) {
  for (const Vector& v : Vectors()) {
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 4096u, 65537u}) {
      if (piece < 64 && v.Message.size() > 100000) continue;  // the long message in larger pieces only
      Sha256 hash;
      for (std::size_t at = 0; at < v.Message.size(); at += piece) {
        hash.Update(Bytes(std::string_view(v.Message).substr(at, piece)));
        hash.Update({});
      }
      EXPECT_EQ(Hex(hash.Final()), v.Digest) << v.Name << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace mirotel::platform
