#include "install/sha256.hpp"

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <new>

namespace tavon {
namespace {

std::string hex(const unsigned char* digest, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xf]);
  }
  return text;
}

}  // namespace

#ifdef __APPLE__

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

std::string Sha256::finish_hex() {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256_Final(digest, &context_->state);
  return hex(digest, sizeof digest);
}

#else

struct Sha256::Context {
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(evp); }
};

// libcrypto fails these calls only when it cannot allocate, which is an out-of-memory
// condition like any other.
Sha256::Sha256() : context_(new Context) {
  if (!context_->evp || EVP_DigestInit_ex(context_->evp, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

void Sha256::ContextDeleter::operator()(Context* context) const {
  delete context;
}

void Sha256::update(std::span<const std::byte> bytes) {
  if (EVP_DigestUpdate(context_->evp, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp, digest, &length) != 1) throw std::bad_alloc();
  return hex(digest, length);
}

#endif

}  // namespace tavon
