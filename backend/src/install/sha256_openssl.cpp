/*
 * Runs SHA-256 through libcrypto's EVP calls. The object's storage holds just a pointer to a
 * context that libcrypto allocates.
 */
#include <openssl/evp.h>

#include <memory>
#include <new>

#include "install/sha256.hpp"

namespace tavon {

struct Sha256::Context {
  EVP_MD_CTX* evp;
};

Sha256::Context& Sha256::context() noexcept {
  return *std::launder(reinterpret_cast<Context*>(storage_));
}

// libcrypto fails these calls only when it cannot allocate; the failure is kept and
// reported by finish_hex.
Sha256::Sha256() noexcept {
  static_assert(sizeof(Context) <= sizeof(storage_) &&
                alignof(Context) <= alignof(std::max_align_t));
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  std::construct_at(reinterpret_cast<Context*>(storage_), Context{evp});
  failed_ = !evp || EVP_DigestInit_ex(evp, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
  // Frees the allocation made in the constructor; a null pointer is accepted.
  EVP_MD_CTX_free(context().evp);
  std::destroy_at(&context());
}

void Sha256::update(std::span<const std::byte> bytes) noexcept {
  // Keeps the first failure: a later update that succeeds would otherwise clear the flag and hide
  // the missing bytes.
  if (failed_) return;
  failed_ = EVP_DigestUpdate(context().evp, bytes.data(), bytes.size()) != 1;
}

bool Sha256::finish(Digest& digest) noexcept {
  if (failed_) return false;
  unsigned int length = 0;
  // A digest of any length but 32 bytes counts as a failure too.
  failed_ =
      EVP_DigestFinal_ex(context().evp, digest.data(), &length) != 1 || length != digest.size();
  return !failed_;
}

}  // namespace tavon
