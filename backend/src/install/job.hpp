#pragma once
// The download-verify-unpack job behind Install and Update.

#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"

namespace tavon {

// `signed_source` is the manifest object as the page sent it: a launcher built with release
// keys checks its signature before anything else, and refuses without it.
Result<InstallState> download_and_install(const AppContext& app, const Manifest& manifest,
                                          const std::string& manifest_url,
                                          const Json* signed_source = nullptr);

}  // namespace tavon
