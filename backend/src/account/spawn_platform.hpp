#pragma once
// The parts of starting a child that differ between Linux (spawn_linux.cpp) and macOS
// (spawn_macos.cpp). Each gives 0 or the system's error number.

#include <spawn.h>

namespace tavon {

// A pipe whose two ends are close-on-exec.
int open_cloexec_pipe(int (&ends)[2]);

// Makes the child get no descriptor but the three standard streams, even ones that other
// threads opened without close-on-exec. May add to the spawn flags.
int pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags);

}  // namespace tavon
