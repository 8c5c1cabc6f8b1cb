#include "build_config.hpp"

#include "release_keys.hpp"

namespace tavon {

Config build_config() {
  return Config{build::kPlatformKey, build::kAuthBaseUrl, build::kManifestUrl, HttpSettings{},
                build::release_key_pems()};
}

}  // namespace tavon
