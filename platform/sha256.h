// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 from the system: OpenSSL's libcrypto, or on Windows the CNG primitives (bcrypt.dll).
// A library of its own in this folder, so that the plug-in module, which links the rest of
// the platform layer, links no digest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace mirotel::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest fed piece by piece. The system's primitives fail only for want of memory (a
// digest context is all they allocate); that is thrown as std::bad_alloc, as a failed
// allocation anywhere is. libcrypto is opened at the first digest: one that is missing or
// lacks a function fails the same way.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  Sha256Digest Final();  // the object must not be used afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of bytes held whole.
Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);

}  // namespace mirotel::platform
