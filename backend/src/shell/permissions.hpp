#pragma once
// What the page may ask the shell for, beyond the command table: the rows of the shell's
// operation table (operations.hpp) granted to a window. Anything not granted is refused
// here, before any handler runs.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json.hpp"
#include "shell/operations.hpp"

namespace tavon::shell {

struct PagePermissions {
  std::string_view window_label;  // the window the grants belong to
  std::span<const Operation> operations;

  // The row of `operation` when it is granted, with `args`, to the page in `window`;
  // otherwise the refusal the page sees.
  std::expected<const Operation*, std::string> check(std::string_view window,
                                                     std::string_view operation,
                                                     const Json& args) const;
};

// The grants of the launcher window "main".
const PagePermissions& launcher_permissions();

// True for URLs of the schemes a page may open: mailto:, tel:, http:// and https://.
bool is_external_url(std::string_view url);

}  // namespace tavon::shell
