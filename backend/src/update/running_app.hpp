#pragma once
// The app this launcher runs from, as the system sees it, and the platform's part of
// replacing it: where it is, whether it may be replaced here, the atomic exchange of two
// folders, and the check of a new app before it is let in (running_app_linux.cpp,
// running_app_macos.cpp).

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace tavon {

struct RunningApp {
  // The app: the .app bundle on the Mac; on Linux the folder of the launcher's programs.
  std::filesystem::path folder;
  // The running program, relative to `folder` ("launcher", "Contents/MacOS/launcher").
  std::filesystem::path program;
};

// The app of this process; an error when it runs outside one (a Mac program that is not
// in a bundle).
Result<RunningApp> find_running_app();

// Why the app cannot be replaced where it is, in words for the player ("the app's volume
// is read-only"); none when it can.
std::optional<std::string> replace_problem(const RunningApp& app);

// Exchanges the two paths in one step (both exist, on the same volume).
Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the app in `candidate` may replace the running one: on the Mac a valid code
// signature that satisfies the running app's designated requirement and the bundle version
// `version`; on Linux its launcher-cli answers --version with `version`. The error says why
// not.
Result<void> check_new_app(const std::filesystem::path& candidate, const RunningApp& running,
                           const std::string& version);

// The system's version ("12.6.1" on the Mac, VERSION_ID of /etc/os-release on Linux);
// none when it cannot be told.
std::optional<std::string> system_version();

namespace detail {
// What every system refuses alike: a read-only volume, a folder this user cannot write.
std::optional<std::string> volume_or_folder_problem(const RunningApp& app);
}  // namespace detail

}  // namespace tavon
