#pragma once
// Showing the install folder and the log folder in the file browser.

#include <memory>
#include <string>

#include "app.hpp"
#include "error.hpp"

namespace tavon {

Result<void> open_install_folder(const AppContext& app);
Result<void> open_logs(const AppContext& app);

}  // namespace tavon

namespace tavon {

// The system's opener: `open PATH` on macOS, `xdg-open PATH` elsewhere; detached, reaped.
std::shared_ptr<Opener> make_system_opener();

// An opener that starts `tool PATH` (a name looked up in PATH, or a path) the same way.
std::shared_ptr<Opener> make_tool_opener(std::string tool);

}  // namespace tavon
