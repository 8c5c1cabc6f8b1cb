/*
 * Refuses every launch step without reading its arguments: functions returning a Result fail with
 * the same launch error, so the session slot stays unlocked and unchanged.
 */
#include "account/launch.hpp"

// Placeholder until the account layer lands.
namespace tavon {
Result<void> launch_game(const AppContext&, SessionSlot&) {
  return fail(LauncherError::launch("not available in this build"));
}
Result<void> launch_from_state(const InstallState&, const std::string&) {
  return fail(LauncherError::launch("not available in this build"));
}
Result<std::filesystem::path> locate_executable(const std::filesystem::path&, const std::string&) {
  return fail(LauncherError::launch("not available in this build"));
}
std::optional<std::filesystem::path> resolve_spawn_target(const std::filesystem::path&) {
  // This return type carries no reason, so refusal is an empty optional.
  return std::nullopt;
}
}  // namespace tavon
