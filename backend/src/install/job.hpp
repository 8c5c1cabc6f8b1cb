#pragma once
// The download-verify-unpack job behind Install and Update.

#include <optional>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"
#include "install/signature.hpp"

namespace tavon {

// What an install may download: a patch from the installed build where the manifest lists
// one (the archive when it cannot be used), or the archive alone.
enum class Download { PatchIfListed, WholeArchive };

// `signed_source` is the manifest object as the page sent it: a launcher built with release
// keys checks its signature before anything else, and refuses without it.
Result<InstallState> download_and_install(const AppContext& app, const Manifest& manifest,
                                          const std::string& manifest_url,
                                          const Json* signed_source = nullptr,
                                          Download download = Download::PatchIfListed);

// The job after that check: `release` is what verify_release gave (none for a launcher
// without release keys). The check is made again once the install lock is held, against
// whatever another launcher recorded meanwhile.
Result<InstallState> install_release(const AppContext& app, const Manifest& manifest,
                                     const std::string& manifest_url,
                                     const std::optional<SignedRelease>& release,
                                     Download download = Download::PatchIfListed);

}  // namespace tavon
