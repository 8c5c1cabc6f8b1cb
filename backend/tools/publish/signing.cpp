/*
 * Makes, reads and writes P-256 keys through OpenSSL and signs release manifests with them. A key
 * comes from PEM text or is generated, and from then on lives behind a shared pointer, so copies
 * of a SigningKey use the same OpenSSL object. sign_manifest first fixes the fields to be covered,
 * then turns the manifest into canonical text once and has each key sign that same text. OpenSSL
 * reports errors through a queue per thread, which the failure paths here empty so that an old
 * error does not turn up in a later message.
 */
#include "signing.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "canonical_json.hpp"
#include "files.hpp"
#include "install/signature.hpp"
#include "unique_fd.hpp"

namespace tavon::release {

// Owns the OpenSSL key and frees it with the last SigningKey that shares it. EVP_PKEY_free accepts
// null, so a Key whose loading failed can be dropped as it is.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string openssl_failure(std::string what) {
  // ERR_get_error takes the oldest entry, usually the one nearest the cause; the rest are
  // discarded. A code of 0 means OpenSSL recorded nothing, and the text stays as given.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + " (" + text + ")";
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO and has no closing NUL, so it is copied by length while the BIO
  // is still alive.
  return std::string(data, static_cast<std::size_t>(size));
}

bool is_p256(EVP_PKEY* pkey) {
  // The type is tested first because a key such as RSA has no curve to name. "prime256v1" is
  // OpenSSL's name for P-256; a P-384 key is reported as "secp384r1" and fails here.
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_is_a(pkey, "EC") &&
         EVP_PKEY_get_group_name(pkey, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

// Carries the caller's choice into the OpenSSL callback and brings back whether a passphrase was
// needed, which tells a protected key from text that is no key.
struct PassphraseRequest {
  bool may_prompt;
  bool asked = false;
};

// OpenSSL calls this only for a key protected by a passphrase. Its own prompt would wait
// on a terminal, or fail with an obscure text where there is none (a CI runner).
int ask_passphrase(char* buffer, int size, int writing, void* data) {
  auto* request = static_cast<PassphraseRequest*>(data);
  request->asked = true;
  if (!request->may_prompt) return -1;
  // The last argument must stay null: PEM_def_callback would take any other pointer as the
  // passphrase itself instead of asking.
  return PEM_def_callback(buffer, size, writing, nullptr);
}

}  // namespace

std::expected<SigningKey, std::string> SigningKey::from_pem(const std::string& pem,
                                                            bool may_prompt) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  auto key = std::make_shared<Key>();
  PassphraseRequest request{may_prompt};
  if (bio) key->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, ask_passphrase, &request);
  if (!key->pkey && request.asked) {
    ERR_clear_error();
    if (may_prompt) return std::unexpected("the passphrase does not open the key");
    return std::unexpected(
        "the key is protected by a passphrase, and without a terminal there is nobody to ask "
        "for it; give the key without a passphrase from a secrets store (--sign-key-env NAME "
        "or --sign-key -)");
  }
  if (!key->pkey) return std::unexpected(openssl_failure("not a PEM private key"));
  if (!is_p256(key->pkey)) return std::unexpected("not an ECDSA P-256 key");
  return SigningKey(std::move(key));
}

std::expected<SigningKey, std::string> SigningKey::load(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(file.string() + ": " + text.error().display());
  // Prompting is left at its default of false, so a protected key file is refused here, even on a
  // terminal.
  auto key = from_pem(*text);
  if (!key) return std::unexpected(file.string() + ": " + key.error());
  return key;
}

std::expected<SigningKey, std::string> SigningKey::generate() {
  auto key = std::make_shared<Key>();
  key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key->pkey) return std::unexpected(openssl_failure("cannot make a key"));
  return SigningKey(std::move(key));
}

// The null cipher leaves the key unencrypted, so from_pem can read the text back without a
// passphrase. A failure gives an empty text.
std::string SigningKey::private_pem() const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  // PKCS#8, "BEGIN PRIVATE KEY", as openssl genpkey writes it.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  return bio_text(bio.get());
}

std::string SigningKey::public_pem() const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_->pkey) != 1) {
    ERR_clear_error();
    return {};
  }
  return bio_text(bio.get());
}

std::string SigningKey::key_id() const {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, hence OPENSSL_free below.
  // Only the public half goes into the id, so it can be computed from the public key alone.
  int size = i2d_PUBKEY(key_->pkey, &der);
  if (size <= 0) return {};
  std::string id =
      release_key_id(std::span<const unsigned char>(der, static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  return id;
}

std::expected<std::vector<unsigned char>, std::string> SigningKey::sign(
    std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::size_t size = 0;
  auto bytes = reinterpret_cast<const unsigned char*>(message.data());
  // The call without an output buffer only asks for the largest possible size. A DER signature
  // varies in length, for P-256 up to 72 bytes, so the second call stores the real length in
  // `size` and the vector is cut to it.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, message.size()) != 1) {
    return std::unexpected(openssl_failure("cannot sign"));
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, bytes, message.size()) != 1) {
    return std::unexpected(openssl_failure("cannot sign"));
  }
  signature.resize(size);
  return signature;
}

std::expected<Json, std::string> sign_manifest(Json manifest, std::span<const SigningKey> keys,
                                               Timestamp expires_at, std::uint64_t sequence) {
  if (!manifest.is_object()) return std::unexpected("the manifest is not an object");
  if (keys.empty()) return std::unexpected("no key to sign with");
  // Old signatures must go, and both fields must be set, before the canonical text is made: the
  // signatures cover everything but themselves, and changing a field afterwards would invalidate
  // them.
  manifest.erase("signatures");
  manifest["expiresAt"] = format_rfc3339(expires_at);
  manifest["sequence"] = sequence;
  auto canonical = canonical_json(manifest);
  if (!canonical) return std::unexpected("the manifest cannot be signed: " + canonical.error());
  Json signatures = Json::array();
  for (const auto& key : keys) {
    auto signature = key.sign(*canonical);
    if (!signature) return std::unexpected(signature.error());
    signatures.push_back(Json{{"keyid", key.key_id()}, {"sig", encode_base64(*signature)}});
  }
  manifest["signatures"] = std::move(signatures);
  return manifest;
}

std::expected<SigningKey, std::string> write_key_pair(const std::filesystem::path& folder) {
  auto private_file = folder / "release.key";
  auto public_file = folder / "release.pub";
  if (auto made = tavon::create_directories(folder); !made) {
    return std::unexpected(made.error().display());
  }
  auto key = SigningKey::generate();
  if (!key) return key;
  // O_EXCL: a key already there may be the one the players' launchers trust.
  for (const auto& [file, text, mode] : {std::tuple{private_file, key->private_pem(), 0600},
                                         std::tuple{public_file, key->public_pem(), 0644}}) {
    // The mode applies from creation, so the private key is at no moment readable by others; the
    // umask can only narrow it. The private file comes first, so an existing release.key ends the
    // call before release.pub is touched.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
      return std::unexpected(file.string() + ": " + std::strerror(errno) +
                             (errno == EEXIST ? " (a key pair is there already; keep it)" : ""));
    }
    if (auto written = write_all(fd.get(), text); !written) {
      return std::unexpected(file.string() + ": " + written.error().display());
    }
  }
  return key;
}

}  // namespace tavon::release
