/*
 * Decides whether the page may run an operation: check() finds the row, then tests the window
 * label, the access and, for ExternalUrlOnly rows, the URL's prefix.
 */
#include "shell/permissions.hpp"

namespace tavon::shell {

std::expected<const Operation*, std::string> PagePermissions::check(std::string_view window,
                                                                    std::string_view operation,
                                                                    const Json& args) const {
  auto refuse = [&](const std::string& why) {
    return std::unexpected("forbidden: `" + std::string(operation) + "` " + why);
  };
  const Operation* row = find_operation(operations, operation);
  // find_operation gives null for an uncovered name, so !row must be tested before row->access.
  if (window != window_label || !row || row->access == Access::Refused) {
    return refuse("is not granted to window `" + std::string(window) + "`");
  }
  if (row->access == Access::ExternalUrlOnly) {
    // Arguments that are not an object count as a missing `url`.
    auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string()) return refuse("needs a `url` text argument");
    if (!is_external_url(url->get_ref<const std::string&>())) {
      return refuse("may open only mailto:, tel:, http:// and https:// URLs, not `" +
                    url->get<std::string>() + "`");
    }
  }
  return row;
}

const PagePermissions& launcher_permissions() {
  static const PagePermissions permissions{"main", launcher_operations()};
  return permissions;
}

bool is_external_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace tavon::shell
