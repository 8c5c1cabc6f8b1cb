#pragma once
// The session slot: the process's one piece of shared state, a lock around the signed-in
// account. C++ mutexes do not poison, so the slot does it itself: a holder whose critical
// section is left by an exception marks the slot poisoned for good.

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "error.hpp"

namespace tavon {

struct AuthSession {
  std::string session;   // the server's token; never shown to the page
  std::string username;  // as the server spells it
};

class SessionSlot;

// Exclusive access to the slot's content for as long as it lives.
class SessionGuard {
 public:
  SessionGuard(SessionGuard&&) = default;
  ~SessionGuard();

  std::optional<AuthSession>& operator*() { return *content_; }
  std::optional<AuthSession>* operator->() { return content_; }

 private:
  friend class SessionSlot;
  SessionGuard(SessionSlot& slot, std::unique_lock<std::mutex> lock);

  SessionSlot* slot_;
  std::unique_lock<std::mutex> lock_;
  std::optional<AuthSession>* content_;
  int exceptions_on_entry_;
};

class SessionSlot {
 public:
  // Takes the lock. Fails with "auth: auth state poisoned" once the slot is poisoned.
  Result<SessionGuard> lock();
  // The signed-in user name; none when nobody is signed in or the slot is poisoned.
  std::optional<std::string> username();

 private:
  friend class SessionGuard;
  std::mutex mutex_;
  std::optional<AuthSession> content_;
  bool poisoned_ = false;
};

// The one way login and launch take the lock.
inline Result<SessionGuard> lock_auth(SessionSlot& slot) { return slot.lock(); }

}  // namespace tavon
