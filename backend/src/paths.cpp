#include "paths.hpp"

#include "build_config.hpp"
#include "utf8.hpp"

namespace tavon {

std::optional<std::filesystem::path> home_dir(const AppContext& app) {
  if (auto value = app.home.environment ? app.home.environment() : std::nullopt;
      value && !value->empty()) {
    return std::filesystem::path(*value);
  }
  if (auto value = app.home.account ? app.home.account() : std::nullopt; value && !value->empty()) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

Result<std::filesystem::path> app_data_dir(const AppContext& app) {
  auto home = home_dir(app);
  if (!home) return fail(LauncherError::path("app_data_dir: unknown path"));
  // The install folder is recorded as text and used from any working folder: a home that
  // is relative, or not UTF-8, would record a path nobody can use later.
  if (!home->is_absolute()) {
    return fail(LauncherError::path("app_data_dir: the home folder is not an absolute path")
                    .note("home folder: " + home->string()));
  }
  if (!is_valid_utf8(home->native())) {
    return fail(LauncherError::path("app_data_dir: the home folder's path is not UTF-8"));
  }
  return *home / "Library/Application Support" / build::kBundleIdentifier;
}

Result<std::filesystem::path> versions_dir(const AppContext& app) {
  return TRY(app_data_dir(app)) / "versions";
}

Result<std::filesystem::path> cache_dir(const AppContext& app) {
  return TRY(app_data_dir(app)) / "cache" / "downloads";
}

std::optional<std::filesystem::path> log_dir(const AppContext& app) {
  auto home = home_dir(app);
  if (!home) return std::nullopt;
  return *home / "Library" / "Logs" / build::kProductName;
}

}  // namespace tavon
