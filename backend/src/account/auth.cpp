#include "account/auth.hpp"

// Placeholder until the account layer lands.
namespace tavon {
Result<std::string> auth_login(const AppContext&, SessionSlot&, const std::string&, const std::string&) {
  return fail(LauncherError::auth("not available in this build"));
}
Result<std::string> request_launch_ticket(const AppContext&, const std::string&) {
  return fail(LauncherError::auth("not available in this build"));
}
std::string dev_ticket() { return "dev-ticket-0"; }
Result<std::string> obtain_launch_ticket(const AppContext&, SessionSlot&) {
  return fail(LauncherError::auth("not available in this build"));
}
}  // namespace tavon
