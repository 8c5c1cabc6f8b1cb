/*
 * Builds a Config from build-time constants; release_keys and launcher_feed_url stay empty.
 */
#include "config.hpp"

#include "build_config.hpp"

namespace tavon {

Config build_config() {
  return Config{build::kPlatformKey, build::kAuthBaseUrl, build::kManifestUrl, HttpSettings{}};
}

}  // namespace tavon
