#pragma once
// Which texts can serve as a plain file or folder name: the launcher refuses a manifest
// whose project or version cannot, so a release must never carry one.

#include <optional>
#include <string>
#include <string_view>

namespace tavon::release {

// Why `text` cannot be a plain name ("is empty", "contains \"/\""...), or none when it can.
std::optional<std::string> plain_name_problem(std::string_view text);

}  // namespace tavon::release
