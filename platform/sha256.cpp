// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sha256.h"

#include <algorithm>
#include <limits>
#include <new>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <openssl/evp.h>

#include "platform/library_function.h"
#endif

namespace mirotel::platform {

#ifdef _WIN32

struct Sha256::State {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~State() {
    if (Hash != nullptr) BCryptDestroyHash(Hash);
    if (Algorithm != nullptr) BCryptCloseAlgorithmProvider(Algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The hash object's memory is the system's own (Windows 7 and later).
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->Algorithm, &state_->Hash, nullptr, 0, nullptr, 0, 0)))
    throw std::bad_alloc();
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes a ULONG count: a longer span is fed in parts.
  constexpr std::size_t kMost = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMost);
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->Hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0)))
      throw std::bad_alloc();
    bytes = bytes.subspan(n);
  }
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->Hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw std::bad_alloc();
  return digest;
}

#else

namespace {

// libcrypto, opened at the first digest rather than when the command starts: relocating it is
// most of a short run's start-up, and most commands never take a digest. Never closed.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ContextNew = nullptr;
  decltype(&EVP_MD_CTX_free) ContextFree = nullptr;
  decltype(&EVP_sha256) Sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) Init = nullptr;
  decltype(&EVP_DigestUpdate) Update = nullptr;
  decltype(&EVP_DigestFinal_ex) Final = nullptr;
  bool Loaded = false;

  Crypto() {
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Loaded = FindFunction(library, "EVP_MD_CTX_new", ContextNew) &&
             FindFunction(library, "EVP_MD_CTX_free", ContextFree) && FindFunction(library, "EVP_sha256", Sha256) &&
             FindFunction(library, "EVP_DigestInit_ex", Init) && FindFunction(library, "EVP_DigestUpdate", Update) &&
             FindFunction(library, "EVP_DigestFinal_ex", Final);
  }
};

const Crypto& LoadedCrypto() {
  static const Crypto crypto;  // opened once, by the first caller; others wait for it
  return crypto;
}

}  // namespace

struct Sha256::State {
  const Crypto& Library = LoadedCrypto();
  EVP_MD_CTX* Context = nullptr;
  ~State() {
    if (Context != nullptr) Library.ContextFree(Context);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // A libcrypto that is missing or lacks a function fails as a context that cannot be made.
  const Crypto& crypto = state_->Library;
  if (!crypto.Loaded) throw std::bad_alloc();
  state_->Context = crypto.ContextNew();
  if (state_->Context == nullptr || crypto.Init(state_->Context, crypto.Sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && state_->Library.Update(state_->Context, bytes.data(), bytes.size()) != 1)
    throw std::bad_alloc();
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (state_->Library.Final(state_->Context, digest.data(), &length) != 1 || length != digest.size())
    throw std::bad_alloc();
  return digest;
}

#endif

Sha256::~Sha256() = default;

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Final();
}

}  // namespace mirotel::platform
