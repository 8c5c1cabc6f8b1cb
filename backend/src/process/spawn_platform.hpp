#pragma once
// The parts of starting a child that differ between Linux (spawn_linux.cpp) and macOS
// (spawn_macos.cpp).

#include <spawn.h>

#include "error.hpp"
#include "process/spawn.hpp"

namespace tavon {

// A pipe whose two ends are close-on-exec.
Result<void> open_cloexec_pipe(int (&ends)[2]);

// Makes the child get no descriptor but the three standard streams (and descriptor 3 when
// keep_fd_3), even ones that other threads opened without close-on-exec. May add to the
// spawn flags.
Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short& flags,
                                        bool keep_fd_3);

// Starts a child that the system ends when the launcher dies, where it can; elsewhere the
// same as posix_start(request, false).
Result<pid_t> start_tied_to_launcher(const SpawnRequest& request);

// The common start through posix_spawn (spawn.cpp).
Result<pid_t> posix_start(const SpawnRequest& request, bool own_session);

// A program looked up on PATH and found in none of its folders: the system's "no such
// file", with a note naming the program and the folders.
LauncherError not_found_on_path(const std::string& program);

}  // namespace tavon
