#pragma once
// Signing in against the authentication server, and launch tickets.

#include <string>

#include "app.hpp"
#include "error.hpp"
#include "session.hpp"

namespace tavon {

// Signs in and replaces the session in the slot; gives the user name as the server
// spells it.
Result<std::string> auth_login(const AppContext& app, SessionSlot& slot,
                               const std::string& username, const std::string& password);

// A server ticket for a session token.
Result<std::string> request_launch_ticket(const AppContext& app, const std::string& session_token);

// The guest ticket: "dev-ticket-" and the current Unix time in whole seconds.
std::string dev_ticket();

// A server ticket for the signed-in player, or a guest ticket when nobody is signed in.
Result<std::string> obtain_launch_ticket(const AppContext& app, SessionSlot& slot);

}  // namespace tavon
