#pragma once
// Scripts built into the shell from its .js files at build time.

#include <string_view>

namespace tavon::shell {

// bridge.js: defines window.__shell; shared by every shell backend.
std::string_view bridge_script();

}  // namespace tavon::shell
