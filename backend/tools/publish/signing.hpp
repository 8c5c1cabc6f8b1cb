#pragma once
// Release signing for the studio's side: key pairs, and a manifest signed the way the
// launcher checks it (install/signature.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json.hpp"
#include "time.hpp"

namespace tavon::release {

// A P-256 private key.
class SigningKey {
 public:
  // Reads a PEM private key (PKCS#8, as `openssl genpkey` writes it); it must be P-256.
  // A key protected by a passphrase is asked for on the terminal only when `may_prompt`;
  // otherwise it is refused with a text saying so, never waited on.
  static std::expected<SigningKey, std::string> load(const std::filesystem::path& file);
  static std::expected<SigningKey, std::string> from_pem(const std::string& pem,
                                                         bool may_prompt = false);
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

// `manifest` with `expiresAt` and `sequence` set and one signature by each of `keys`, in
// their order, over the canonical text of the rest; signatures it had before are dropped.
std::expected<Json, std::string> sign_manifest(Json manifest, std::span<const SigningKey> keys,
                                               Timestamp expires_at, std::uint64_t sequence);
inline std::expected<Json, std::string> sign_manifest(Json manifest, const SigningKey& key,
                                                      Timestamp expires_at,
                                                      std::uint64_t sequence) {
  return sign_manifest(std::move(manifest), std::span(&key, 1), expires_at, sequence);
}

// Writes DIR/release.key (private, mode 0600) and DIR/release.pub; never replaces a key
// that is there. Gives the new key.
std::expected<SigningKey, std::string> write_key_pair(const std::filesystem::path& folder);

}  // namespace tavon::release
