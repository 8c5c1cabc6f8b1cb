/*
 * Makes random tokens and keeps the table of open sessions. open() hands the token to the caller
 * and stores only its digest with the user name and expiry; username_for() hashes the presented
 * token the same way to find the entry. One mutex guards the table.
 */
#include "sessions.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "text.hpp"

namespace tavon::release {
namespace {

std::string token_key(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return to_hex(std::span(digest.data(), length));
}

}  // namespace

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return to_hex(bytes);
}

std::string SessionStore::open(std::string username) {
  auto token = random_token();
  if (token.empty()) return token;
  std::lock_guard lock(mutex_);
  // Makes room before inserting, so the table never grows beyond kMaxSessions.
  if (sessions_.size() >= kMaxSessions) forget_oldest();
  sessions_[token_key(token)] = Session{std::move(username), Clock::now() + kLifetime};
  return token;
}

std::optional<std::string> SessionStore::username_for(std::string_view token) {
  auto key = token_key(token);
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  // Expiry is noticed only when the token is presented; other expired entries stay until
  // forget_oldest() reaches them.
  if (found->second.expires <= Clock::now()) {
    sessions_.erase(found);
    return std::nullopt;
  }
  return found->second.username;
}

// Sessions all live equally long, so the oldest is the one that expires first.
void SessionStore::forget_oldest() {
  // Scans the whole table; the caller must already hold mutex_, as open() does.
  auto oldest = std::ranges::min_element(sessions_, {},
                                         [](const auto& entry) { return entry.second.expires; });
  if (oldest != sessions_.end()) sessions_.erase(oldest);
}

}  // namespace tavon::release
