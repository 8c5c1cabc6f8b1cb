#pragma once
// tavon-publish verify: the launcher's verdict on a manifest or its own update feed, before
// it is uploaded.

#include "options.hpp"

namespace tavon::release {

// Prints the verdict of a launcher holding the options' keys; gives the exit status:
// 0 accepted, 1 refused (or a file it names has other bytes), 2 the keys or the document
// cannot be read.
int verify_release_file(const VerifyOptions& options);

}  // namespace tavon::release
