#pragma once
// The parts of starting a child that differ between Linux (spawn_linux.cpp) and macOS
// (spawn_macos.cpp).

#include <spawn.h>

#include "error.hpp"

namespace tavon {

// A pipe whose two ends are close-on-exec.
Result<void> open_cloexec_pipe(int (&ends)[2]);

// Makes the child get no descriptor but the three standard streams, even ones that other
// threads opened without close-on-exec. May add to the spawn flags.
Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags);

}  // namespace tavon
