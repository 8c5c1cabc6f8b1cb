#pragma once
// tavon-publish launcher: the launcher app packed into OUT_DIR/launcher/ and the signed
// feed that offers it to the launchers already out (update/launcher_feed.hpp).

#include <string>

#include "options.hpp"
#include "update/launcher_feed.hpp"

namespace tavon::release {

// "Tavon 0.2.0 for mac (system 12.0 or later)".
std::string describe_feed(const LauncherFeed& feed);

// Publishes, or says on standard error why not; gives the exit status (exit_status.hpp).
int publish_launcher(const LauncherOptions& options);

}  // namespace tavon::release
