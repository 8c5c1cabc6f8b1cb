/*
 * Runs SHA-256 through CommonCrypto, with the context built inside the object's own storage, fed
 * by update and closed by finish.
 */
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <memory>
#include <new>

#include "install/sha256.hpp"

namespace tavon {

struct Sha256::Context {
  CC_SHA256_CTX state;
};

Sha256::Context& Sha256::context() noexcept {
  return *std::launder(reinterpret_cast<Context*>(storage_));
}

// CommonCrypto's context is plain memory, held in place: nothing here can fail.
Sha256::Sha256() noexcept {
  // Stops the build should the context ever outgrow the raw storage.
  static_assert(sizeof(Context) <= sizeof(storage_) &&
                alignof(Context) <= alignof(std::max_align_t));
  std::construct_at(reinterpret_cast<Context*>(storage_));
  CC_SHA256_Init(&context().state);
}

Sha256::~Sha256() {
  std::destroy_at(&context());
}

void Sha256::update(std::span<const std::byte> bytes) noexcept {
  // CommonCrypto takes 32-bit lengths.
  while (!bytes.empty()) {
    // Pieces of at most 1 GiB: uncut, a length of 5 GiB would be cast down to 1 GiB and the rest
    // left unhashed.
    std::size_t part = std::min<std::size_t>(bytes.size(), 1u << 30);
    CC_SHA256_Update(&context().state, bytes.data(), static_cast<CC_LONG>(part));
    bytes = bytes.subspan(part);
  }
}

bool Sha256::finish(Digest& digest) noexcept {
  static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);
  CC_SHA256_Final(digest.data(), &context().state);
  return !failed_;
}

}  // namespace tavon
