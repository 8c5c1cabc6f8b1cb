/*
 * Builds the launcher's configuration from build-time constants; one platform key fills both the
 * config and the user agent, whose form is `name/version (platform)`.
 */
#include "build_config.hpp"

#include <utility>

#include "release_keys.hpp"

namespace tavon {

Config build_config() {
  HttpSettings http;
  http.user_agent = launcher_user_agent(build::kPlatformKey);
  return Config{build::kPlatformKey, build::kAuthBaseUrl, build::kManifestUrl, std::move(http),
                build::release_key_pems(), build::kLauncherFeedUrl};
}

std::string launcher_user_agent(std::string_view platform_key) {
  return std::string(build::kProductName) + "/" + build::kVersion + " (" +
         std::string(platform_key) + ")";
}

}  // namespace tavon
