#include "account/openers.hpp"

// Placeholder until the account layer lands.
namespace tavon {
Result<void> open_install_folder(const AppContext&) {
  return fail(LauncherError::launch("not available in this build"));
}
Result<void> open_logs(const AppContext&) {
  return fail(LauncherError::launch("not available in this build"));
}
}  // namespace tavon
namespace tavon {
std::shared_ptr<Opener> make_system_opener() { return nullptr; }
}  // namespace tavon
