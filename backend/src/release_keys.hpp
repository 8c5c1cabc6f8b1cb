#pragma once
// The public keys built into this launcher (TAVON_RELEASE_KEYS), as PEM texts; none in a
// build that checks no signature.

#include <string>
#include <vector>

namespace tavon::build {

std::vector<std::string> release_key_pems();

}  // namespace tavon::build
