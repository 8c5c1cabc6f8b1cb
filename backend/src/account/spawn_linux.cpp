/*
 * Linux calls behind child starting: the pipe is close-on-exec from creation, and the child closes
 * descriptors from 3 up.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "account/spawn_platform.hpp"

namespace tavon {

int open_cloexec_pipe(int (&ends)[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

int pass_only_standard_streams(posix_spawn_file_actions_t* actions, short&) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace tavon
