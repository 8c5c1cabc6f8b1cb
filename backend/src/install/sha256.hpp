#pragma once
// SHA-256 fed incrementally, so a download is hashed as it streams in. Nothing here throws
// or allocates: the hashing thread has no one to throw to.

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "error.hpp"

namespace tavon {

class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes) noexcept;
  // 64 lower-case hexadecimal digits. Ends the computation: call once. Fails only when the
  // digest library could not allocate (at the start or in any update).
  Result<std::string> finish_hex();

 private:
  using Digest = std::array<unsigned char, 32>;
  // The platform's part (sha256_openssl.cpp, sha256_commoncrypto.cpp): the library's
  // context, kept in place in `storage_`, and the raw digest; false on a library failure.
  struct Context;
  Context& context() noexcept;
  bool finish(Digest& digest) noexcept;

  alignas(std::max_align_t) std::byte storage_[128];
  bool failed_ = false;
};

}  // namespace tavon
