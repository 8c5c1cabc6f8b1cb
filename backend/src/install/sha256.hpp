#pragma once
// SHA-256 fed incrementally, so a download is hashed as it streams in.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace tavon {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::byte> bytes);
  // 64 lower-case hexadecimal digits. Ends the computation: call once.
  std::string finish_hex();

 private:
  using Digest = std::array<unsigned char, 32>;
  // The platform's part (sha256_openssl.cpp, sha256_commoncrypto.cpp) gives the raw digest.
  Digest finish();

  // libcrypto's digest context; CommonCrypto's on macOS, where the launcher links no
  // OpenSSL.
  struct Context;
  struct ContextDeleter {
    void operator()(Context* context) const;
  };
  std::unique_ptr<Context, ContextDeleter> context_;
};

}  // namespace tavon
