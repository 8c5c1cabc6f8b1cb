#pragma once
// The release manifest's JSON form, as the publishing tool writes it. The launcher only
// reads manifests, so the writer lives with the tools.

#include "install/records.hpp"
#include "json.hpp"

namespace tavon::release {

// Every key in field order; optional texts are written as null when absent. A platform
// without a build is left out of `client`.
Json encode_manifest(const Manifest& manifest);

}  // namespace tavon::release
