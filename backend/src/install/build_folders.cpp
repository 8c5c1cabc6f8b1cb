#include "install/build_folders.hpp"

#include "files.hpp"
#include "process/folder_users.hpp"

namespace tavon {
namespace {

LauncherError game_running(const std::filesystem::path& install_folder) {
  return LauncherError::install("the game is running; close it first")
      .note("the running game's folder: " + install_folder.string());
}

}  // namespace

Result<UniqueFd> mark_in_use_by_game(const std::filesystem::path& install_folder) {
  auto lock = lock_shared(install_folder);
  if (lock) return std::move(*lock);
  if (is_lock_conflict(lock.error())) {
    return fail(
        LauncherError::launch("an install is replacing the game; try again when it is done"));
  }
  return UniqueFd();
}

Result<UniqueFd> take_for_replacing(const std::filesystem::path& install_folder) {
  auto lock = lock_exclusively(install_folder);
  if (!lock && is_lock_conflict(lock.error())) return fail(game_running(install_folder));
  // The lock knows only the games the launcher started that kept its descriptor; the
  // system knows one started from the Finder, or one that closed or reused descriptor 3.
  if (auto user = find_folder_user(install_folder)) {
    return fail(game_running(install_folder)
                    .note("process " + std::to_string(user->pid) + " " + user->how));
  }
  return lock ? std::move(*lock) : UniqueFd();
}

Result<void> refuse_if_game_runs(const std::filesystem::path& install_folder) {
  TRY(take_for_replacing(install_folder));
  return {};
}

}  // namespace tavon
