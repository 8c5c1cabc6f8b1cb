#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process/spawn_platform.hpp"

namespace tavon {

// macOS has no pipe2. Close-on-exec follows at once; only a child that another thread
// starts in between, without POSIX_SPAWN_CLOEXEC_DEFAULT, could inherit an end.
Result<void> open_cloexec_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return fail(IoFailure::from_errno(errno));
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return {};
}

// Every descriptor not named here is closed in the child.
Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) {
    if (int error = ::posix_spawn_file_actions_addinherit_np(actions, fd)) {
      return fail(IoFailure::from_errno(error));
    }
  }
  return {};
}

}  // namespace tavon
