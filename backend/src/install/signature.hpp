#pragma once
// Signed releases: a manifest carries ECDSA P-256 / SHA-256 signatures over the canonical
// text of itself without its "signatures" member, by keys built into the launcher, and
// names when it expires and its place in the release sequence.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "json.hpp"
#include "time.hpp"

namespace tavon {

// The file in the application-data folder that holds the highest sequence accepted so far.
inline constexpr const char* kReleaseSequenceFileName = "release-sequence";

// A P-256 public key: its DER SubjectPublicKeyInfo and its id, the lower-case hexadecimal
// SHA-256 of those bytes.
struct ReleaseKey {
  std::string id;
  std::vector<unsigned char> spki;
};

// Reads a PEM "PUBLIC KEY" block holding a P-256 key with an uncompressed point (what
// `openssl pkey -pubout` writes); the error says what is wrong with it.
std::expected<ReleaseKey, std::string> parse_release_key(std::string_view pem);

std::string release_key_id(std::span<const unsigned char> spki);

// Strict base64 (RFC 4648, padded, no white space).
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const unsigned char> bytes);

// What a signed manifest says about its freshness, once its signature is checked.
struct SignedRelease {
  std::uint64_t sequence = 0;
  FarTimestamp expires_at;  // any RFC 3339 time, up to year 9999
};

// Checks `manifest` (the object as received) against `keys` at the time `now`, with
// `accepted` the highest sequence accepted before. Each refusal is an "integrity: " error
// saying which check failed, naming the document as `kind` ("the feed is not signed").
Result<SignedRelease> check_signed_release(const Json& manifest, std::span<const ReleaseKey> keys,
                                           Timestamp now, std::uint64_t accepted,
                                           std::string_view kind = "manifest");

// A record of the highest sequence accepted (the release one, the launcher feed's): 0 when
// there is none; a record there that cannot be read is an error, never taken for 0.
Result<std::uint64_t> read_accepted_sequence(const std::filesystem::path& file);
// Stores `sequence` in one step unless the record already holds that or a higher one.
Result<void> raise_sequence_record(const std::filesystem::path& file, std::uint64_t sequence);

// The built-in keys that parse (the build refuses a file that is no public key).
std::vector<ReleaseKey> built_in_release_keys(const Config& config);

// The install's gate: none when the launcher has no release keys (every manifest is taken
// as it is), else the checked release, with the keys of app.config and the sequence file.
// `manifest` is the object the page sent; without it a launcher with keys refuses.
Result<std::optional<SignedRelease>> verify_release(const AppContext& app, const Json* manifest);

// The check of verify_release again, for a release verified before the install lock was
// taken: another launcher may have installed a later release meanwhile.
Result<void> recheck_release(const AppContext& app, const SignedRelease& release);

// Stores `release.sequence` as the highest accepted, replacing the file in one step, unless
// the record already holds that or a higher one. Call with the install lock held.
Result<void> record_release(const AppContext& app, const SignedRelease& release);

namespace detail {
// The platform's verifier (signature_openssl.cpp, signature_macos.cpp): whether
// `signature`, DER-encoded, is an ECDSA P-256 signature by `key` of the SHA-256 of `message`.
bool verify_p256_sha256(const ReleaseKey& key, std::string_view message,
                        std::span<const unsigned char> signature);
}  // namespace detail

}  // namespace tavon
