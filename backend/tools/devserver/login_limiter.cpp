/*
 * Keeps, per address and per user name, the times of recent sign-in attempts, oldest first.
 * Admitting an attempt records it in both logs, and a success later takes back the user's entry
 * alone. A key whose times run out is erased, so a stored list is never empty, which the eviction
 * relies on when it looks at the last entry.
 */
#include "login_limiter.hpp"

#include <algorithm>

namespace tavon::release {
namespace {

// Longer names cannot be users' names; cut, they cost no more memory than short ones.
std::string_view user_key(std::string_view username) {
  return username.substr(0, 128);
}

}  // namespace

std::size_t LoginLimiter::recent(Log& log, std::string_view key, Clock::time_point now) {
  auto found = log.find(key);
  if (found == log.end()) return 0;
  auto& times = found->second;
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  if (times.empty()) {
    log.erase(found);
    return 0;
  }
  return times.size();
}

void LoginLimiter::add(Log& log, std::string_view key, Clock::time_point now) {
  // A key already present needs no room, so only a new one triggers the clean-up.
  if (log.size() >= kMaxKeys && log.find(key) == log.end()) {
    // Drop every key with nothing recent; if all are live, the one whose last entry is oldest.
    std::erase_if(log, [&](const auto& entry) { return now - entry.second.back() >= kWindow; });
    if (log.size() >= kMaxKeys) {
      auto oldest = log.begin();
      for (auto it = log.begin(); it != log.end(); ++it) {
        if (it->second.back() < oldest->second.back()) oldest = it;
      }
      log.erase(oldest);
    }
  }
  auto [entry, created] = log.try_emplace(std::string(key));
  entry->second.push_back(now);
}

bool LoginLimiter::admit(const std::string& address, std::string_view username,
                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Both checks come before either add, so a refused attempt is not counted and does not prolong
  // the block: after ten failures, the next try is admitted once the oldest is 60 s old.
  if (recent(failures_by_user_, user_key(username), now) >= kFailuresPerUser) return false;
  if (recent(attempts_by_address_, address, now) >= kAttemptsPerAddress) return false;
  add(attempts_by_address_, address, now);
  add(failures_by_user_, user_key(username), now);
  return true;
}

void LoginLimiter::succeeded(std::string_view username, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  auto found = failures_by_user_.find(user_key(username));
  if (found == failures_by_user_.end()) return;
  auto& times = found->second;
  // `when` must be the very time given to admit(), as it identifies the entry; one that has
  // already expired is simply not found.
  if (auto entry = std::find(times.begin(), times.end(), when); entry != times.end()) {
    times.erase(entry);
  }
  if (times.empty()) failures_by_user_.erase(found);
}

}  // namespace tavon::release
