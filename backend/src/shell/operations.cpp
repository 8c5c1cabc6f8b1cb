/*
 * Answers the page's shell requests from one constant table. A row ties an operation name to an
 * access rule and, where there is one, a handler; find_operation picks the row for a name.
 * Handlers share one signature: they take what they need from the JSON arguments, act on the
 * window, opener, config or outbox in the context, and return a JSON value or an error text. They
 * do not test the row's access themselves, so the permission check has to come before the handler
 * call.
 */
#include "shell/operations.hpp"

#include <algorithm>

#include "game/openers.hpp"
#include "shell/app_config.hpp"
#include "shell/outbox.hpp"
#include "shell/shell.hpp"
#include "transport.hpp"

namespace tavon::shell {
namespace {

// Copies the text out of `args`. A missing key and a value of another type, such as the number 5,
// give the same error, which names the key.
std::expected<std::string, std::string> text_argument(const Json& args, const char* key) {
  auto member = args.find(key);
  if (member == args.end() || !member->is_string()) {
    return std::unexpected(std::string("missing text argument `") + key + "`");
  }
  return member->get<std::string>();
}

// The field is a template argument, so each field gets a plain function of its own whose address
// fits in the constexpr table. The string_view is copied into a std::string to make the JSON
// value.
template <std::string_view AppIdentity::*Field>
OperationResult identity(OperationContext& context, const Json&) {
  return Json(std::string(context.config.identity.*Field));
}

OperationResult single_window(OperationContext&, const Json&) {
  return Json(false);
}

// Subscriptions live in the page's bridge script; every event reaches the page.
OperationResult subscription(OperationContext&, const Json& args) {
  // Only checks that the event name is text; nothing is recorded on this side.
  TRY(text_argument(args, "event"));
  return Json(nullptr);
}

// Sends the page's own event back to it through the outbox, where it lines up behind the messages
// already queued. The null result means queued, not received.
OperationResult emit(OperationContext& context, const Json& args) {
  std::string event = TRY(text_argument(args, "event"));
  auto payload = args.find("payload");
  bool has_payload = payload != args.end();
  // A repeated key inside the payload has no JSON form to pass on.
  if (has_payload && holds_duplicate(*payload)) {
    return std::unexpected("duplicate field in the payload of `" + event + "`");
  }
  // An event without a payload carries the text null.
  context.outbox.post(event_message(event, has_payload ? message_text(*payload) : "null"));
  return Json(nullptr);
}

// Makes one handler for each argument-less WindowControl action. The actions return void, so the
// page gets null and no word of a failure.
template <void (WindowControl::*Action)()>
OperationResult window_action(OperationContext& context, const Json&) {
  (context.window.*Action)();
  return Json(nullptr);
}

// With developer tools switched off in the config this does nothing and still answers null, so the
// page sees a success rather than a refusal.
OperationResult toggle_developer_tools(OperationContext& context, const Json&) {
  if (context.config.window.developer_tools) context.window.toggle_developer_tools();
  return Json(nullptr);
}

// Reports what the config says, without asking the window.
template <bool WindowSettings::*Setting>
OperationResult window_setting(OperationContext& context, const Json&) {
  return Json(context.config.window.*Setting);
}

// `auto` lets one template serve members of different types: title is a string, scale_factor a
// double, focused a bool. The window is asked on each call; nothing is cached here.
template <auto Field>  // a member of WindowState
OperationResult window_state(OperationContext& context, const Json&) {
  return Json(context.window.state().*Field);
}

OperationResult window_size(OperationContext& context, const Json&) {
  // One state() call supplies both numbers, so the width and height come from the same snapshot.
  WindowState state = context.window.state();
  return Json{{"width", state.width}, {"height", state.height}};
}

OperationResult window_position(OperationContext& context, const Json&) {
  WindowState state = context.window.state();
  return Json{{"x", state.x}, {"y", state.y}};
}

// Does not look at the URL's scheme. PagePermissions::check does that, on the same "url" argument,
// but only for rows made with external_url_only; a row made with granted would skip it.
OperationResult open_url(OperationContext& context, const Json& args) {
  std::string url = TRY(text_argument(args, "url"));
  // The opener may be null, so this test has to stand before the call through it.
  if (!context.opener) return std::unexpected("no opener is available");
  if (auto opened = context.opener->open(url); !opened) {
    return std::unexpected(opened.error().detail());
  }
  return Json(nullptr);
}

// Takes the same steps as open_url: argument, opener, then the call, whose error detail becomes
// the text the page gets.
OperationResult reveal_item(OperationContext& context, const Json& args) {
  std::string path = TRY(text_argument(args, "path"));
  if (!context.opener) return std::unexpected("no opener is available");
  if (auto revealed = reveal_item_in_dir(*context.opener, path); !revealed) {
    return std::unexpected(revealed.error().detail());
  }
  return Json(nullptr);
}

// With a name alone the handler stays null: the row passes the permission check, but there is
// nothing to run.
constexpr Operation granted(std::string_view name, OperationHandler handler = nullptr,
                            std::string_view page_method = {}, std::string_view page_params = {}) {
  return {name, Access::Granted, handler, page_method, page_params};
}

// Takes no handler: a refused operation never reaches code.
constexpr Operation refused(std::string_view name, std::string_view page_method,
                            std::string_view page_params) {
  return {name, Access::Refused, nullptr, page_method, page_params};
}

// The handler has no default here, unlike in granted. It must take its target from "url", the one
// argument the permission check examines; a target under another key would go unchecked.
constexpr Operation external_url_only(std::string_view name, OperationHandler handler,
                                      std::string_view page_method = {},
                                      std::string_view page_params = {}) {
  return {name, Access::ExternalUrlOnly, handler, page_method, page_params};
}

// Names in page_params must be the keys the handler reads: "event,payload" fits the two lookups in
// emit. A name that no row covers is refused just like a Refused row, so the refused rows matter
// for the page methods they carry.
constexpr Operation kLauncherOperations[] = {
    // Application information and application-level listeners.
    granted("app:name", identity<&AppIdentity::name>),
    granted("app:version", identity<&AppIdentity::version_text>),
    granted("app:identifier", identity<&AppIdentity::identifier>),
    granted("app:bundle_type"),
    granted("app:shell_version"),
    granted("app:supports_multiple_windows", single_window),
    granted("app:register_listener"),
    granted("app:remove_listener"),
    // Events. listen() in the page script makes its own listen and unlisten calls.
    granted("event:listen", subscription),
    granted("event:unlisten", subscription),
    granted("event:emit", emit, "emit", "event,payload"),
    granted("event:emit_to", emit),
    // The current window: queries.
    granted("window:outer_position", window_position, "outerPosition"),
    granted("window:inner_position", window_position),
    granted("window:outer_size", window_size, "outerSize"),
    granted("window:inner_size", window_size, "innerSize"),
    granted("window:scale_factor", window_state<&WindowState::scale_factor>, "scaleFactor"),
    granted("window:current_monitor"),
    granted("window:primary_monitor"),
    granted("window:monitor_from_point"),
    granted("window:available_monitors"),
    granted("window:get_all_windows"),
    granted("window:cursor_position"),
    granted("window:title", window_state<&WindowState::title>, "title"),
    granted("window:theme"),
    granted("window:is_always_on_top"),
    granted("window:is_closable", window_setting<&WindowSettings::closable>),
    granted("window:is_decorated", window_setting<&WindowSettings::decorated>, "isDecorated"),
    granted("window:is_enabled"),
    granted("window:is_focused", window_state<&WindowState::focused>, "isFocused"),
    granted("window:is_fullscreen", window_state<&WindowState::fullscreen>),
    granted("window:is_maximizable", window_setting<&WindowSettings::maximizable>),
    granted("window:is_maximized", window_state<&WindowState::maximized>, "isMaximized"),
    granted("window:is_minimizable", window_setting<&WindowSettings::minimizable>),
    granted("window:is_minimized", window_state<&WindowState::minimized>, "isMinimized"),
    granted("window:is_resizable", window_setting<&WindowSettings::resizable>, "isResizable"),
    granted("window:is_visible", window_state<&WindowState::visible>, "isVisible"),
    // The current window: actions. Nothing that changes its size, place or look.
    granted("window:minimize", window_action<&WindowControl::minimize>, "minimize"),
    granted("window:close", window_action<&WindowControl::close>, "close"),
    granted("window:start_dragging", window_action<&WindowControl::start_dragging>,
            "startDragging"),
    granted("window:toggle_maximize", window_action<&WindowControl::toggle_maximize>,
            "toggleMaximize"),
    refused("window:set_size", "setSize", "width,height"),
    refused("window:set_position", "setPosition", "x,y"),
    refused("window:set_title", "setTitle", "title"),
    refused("window:set_resizable", "setResizable", "resizable"),
    refused("window:set_decorations", "setDecorations", "decorations"),
    refused("window:set_always_on_top", "setAlwaysOnTop", "alwaysOnTop"),
    // The webview.
    granted("webview:get_all_webviews"),
    granted("webview:webview_position"),
    granted("webview:webview_size"),
    granted("webview:toggle_devtools", toggle_developer_tools),
    // Opening things with the system's handlers; never a local path.
    external_url_only("opener:open_url", open_url, "openUrl", "url"),
    granted("opener:reveal_item_in_dir", reveal_item, "revealItemInDir", "path"),
    refused("opener:open_path", "openPath", "path"),
    external_url_only("process:open", open_url),
    // The shell's standard menu, tray icon, image and resource operations, and paths.
    granted("menu:*"),
    granted("tray:*"),
    granted("image:*"),
    granted("resources:close"),
    granted("path:basename"),
    granted("path:dirname"),
    granted("path:extname"),
    granted("path:is_absolute"),
    granted("path:join"),
    granted("path:normalize"),
    granted("path:resolve"),
    granted("path:resolve_directory"),
};

// A page method calls one operation, never a whole area.
static_assert(std::ranges::none_of(kLauncherOperations, [](const Operation& operation) {
  // Checked at compile time: giving "menu:*" a page method would stop the build.
  return !operation.page_method.empty() && operation.name.ends_with(":*");
}));

}  // namespace

// The table has static storage, so the span and the row pointers found through it stay valid for
// the whole run.
std::span<const Operation> launcher_operations() {
  return kLauncherOperations;
}

// An exact name wins wherever it stands, because the loop goes on after noting an area row. For
// "menu:new" the colon is at 4, so "menu:" is compared with "menu:*" less its star, and that row
// is returned if no exact one turns up. Null means that no row covers the name.
const Operation* find_operation(std::span<const Operation> operations, std::string_view name) {
  auto colon = name.find(':');
  const Operation* area = nullptr;
  for (const Operation& operation : operations) {
    if (operation.name == name) return &operation;
    // The length test keeps a bare "menu:", with no operation after the colon, from matching the
    // area row.
    if (!area && colon != std::string_view::npos && colon + 1 < name.size() &&
        operation.name.ends_with(":*") &&
        operation.name.substr(0, operation.name.size() - 1) == name.substr(0, colon + 1)) {
      area = &operation;
    }
  }
  return area;
}

}  // namespace tavon::shell
