#pragma once
// Slows password guessing: sign-in attempts are counted per address and failures per
// user name over a sliding minute, and past either limit an attempt is refused before
// its password is checked.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavon::release {

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWindow = std::chrono::seconds(60);
  static constexpr std::size_t kAttemptsPerAddress = 30;
  static constexpr std::size_t kFailuresPerUser = 10;
  // Keys remembered at most; past that the oldest are dropped, so that a flood of
  // made-up names cannot grow the table without bound.
  static constexpr std::size_t kMaxKeys = 10'000;

  // Whether an attempt may go ahead now. One that may is counted against `address`, and
  // as a failure of `username` until succeeded() says otherwise: attempts running at the
  // same time must not all get past the limit while their passwords are being checked.
  bool admit(const std::string& address, std::string_view username, Clock::time_point now);
  // The attempt admitted at `when` had the right password.
  void succeeded(std::string_view username, Clock::time_point when);

 private:
  using Log = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
  static std::size_t recent(Log& log, std::string_view key, Clock::time_point now);
  static void add(Log& log, std::string_view key, Clock::time_point now);

  std::mutex mutex_;
  Log attempts_by_address_;
  Log failures_by_user_;
};

}  // namespace tavon::release
