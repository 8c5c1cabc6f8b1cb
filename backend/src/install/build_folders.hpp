#pragma once
// The installed builds' folders while games run from them. A started game inherits a
// shared lock on its build's folder, and so does everything it starts; the kernel drops
// the lock when the last of them ends, however the launcher fared in between. An install
// never replaces or deletes a folder that is locked so, nor one that the system says a
// process runs from (a game started by hand, or one that dropped the lock).

#include <filesystem>

#include "error.hpp"
#include "unique_fd.hpp"

namespace tavon {

// The lock a game is started with (see SpawnRequest::keep_open). Fails with a "launch: "
// error while an install is replacing the folder; any other failure to lock gives no
// descriptor, and the game starts unmarked.
Result<UniqueFd> mark_in_use_by_game(const std::filesystem::path& install_folder);

// "install: the game is running; close it first" when a game runs from the folder, with
// notes naming the folder and, when the system named it, the process.
Result<void> refuse_if_game_runs(const std::filesystem::path& install_folder);

// Takes the folder for replacing: an exclusive lock while it is moved aside and removed,
// or the error of refuse_if_game_runs. No descriptor when the folder does not exist or
// cannot be opened; the system is asked about it all the same.
Result<UniqueFd> take_for_replacing(const std::filesystem::path& install_folder);

}  // namespace tavon
