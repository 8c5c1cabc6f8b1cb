#include "game/launch.hpp"

#include "account/auth.hpp"
#include "game/game_process.hpp"
#include "game/locate.hpp"
#include "install/build_folders.hpp"
#include "install/state_file.hpp"

namespace tavon {

Result<void> launch_game(const AppContext& app, SessionSlot& slot) {
  auto state = TRY(read_install_state(app));
  if (!state) return fail(LauncherError::launch("not installed"));
  // The ticket comes before the executable is looked for: an expired session is reported
  // even when the game is missing.
  std::string ticket = TRY(obtain_launch_ticket(app, slot));
  return launch_from_state(*state, ticket);
}

Result<void> launch_from_state(const InstallState& state, const std::string& ticket) {
  auto located = TRY(locate_executable(state.install_path, state.executable));
  auto target = resolve_spawn_target(located);
  if (!target) return fail(LauncherError::launch("no launchable binary under " + located.string()));
  TRY(require_inside(state.install_path, *target));  // a bundle's program may be a link too

  // The game and what it starts hold this lock while they run: no install replaces the
  // build under them, even after this launcher has quit.
  auto in_use = TRY(mark_in_use_by_game(state.install_path));
  GameCommand command{*target, {}, ticket, in_use.get()};
  if (state.server && !state.server->host.empty()) {
    command.arguments.push_back(state.server->host + ":" + std::to_string(state.server->port));
  }
  auto early_exit =
      TRY(noted(start_and_watch(command, kEarlyExitWatch), "program: " + target->string()));
  if (!early_exit) return {};
  std::string status =
      early_exit->code ? "Some(" + std::to_string(*early_exit->code) + ")" : std::string("None");
  return fail(
      LauncherError::launch("exited early (status=" + status + "): " + early_exit->error_output));
}

}  // namespace tavon
