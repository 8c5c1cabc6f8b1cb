// The launcher's version, compiled apart (see build_config.hpp).
#include "build_config.hpp"

namespace tavon::build {
const char kVersion[] = TAVON_APP_VERSION_TEXT;
}  // namespace tavon::build
