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
// Revealing runs `open -R ITEM` on macOS, which only selects the item in the file
// browser, and opens the item's folder elsewhere.
std::shared_ptr<Opener> make_system_opener();

enum class RevealBy { OpeningFolder, SelectingItem };

// An opener that starts `tool PATH` (a name looked up in PATH, or a path) the same way;
// revealing runs `tool FOLDER`, or `tool -R ITEM` when it selects the item.
std::shared_ptr<Opener> make_tool_opener(std::string tool,
                                         RevealBy reveal = RevealBy::OpeningFolder);

// The page's "reveal a file in its folder", and nothing more: `path` must be absolute
// and name an item whose folder exists; anything else is refused with a path error whose
// detail gives the reason.
Result<void> reveal_item_in_dir(Opener& opener, std::string_view path);

}  // namespace tavon
