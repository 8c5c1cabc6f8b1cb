#pragma once
// Starting the game from the recorded install.

#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"
#include "session.hpp"

namespace tavon {

Result<void> launch_game(const AppContext& app, SessionSlot& slot);

Result<void> launch_from_state(const InstallState& state, const std::string& ticket);

}  // namespace tavon
