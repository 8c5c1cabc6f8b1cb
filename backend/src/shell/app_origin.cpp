/*
 * Builds and takes apart addresses at the app's own origin by exact, case-sensitive comparison.
 */
#include "shell/app_origin.hpp"

namespace tavon::shell {

bool is_app_url(std::string_view uri) {
  // The prefix ends in a slash, so a longer host such as "localhost2" does not match.
  return uri.starts_with(kAppOriginPrefix);
}

bool is_app_origin(std::string_view scheme, std::string_view host, int port) {
  return scheme == kAppScheme && host == kAppHost && port == 0;
}

std::string app_url(std::string_view asset_path) {
  if (asset_path.starts_with('/')) asset_path.remove_prefix(1);
  return std::string(kAppOriginPrefix) + std::string(asset_path);
}

// The result points into `uri` and lives no longer than its text.
std::optional<std::string_view> app_path(std::string_view uri) {
  if (!is_app_url(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOriginPrefix.size() - 1);  // keeps the slash
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace tavon::shell
