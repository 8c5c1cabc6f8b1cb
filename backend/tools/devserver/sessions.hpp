#pragma once
// Sign-in sessions and launch tickets: random, unguessable tokens.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavon::release {

// 32 random bytes from the system's generator, as 64 hexadecimal digits. Empty if the
// generator fails; callers must treat that as an error.
std::string random_token();

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLifetime = std::chrono::hours(12);
  static constexpr std::size_t kMaxSessions = 10'000;

  // A new session token for `username`; empty when no token could be made.
  std::string open(std::string username);
  // The user a live session belongs to.
  std::optional<std::string> username_for(std::string_view token);

 private:
  struct Session {
    std::string username;
    Clock::time_point expires;
  };
  void forget_oldest();

  std::mutex mutex_;
  // Keyed by the token's SHA-256, so that the lookup's timing says nothing about tokens.
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace tavon::release
