/*
 * Checks the login limiter's two limits, one per address and one per user name, with times passed
 * in by hand so that nothing sleeps. An admitted attempt counts against the name unless a call to
 * succeeded follows it.
 */
#include "devserver/login_limiter.hpp"

#include <gtest/gtest.h>

namespace tavon::release {
namespace {

using namespace std::chrono_literals;

const auto kStart = LoginLimiter::Clock::time_point{} + 1h;

// The results, such as "10.1.7", serve only as distinct keys and need not be real addresses.
std::string address(const char* net, std::size_t i) {
  return net + std::to_string(i);
}

TEST(LoginLimiterTest, LimitsAttemptsPerAddressAndFailuresPerUserForAMinute) {
  LoginLimiter limiter;
  for (std::size_t i = 0; i < LoginLimiter::kAttemptsPerAddress; ++i) {
    ASSERT_TRUE(limiter.admit("10.0.0.1", "user" + std::to_string(i), kStart)) << i;
  }
  EXPECT_FALSE(limiter.admit("10.0.0.1", "someone", kStart + 59s));
  EXPECT_TRUE(limiter.admit("10.0.0.2", "someone", kStart + 59s));
  // The window is 60 seconds: refused at 59 s, admitted again at 60 s.
  EXPECT_TRUE(limiter.admit("10.0.0.1", "someone", kStart + 60s));

  // Failures count against the name from every address, the right password excepted.
  for (std::size_t i = 0; i < 3 * LoginLimiter::kFailuresPerUser; ++i) {
    ASSERT_TRUE(limiter.admit(address("10.1.", i), "carol", kStart)) << i;
    limiter.succeeded("carol", kStart);
  }
  for (std::size_t i = 0; i < LoginLimiter::kFailuresPerUser; ++i) {
    ASSERT_TRUE(limiter.admit(address("10.2.", i), "demo", kStart)) << i;
  }
  // No succeeded call followed the attempts above, so they stand as failures, and even a fresh
  // address is refused for this name.
  EXPECT_FALSE(limiter.admit("10.3.0.1", "demo", kStart + 30s));
  EXPECT_TRUE(limiter.admit("10.3.0.1", "other", kStart + 30s));
  EXPECT_TRUE(limiter.admit("10.3.0.1", "demo", kStart + 60s));

  // Names alike in their first 128 bytes are one name here, so that long made-up names
  // cost no more than short ones.
  std::string long_name(200, 'x');
  for (std::size_t i = 0; i < LoginLimiter::kFailuresPerUser; ++i) {
    ASSERT_TRUE(limiter.admit(address("10.4.", i), long_name + std::to_string(i), kStart));
  }
  EXPECT_FALSE(limiter.admit("10.5.0.1", long_name, kStart));
}

TEST(LoginLimiterTest, StillLimitsWhenMadeUpNamesFillItsTable) {
  LoginLimiter limiter;
  // Each round brings a new name and address, 100 more than kMaxKeys, yet "demo" must still be
  // counted correctly afterwards.
  for (std::size_t i = 0; i < LoginLimiter::kMaxKeys + 100; ++i) {
    limiter.admit(address("10.", i), "user" + std::to_string(i),
                  kStart + std::chrono::milliseconds(i));
  }
  for (std::size_t i = 0; i < LoginLimiter::kFailuresPerUser; ++i) {
    ASSERT_TRUE(limiter.admit(address("11.", i), "demo", kStart + 20s)) << i;
  }
  EXPECT_FALSE(limiter.admit("12.0.0.1", "demo", kStart + 20s));
}

}  // namespace
}  // namespace tavon::release
