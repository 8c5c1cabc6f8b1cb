#pragma once
// Release signing for the studio's side: key pairs, and a manifest signed the way the
// launcher checks it (install/signature.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "json.hpp"
#include "time.hpp"

namespace tavon::release {

// A P-256 private key.
class SigningKey {
 public:
  // Reads a PEM private key (PKCS#8, as `openssl genpkey` writes it); it must be P-256.
  static std::expected<SigningKey, std::string> load(const std::filesystem::path& file);
  static std::expected<SigningKey, std::string> from_pem(const std::string& pem);
  static std::expected<SigningKey, std::string> generate();

  std::string private_pem() const;
  std::string public_pem() const;
  // The lower-case hexadecimal SHA-256 of the DER SubjectPublicKeyInfo.
  std::string key_id() const;
  // A DER ECDSA signature of the SHA-256 of `message`.
  std::expected<std::vector<unsigned char>, std::string> sign(std::string_view message) const;

 private:
  struct Key;
  explicit SigningKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
  std::shared_ptr<Key> key_;
};

// `manifest` with `expiresAt` and `sequence` set and one signature by `key` over the
// canonical text of the rest; signatures it had before are dropped.
std::expected<Json, std::string> sign_manifest(Json manifest, const SigningKey& key,
                                               Timestamp expires_at, std::uint64_t sequence);

// Writes DIR/release.key (private, mode 0600) and DIR/release.pub; never replaces a key
// that is there. Gives the new key.
std::expected<SigningKey, std::string> write_key_pair(const std::filesystem::path& folder);

}  // namespace tavon::release
