#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process/spawn_platform.hpp"

namespace tavon {

Result<void> open_cloexec_pipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(IoFailure::from_errno(errno));
  return {};
}

Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short&) {
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions, 3)) {
    return fail(IoFailure::from_errno(error));
  }
  return {};
}

}  // namespace tavon
