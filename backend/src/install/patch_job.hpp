#pragma once
// The install job's way through a patch: when the manifest lists a patch from the installed
// build, the patch is downloaded instead of the archive, checked like one, and applied into
// a staged build beside the install folder. Whatever keeps the patch from being used is
// said, and the job takes the archive instead; the working build is never touched.

#include <filesystem>
#include <optional>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/extract.hpp"
#include "install/records.hpp"

namespace tavon {

// The patch of the build's list that makes the manifest's build out of the installed one.
std::optional<PatchOffer> patch_for(const PlatformBuild& build, const Manifest& manifest,
                                    const InstallState& installed);

// What became of an attempt: the staged build, or why the patch was not used. `stops` is
// set for what would stop the archive's install too (no room for the download).
struct PatchOutcome {
  std::optional<StagedBuild> staged;
  std::optional<LauncherError> failure;
  bool stops = false;
};

// Downloads the patch into `cache` ("download" events with its size, then "verify"), and
// applies it to the installed build into a staging folder beside `install_folder`
// ("extract" events with the build's size).
PatchOutcome stage_by_patch(const AppContext& app, const Manifest& manifest,
                            const PatchOffer& offer, const InstallState& installed,
                            const std::filesystem::path& install_folder,
                            const std::filesystem::path& cache);

// The progress message of the archive's download after a patch could not be used.
std::string patch_fallback_message(const LauncherError& why);

}  // namespace tavon
