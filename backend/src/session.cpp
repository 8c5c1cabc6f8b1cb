#include "session.hpp"

namespace tavon {

SessionGuard::SessionGuard(SessionSlot& slot, std::unique_lock<std::mutex> lock)
    : slot_(&slot),
      lock_(std::move(lock)),
      content_(&slot.content_),
      exceptions_on_entry_(std::uncaught_exceptions()) {}

SessionGuard::~SessionGuard() {
  // Unwinding past a live guard means the holder failed mid-update: the content can no
  // longer be trusted.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
    slot_->poisoned_ = true;
  }
}

Result<SessionGuard> SessionSlot::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return fail(LauncherError::auth("auth state poisoned"));
  return SessionGuard(*this, std::move(lock));
}

std::optional<std::string> SessionSlot::username() {
  std::lock_guard lock(mutex_);
  if (poisoned_ || !content_) return std::nullopt;
  return content_->username;
}

}  // namespace tavon
