#include "unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavon {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(release());
}

Result<void> UniqueFd::close() {
  // After EINTR the descriptor is gone all the same (Linux, and macOS's close).
  if (::close(release()) != 0 && errno != EINTR) return fail(IoFailure::from_errno(errno));
  return {};
}

}  // namespace tavon
