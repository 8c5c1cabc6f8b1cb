#include "config.hpp"

#include "build_config.hpp"

namespace tavon {

Config build_config() {
  return Config{build::kPlatformKey, build::kAuthBaseUrl, HttpSettings{}};
}

}  // namespace tavon
