/*
 * Writes and reads the lines of the users file and checks passwords against them. make_user_line
 * and UserTable::verify share derive, so a stored hash matches only while the iteration count and
 * hash length stay as they were when the line was made. load adds the file's path to errors, and
 * parse the line number.
 */
#include "passwords.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "files.hpp"
#include "text.hpp"

namespace tavon::release {
namespace {

// OWASP's 2023 figure for PBKDF2-HMAC-SHA256.
constexpr int kIterations = 600'000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// An empty result means the derivation failed; both callers test for it, make_user_line directly
// and verify through the size comparison.
std::vector<unsigned char> derive(std::string_view password, std::span<const unsigned char> salt) {
  std::vector<unsigned char> hash(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    hash.clear();
  }
  return hash;
}

// ":" separates the fields and line breaks separate the users, so a name holding either could not
// be read back.
bool usable_username(std::string_view username) {
  return !username.empty() && username.find_first_of(":\r\n", 0) == std::string_view::npos &&
         username.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> make_user_line(std::string_view username,
                                                       std::string_view password) {
  if (!usable_username(username)) {
    return std::unexpected("a user name must be non-empty and hold no \":\" or line break");
  }
  if (password.empty()) return std::unexpected("the password is empty");
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return std::unexpected("no random bytes available");
  }
  auto hash = derive(password, salt);
  if (hash.empty()) return std::unexpected("PBKDF2 failed");
  return std::string(username) + ":" + to_hex(salt) + ":" + to_hex(hash);
}

std::expected<UserTable, std::string> UserTable::load(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error().display());
  auto table = parse(*text);
  if (!table) return std::unexpected(path.string() + ": " + table.error());
  return table;
}

std::expected<UserTable, std::string> UserTable::parse(std::string_view text) {
  UserTable table;
  std::size_t number = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Skipped lines count too, so the number in an error matches what an editor shows.
    ++number;
    // Accepts files with CRLF line ends; a left-over "\r" would otherwise become part of the hash
    // field.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    auto bad = [&](std::string why) {
      return std::unexpected("line " + std::to_string(number) + ": " + std::move(why));
    };
    auto first = line.find(':');
    // Without a first colon the second search is skipped, because npos + 1 wraps to 0 and would
    // search from the start. Exactly two colons pass: "a:b" and "a:b:c:d" are both refused.
    auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos || line.find(':', second + 1) != std::string_view::npos) {
      return bad("expected username:salt:hash");
    }
    // For "ann:0a:..." the colons are at 3 and 6, so the salt is the 2 characters from position 4.
    auto salt = from_hex(line.substr(first + 1, second - first - 1));
    auto hash = from_hex(line.substr(second + 1));
    if (!salt || salt->empty() || !hash || hash->size() != kHashBytes) {
      return bad("salt and hash must be hexadecimal, the hash 32 bytes");
    }
    auto name = std::string(line.substr(0, first));
    if (!usable_username(name)) return bad("empty user name");
    // emplace leaves an existing entry alone and reports false, so a duplicate name fails the
    // whole parse instead of one line silently winning.
    if (!table.users_.emplace(name, Credentials{std::move(*salt), std::move(*hash)}).second) {
      return bad("user " + name + " is listed twice");
    }
  }
  return table;
}

std::optional<std::string> UserTable::verify(std::string_view username,
                                             std::string_view password) const {
  // Stands in for a missing user, so that derive runs for unknown names as well.
  static const Credentials kNobody{std::vector<unsigned char>(kSaltBytes, 0),
                                   std::vector<unsigned char>(kHashBytes, 0)};
  auto found = users_.find(std::string(username));
  const Credentials& credentials = found == users_.end() ? kNobody : found->second;
  auto hash = derive(password, credentials.salt);
  // The sizes are compared first: a failed derivation gives an empty hash, which must not count as
  // a match. CRYPTO_memcmp takes time that does not depend on where the bytes differ.
  bool same = hash.size() == credentials.hash.size() &&
              CRYPTO_memcmp(hash.data(), credentials.hash.data(), hash.size()) == 0;
  if (found == users_.end() || !same) return std::nullopt;
  return found->first;
}

}  // namespace tavon::release
