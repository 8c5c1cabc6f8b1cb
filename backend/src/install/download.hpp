#pragma once
// The download half of the install job: fetch the build's archive into the cache,
// hashing and writing each chunk as it arrives.

#include <filesystem>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"

namespace tavon {

// Emits the "download" events, creates (or truncates) the archive only once the server
// answered with success, and gives the body's SHA-256 as lower-case hexadecimal text.
// The archive is never held in memory whole and never read back.
Result<std::string> download_archive(const AppContext& app, const PlatformBuild& build,
                                     const std::filesystem::path& archive);

}  // namespace tavon
