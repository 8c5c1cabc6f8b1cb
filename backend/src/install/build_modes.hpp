#pragma once
// The modes an installed build may carry. An archive can ask for anything: a file that
// everyone may rewrite, a folder like /tmp, a program that runs as its owner. The player's
// game must not be open to other users of the machine, so after unpacking every file and
// folder loses its set-user-id, set-group-id and sticky bits and its write permission for
// group and others. Read and execute permissions stay as the archive gave them, but for a
// folder that its owner could neither list nor enter (mode 0000 or 0300): the owner may
// read and enter every folder of an installed build.

#include <sys/types.h>

#include <filesystem>

#include "error.hpp"

namespace tavon {

// The mode the rule above leaves on an entry that had `mode`.
mode_t installed_mode(mode_t mode, bool folder);

// Applies the rule above to `folder` and everything below it, without following links
// (a link's own mode means nothing). Fails with "io: " when a folder cannot be opened or
// a mode cannot be changed, naming the folder in a note.
Result<void> restrict_build_modes(const std::filesystem::path& folder);

}  // namespace tavon
