#include "shell/permissions.hpp"

#include <array>

namespace tavon::shell {
namespace {

constexpr auto kLauncherGrants = std::to_array<Grant>({
    // Application information and application-level listeners.
    {"app:name"},
    {"app:version"},
    {"app:identifier"},
    {"app:bundle_type"},
    {"app:shell_version"},
    {"app:supports_multiple_windows"},
    {"app:register_listener"},
    {"app:remove_listener"},
    // Events.
    {"event:listen"},
    {"event:unlisten"},
    {"event:emit"},
    {"event:emit_to"},
    // The current window: queries.
    {"window:outer_position"},
    {"window:inner_position"},
    {"window:outer_size"},
    {"window:inner_size"},
    {"window:scale_factor"},
    {"window:current_monitor"},
    {"window:primary_monitor"},
    {"window:monitor_from_point"},
    {"window:available_monitors"},
    {"window:get_all_windows"},
    {"window:cursor_position"},
    {"window:title"},
    {"window:theme"},
    {"window:is_always_on_top"},
    {"window:is_closable"},
    {"window:is_decorated"},
    {"window:is_enabled"},
    {"window:is_focused"},
    {"window:is_fullscreen"},
    {"window:is_maximizable"},
    {"window:is_maximized"},
    {"window:is_minimizable"},
    {"window:is_minimized"},
    {"window:is_resizable"},
    {"window:is_visible"},
    // The current window: actions. Nothing that changes its size, place or look.
    {"window:minimize"},
    {"window:close"},
    {"window:start_dragging"},
    {"window:toggle_maximize"},
    // The webview.
    {"webview:get_all_webviews"},
    {"webview:webview_position"},
    {"webview:webview_size"},
    {"webview:toggle_devtools"},
    // Opening things with the system's handlers.
    {"opener:open_url", true},
    {"opener:reveal_item_in_dir"},
    {"process:open", true},
    // The shell's standard menu, tray icon, image and resource operations, and paths.
    {"menu:*"},
    {"tray:*"},
    {"image:*"},
    {"resources:close"},
    {"path:basename"},
    {"path:dirname"},
    {"path:extname"},
    {"path:is_absolute"},
    {"path:join"},
    {"path:normalize"},
    {"path:resolve"},
    {"path:resolve_directory"},
});

constexpr PagePermissions kLauncherPermissions{"main", kLauncherGrants};

bool covers(std::string_view granted, std::string_view operation) {
  if (granted.ends_with(":*")) {
    std::string_view area = granted.substr(0, granted.size() - 1);  // keeps the colon
    return operation.starts_with(area) && operation.size() > area.size();
  }
  return granted == operation;
}

}  // namespace

std::expected<void, std::string> PagePermissions::check(std::string_view window,
                                                        std::string_view operation,
                                                        const Json& args) const {
  auto refuse = [&](const std::string& why) {
    return std::unexpected("forbidden: `" + std::string(operation) + "` " + why);
  };
  if (window != window_label) {
    return refuse("is not granted to window `" + std::string(window) + "`");
  }
  for (const Grant& grant : grants) {
    if (!covers(grant.operation, operation)) continue;
    if (!grant.external_url_only) return {};
    auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string()) return refuse("needs a `url` text argument");
    if (!is_external_url(url->get_ref<const std::string&>())) {
      return refuse("may open only mailto:, tel:, http:// and https:// URLs, not `" +
                    url->get<std::string>() + "`");
    }
    return {};
  }
  return refuse("is not granted to window `" + std::string(window) + "`");
}

const PagePermissions& launcher_permissions() {
  return kLauncherPermissions;
}

bool is_external_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace tavon::shell
