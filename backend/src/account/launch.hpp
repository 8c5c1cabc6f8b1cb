#pragma once
// Finding, starting and watching the game.

#include <filesystem>
#include <optional>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"
#include "session.hpp"

namespace tavon {

Result<void> launch_game(const AppContext& app, SessionSlot& slot);

Result<void> launch_from_state(const InstallState& state, const std::string& ticket);

Result<std::filesystem::path> locate_executable(const std::filesystem::path& install_folder,
                                                const std::string& executable);

std::optional<std::filesystem::path> resolve_spawn_target(const std::filesystem::path& located);

// Fails with a "launch: " error unless `program`, with every link on its way followed,
// lies inside the install folder.
Result<void> require_inside(const std::filesystem::path& install_folder,
                            const std::filesystem::path& program);

}  // namespace tavon
