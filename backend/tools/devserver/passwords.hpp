#pragma once
// The users file: one "username:salt:hash" line per user, the hash a salted
// PBKDF2-HMAC-SHA256 of the password. Passwords themselves are never stored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"

namespace tavon::release {

// A users-file line for `username` and `password`, with a fresh random salt. Fails for a
// user name the file cannot hold (empty, or with ":" or a line break).
std::expected<std::string, std::string> make_user_line(std::string_view username,
                                                       std::string_view password);

class UserTable {
 public:
  // Reads a users file; blank lines and lines starting with "#" are skipped.
  static std::expected<UserTable, std::string> load(const std::filesystem::path& path);
  static std::expected<UserTable, std::string> parse(std::string_view text);

  // The user name as stored when the password is right. Takes the same time whether or
  // not the user exists, so a caller cannot learn which names are taken.
  std::optional<std::string> verify(std::string_view username, std::string_view password) const;

  std::size_t size() const { return users_.size(); }

 private:
  struct Credentials {
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
  };
  std::unordered_map<std::string, Credentials> users_;
};

}  // namespace tavon::release
