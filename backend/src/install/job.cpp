#include "install/job.hpp"

// Placeholder until the install pipeline lands.
namespace tavon {
Result<InstallState> download_and_install(const AppContext&, const Manifest&, const std::string&) {
  return fail(LauncherError::install("not available in this build"));
}
}  // namespace tavon
