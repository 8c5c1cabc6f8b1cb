#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process/spawn_platform.hpp"

namespace tavon {

// macOS has no pipe2. Close-on-exec follows at once; only a child that another thread
// starts in between, without POSIX_SPAWN_CLOEXEC_DEFAULT, could inherit an end.
Result<void> open_cloexec_pipe(int (&ends)[2]) {
  TRY(io_call(::pipe(ends)));
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return {};
}

// Every descriptor not named here is closed in the child.
Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags,
                                        bool keep_fd_3) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd <= (keep_fd_3 ? 3 : 2); ++fd) {
    if (int error = ::posix_spawn_file_actions_addinherit_np(actions, fd)) {
      return fail(IoFailure::from_errno(error));
    }
  }
  return {};
}

// macOS has no way to have a child killed with its parent; the system's ditto cannot be
// changed to watch for it either. An interrupted unpack runs to its end.
Result<pid_t> start_tied_to_launcher(const SpawnRequest& request) {
  return posix_start(request, false);
}

}  // namespace tavon
