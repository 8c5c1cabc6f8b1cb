#include "install/signature.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "canonical_json.hpp"
#include "files.hpp"
#include "install/sha256.hpp"
#include "paths.hpp"

namespace tavon {
namespace {

// Every P-256 SubjectPublicKeyInfo with an uncompressed point starts with these bytes:
// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, 0 unused) },
// followed by the point's 0x04 and its two 32-byte coordinates.
constexpr std::array<unsigned char, 26> kP256SpkiPrefix{
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kP256SpkiSize = kP256SpkiPrefix.size() + 65;
// A DER ECDSA P-256 signature is at most 72 bytes; anything much longer is not one.
constexpr std::size_t kMaxSignatureSize = 128;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

LauncherError refuse(std::string text) {
  return LauncherError::untrusted(std::move(text));
}

bool is_key_id(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct SignatureEntry {
  const ReleaseKey* key;
  std::vector<unsigned char> signature;
};

// The signatures by the built-in keys. Every entry must be an object with a key id and a
// string `sig`; only a built-in key's `sig` is bounded and decoded, since an entry for
// another key is ignored whatever it holds (a newer launcher's key may sign otherwise).
std::expected<std::vector<SignatureEntry>, std::string> read_signatures(
    const Json& member, std::span<const ReleaseKey> keys) {
  if (!member.is_array()) return std::unexpected("`signatures` is not a list");
  if (member.empty()) return std::unexpected("`signatures` is empty");
  std::vector<SignatureEntry> entries;
  for (const auto& entry : member) {
    if (!entry.is_object()) return std::unexpected("a signature is not an object");
    auto key_id = entry.find("keyid");
    auto sig = entry.find("sig");
    if (key_id == entry.end() || !key_id->is_string() || !is_key_id(key_id->get<std::string>())) {
      return std::unexpected("a signature's `keyid` is not 64 lower-case hexadecimal digits");
    }
    if (sig == entry.end() || !sig->is_string()) {
      return std::unexpected("a signature's `sig` is not a base64 signature");
    }
    auto key = std::ranges::find(keys, key_id->get<std::string>(), &ReleaseKey::id);
    if (key == keys.end()) continue;
    auto bytes = decode_base64(sig->get_ref<const std::string&>());
    if (!bytes || bytes->empty() || bytes->size() > kMaxSignatureSize) {
      return std::unexpected("a signature's `sig` is not a base64 signature");
    }
    entries.push_back({&*key, std::move(*bytes)});
  }
  return entries;
}

// A few digits; anything larger is not a record the launcher wrote.
constexpr std::size_t kSequenceRecordLimit = 64;

}  // namespace

// The highest sequence accepted so far, 0 when nothing was (no record at all). A record
// that is there but cannot be read is never taken for 0: that would let an older release
// back in.
Result<std::uint64_t> read_accepted_sequence(const std::filesystem::path& file) {
  struct stat info;
  if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return 0;
  auto unreadable = [&file]() {
    return refuse("the record of accepted releases " + file.string() + " is unreadable");
  };
  // Read as a small regular file: a FIFO, a device or a huge sparse file there must not
  // hang the install or exhaust its memory.
  auto text = read_regular_file(file, kSequenceRecordLimit);
  if (!text) return fail(unreadable().note(text.error().detail()));
  std::uint64_t value = 0;
  std::string_view digits(*text);
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return fail(unreadable());
  }
  return value;
}

Result<void> raise_sequence_record(const std::filesystem::path& file, std::uint64_t sequence) {
  TRY(tavon::create_directories(file.parent_path()));
  // Never lowered, whatever order two launchers finish in.
  if (sequence <= TRY(read_accepted_sequence(file))) return {};
  return write_file_atomically(file, std::to_string(sequence) + "\n");
}

namespace {

LauncherError older_release(std::uint64_t sequence, std::uint64_t accepted,
                            std::string_view kind = "manifest") {
  return refuse("the " + std::string(kind) + "'s sequence " + std::to_string(sequence) +
                " is lower than " + std::to_string(accepted) + ", already accepted: an older " +
                (kind == "manifest" ? "release" : std::string(kind)));
}

std::filesystem::path sequence_record(const std::filesystem::path& data_folder) {
  return data_folder / kReleaseSequenceFileName;
}

}  // namespace

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      std::uint32_t sextet = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else {
        auto at = kBase64Alphabet.find(c);
        if (at == std::string_view::npos || padding > 0) return std::nullopt;
        sextet = static_cast<std::uint32_t>(at);
      }
      group = (group << 6) | sextet;
    }
    // Padding stands only for zero bits: "QQ==" and "QR==" must not both mean "A".
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<unsigned char>(group >> 8));
    if (padding < 1) out.push_back(static_cast<unsigned char>(group));
  }
  return out;
}

std::string encode_base64(std::span<const unsigned char> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (left > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= left ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
    }
  }
  return out;
}

std::string release_key_id(std::span<const unsigned char> spki) {
  Sha256 digest;
  digest.update(std::as_bytes(spki));
  // Hashing a few dozen bytes fails only when the library cannot allocate.
  return digest.finish_hex().value_or("");
}

std::expected<ReleaseKey, std::string> parse_release_key(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  auto begin = pem.find(kBegin);
  auto end = pem.find(kEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return std::unexpected("not a PEM public key (no BEGIN/END PUBLIC KEY lines)");
  }
  std::string body;
  for (char c : pem.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto der = decode_base64(body);
  if (!der) return std::unexpected("the PEM body is not base64");
  if (der->size() != kP256SpkiSize ||
      !std::equal(kP256SpkiPrefix.begin(), kP256SpkiPrefix.end(), der->begin()) ||
      (*der)[kP256SpkiPrefix.size()] != 0x04) {
    return std::unexpected("not an ECDSA P-256 public key with an uncompressed point");
  }
  return ReleaseKey{release_key_id(*der), std::move(*der)};
}

Result<SignedRelease> check_signed_release(const Json& manifest, std::span<const ReleaseKey> keys,
                                           Timestamp now, std::uint64_t accepted,
                                           std::string_view kind) {
  const std::string the = "the " + std::string(kind);
  if (!manifest.is_object()) return fail(refuse(the + " is not an object"));
  auto member = manifest.find("signatures");
  if (member == manifest.end()) return fail(refuse(the + " is not signed"));
  auto entries = read_signatures(*member, keys);
  if (!entries)
    return fail(refuse("malformed " + std::string(kind) + " signature: " + entries.error()));
  if (entries->empty()) return fail(refuse(the + " is signed by an unknown key"));

  Json content = manifest;
  content.erase("signatures");
  auto canonical = canonical_json(content);
  if (!canonical) return fail(refuse(the + " cannot be checked: " + canonical.error()));

  bool verified = std::ranges::any_of(*entries, [&](const SignatureEntry& entry) {
    return detail::verify_p256_sha256(*entry.key, *canonical, entry.signature);
  });
  if (!verified) return fail(refuse(the + "'s signature does not match its content"));

  // Only now is the content the studio's own: its freshness is read from it.
  SignedRelease release;
  auto expires = manifest.find("expiresAt");
  if (expires == manifest.end() || expires->is_null()) {
    return fail(refuse("the signed " + std::string(kind) + " has no expiresAt"));
  }
  auto expires_at =
      expires->is_string() ? parse_far_rfc3339(expires->get<std::string>()) : std::nullopt;
  if (!expires_at) return fail(refuse(the + "'s expiresAt is not an RFC 3339 time"));
  release.expires_at = *expires_at;
  // Rounded up to the expiry's microseconds: never later than the instant it names.
  if (std::chrono::ceil<std::chrono::microseconds>(now) > release.expires_at) {
    return fail(refuse(the + " expired at " + format_rfc3339(release.expires_at)));
  }
  auto sequence = manifest.find("sequence");
  if (sequence == manifest.end() || sequence->is_null()) {
    return fail(refuse("the signed " + std::string(kind) + " has no sequence"));
  }
  if (!sequence->is_number_unsigned() &&
      !(sequence->is_number_integer() && sequence->get<std::int64_t>() >= 0)) {
    return fail(refuse(the + "'s sequence is not a non-negative integer"));
  }
  release.sequence = sequence->get<std::uint64_t>();
  if (release.sequence < accepted) return fail(older_release(release.sequence, accepted, kind));
  return release;
}

std::vector<ReleaseKey> built_in_release_keys(const Config& config) {
  std::vector<ReleaseKey> keys;
  for (const auto& pem : config.release_keys) {
    // The build refuses a file that is no public key; one that still fails here signs
    // nothing, so a document can only be refused for it, never let through.
    if (auto key = parse_release_key(pem)) keys.push_back(std::move(*key));
  }
  return keys;
}

Result<std::optional<SignedRelease>> verify_release(const AppContext& app, const Json* manifest) {
  if (app.config.release_keys.empty()) return std::optional<SignedRelease>{};
  if (!manifest) return fail(refuse("the manifest is not signed"));
  auto keys = built_in_release_keys(app.config);
  auto data = TRY(app_data_dir(app));
  auto accepted = TRY(read_accepted_sequence(sequence_record(data)));
  return std::optional<SignedRelease>(
      TRY(check_signed_release(*manifest, keys, now_utc(), accepted)));
}

Result<void> recheck_release(const AppContext& app, const SignedRelease& release) {
  auto data = TRY(app_data_dir(app));
  auto accepted = TRY(read_accepted_sequence(sequence_record(data)));
  if (release.sequence < accepted) return fail(older_release(release.sequence, accepted));
  return {};
}

Result<void> record_release(const AppContext& app, const SignedRelease& release) {
  auto data = TRY(app_data_dir(app));
  return raise_sequence_record(sequence_record(data), release.sequence);
}

}  // namespace tavon
