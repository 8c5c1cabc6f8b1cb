#pragma once
// The per-user folders. These only compute paths: nothing is created or checked.

#include <filesystem>
#include <optional>

#include "app.hpp"
#include "error.hpp"

namespace tavon {

std::optional<std::filesystem::path> home_dir(const AppContext& app);
Result<std::filesystem::path> app_data_dir(const AppContext& app);
Result<std::filesystem::path> versions_dir(const AppContext& app);
Result<std::filesystem::path> cache_dir(const AppContext& app);
std::optional<std::filesystem::path> log_dir(const AppContext& app);

inline constexpr const char* kStateFileName = "launcher.json";

}  // namespace tavon
