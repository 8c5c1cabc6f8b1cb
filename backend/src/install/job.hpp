#pragma once
// The download-verify-unpack job behind Install and Update.

#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"

namespace tavon {

Result<InstallState> download_and_install(const AppContext& app, const Manifest& manifest,
                                          const std::string& manifest_url);

}  // namespace tavon
