#pragma once
// Finding the game's executable below the install folder, and the program to start for it.

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace tavon {

Result<std::filesystem::path> locate_executable(const std::filesystem::path& install_folder,
                                                const std::string& executable);

std::optional<std::filesystem::path> resolve_spawn_target(const std::filesystem::path& located);

// Fails with a "launch: " error unless `program`, with every link on its way followed,
// lies inside the install folder.
Result<void> require_inside(const std::filesystem::path& install_folder,
                            const std::filesystem::path& program);

}  // namespace tavon
