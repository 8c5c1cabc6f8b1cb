#pragma once
// What the page may ask the shell for, beyond the command table. One table serves every
// shell backend; anything it does not grant is refused before any handler runs.
//
// Operations are named "area:operation" ("window:minimize", "opener:open_url"). A grant
// of "area:*" covers a whole area.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json.hpp"

namespace tavon::shell {

struct Grant {
  std::string_view operation;
  // When set, the operation's "url" argument must be a mailto:, tel:, http:// or
  // https:// URL: links go to the browser or mail program, never to a local file.
  bool external_url_only = false;
};

struct PagePermissions {
  std::string_view window_label;  // the window the grants belong to
  std::span<const Grant> grants;

  // Nothing when `operation` with `args` is granted to the page in `window`; otherwise
  // the refusal the page sees.
  std::expected<void, std::string> check(std::string_view window, std::string_view operation,
                                         const Json& args) const;
};

// The grants of the launcher window "main".
const PagePermissions& launcher_permissions();

// True for URLs of the schemes a page may open: mailto:, tel:, http:// and https://.
bool is_external_url(std::string_view url);

}  // namespace tavon::shell
