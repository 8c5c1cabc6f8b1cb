#pragma once
// "launcher.json": the record of the one installed build.

#include <optional>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"

namespace tavon {

// No value when nothing usable is installed: no file, a file that does not decode, or an
// install folder that is gone. Reading never repairs or rewrites the file.
Result<std::optional<InstallState>> read_install_state(const AppContext& app);

Result<void> write_install_state(const AppContext& app, const InstallState& state);

// Fails as write_install_state would fail for want of a writable folder, or with
// "launcher.json" being a folder; writes nothing that stays.
Result<void> check_state_writable(const AppContext& app);

}  // namespace tavon
