#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

#include "install/sha256.hpp"

namespace tavon {

struct Sha256::Context {
  CC_SHA256_CTX state;
};

Sha256::Sha256() : context_(new Context) {
  CC_SHA256_Init(&context_->state);
}

void Sha256::ContextDeleter::operator()(Context* context) const {
  delete context;
}

void Sha256::update(std::span<const std::byte> bytes) {
  // CommonCrypto takes 32-bit lengths.
  while (!bytes.empty()) {
    std::size_t part = std::min<std::size_t>(bytes.size(), 1u << 30);
    CC_SHA256_Update(&context_->state, bytes.data(), static_cast<CC_LONG>(part));
    bytes = bytes.subspan(part);
  }
}

Sha256::Digest Sha256::finish() {
  static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Digest>);
  Digest digest{};
  CC_SHA256_Final(digest.data(), &context_->state);
  return digest;
}

}  // namespace tavon
