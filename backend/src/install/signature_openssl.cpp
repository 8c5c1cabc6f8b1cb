#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "install/signature.hpp"

namespace tavon::detail {

bool verify_p256_sha256(const ReleaseKey& key, std::string_view message,
                        std::span<const unsigned char> signature) {
  const unsigned char* der = key.spki.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(key.spki.size())), EVP_PKEY_free);
  if (!public_key) {
    ERR_clear_error();
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, public_key.get()) != 1) {
    return false;
  }
  // 1 is a good signature; 0 a bad one and below 0 one that does not even parse.
  bool good =
      EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refused signature leaves its reasons queued on this thread, where the next TLS
  // handshake would find them.
  ERR_clear_error();
  return good;
}

}  // namespace tavon::detail
