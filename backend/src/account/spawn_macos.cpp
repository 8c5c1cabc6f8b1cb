#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "account/spawn_platform.hpp"

namespace tavon {

// macOS has no pipe2. Close-on-exec follows at once; only a child that another thread
// starts in between, without POSIX_SPAWN_CLOEXEC_DEFAULT, could inherit an end.
int open_cloexec_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return errno;
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return 0;
}

// Every descriptor not named here is closed in the child.
int pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= 2; ++fd) {
    if (int error = ::posix_spawn_file_actions_addinherit_np(actions, fd)) return error;
  }
  return 0;
}

}  // namespace tavon
