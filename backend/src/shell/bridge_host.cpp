#include "shell/bridge_host.hpp"

#include "account/openers.hpp"

namespace tavon::shell {
namespace {

std::string reply_text(const std::string& id, const Reply& reply) {
  Json message = Json::object();
  message["reply"] = id;
  message["ok"] = reply.ok;
  message[reply.ok ? "value" : "error"] = reply.value;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<std::string, std::string> text_argument(const Json& args, const char* key) {
  auto member = args.find(key);
  if (member == args.end() || !member->is_string()) {
    return std::unexpected(std::string("missing text argument `") + key + "`");
  }
  return member->get<std::string>();
}

std::expected<Json, std::string> open_with(Opener* opener, const std::string& target) {
  if (!opener) return std::unexpected("no opener is available");
  if (auto opened = opener->open(target); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace

BridgeHost::BridgeHost(const AppConfig& config, Dispatcher& dispatcher,
                       std::shared_ptr<Opener> opener, std::shared_ptr<Outbox> outbox,
                       WindowControl& window)
    : config_(config),
      dispatcher_(dispatcher),
      opener_(std::move(opener)),
      outbox_(std::move(outbox)),
      window_(window) {}

void BridgeHost::handle(std::string_view message_text) {
  auto message = parse_json(message_text);
  if (!message) {
    // Answer what can be answered, so the page's call fails instead of waiting forever.
    if (auto call_id = top_level_string(message_text, "id")) {
      answer(*call_id, Reply::failure("malformed bridge call: " + message.error().description()));
    }
    return;
  }
  if (!message->is_object()) return;
  auto id = message->find("id");
  auto kind = message->find("kind");
  auto name = message->find("name");
  if (id == message->end() || !id->is_string()) return;
  std::string call_id = id->get<std::string>();
  for (const auto& [key, value] : message->items()) {
    if (detail::is_duplicate_marker(value)) {
      return answer(call_id,
                    Reply::failure("malformed bridge call: duplicate field `" + key + "`"));
    }
  }
  if (kind == message->end() || !kind->is_string() || name == message->end() ||
      !name->is_string()) {
    return answer(call_id, Reply::failure("malformed bridge call"));
  }
  static const Json kNoArguments = Json::object();
  auto args_member = message->find("args");
  const Json& args =
      args_member != message->end() && args_member->is_object() ? *args_member : kNoArguments;
  const std::string& call_name = name->get_ref<const std::string&>();

  if (*kind == "command") {
    // The program's own commands need no grant of their own.
    bool known = dispatcher_.dispatch(call_name, args, [outbox = outbox_, call_id](Reply reply) {
      outbox->post(reply_text(call_id, reply));
    });
    if (!known) answer(call_id, Reply::failure(unknown_command_text(call_name)));
    return;
  }
  if (*kind != "op") return answer(call_id, Reply::failure("malformed bridge call"));

  if (auto granted = config_.permissions->check(config_.window.label, call_name, args); !granted) {
    return answer(call_id, Reply::failure(granted.error()));
  }
  auto outcome = run_operation(call_name, args);
  answer(call_id, outcome ? Reply::success(std::move(*outcome)) : Reply::failure(outcome.error()));
}

void BridgeHost::answer(const std::string& id, const Reply& reply) {
  outbox_->post(reply_text(id, reply));
}

std::expected<Json, std::string> BridgeHost::run_operation(std::string_view name,
                                                           const Json& args) {
  const WindowSettings& settings = config_.window;
  if (name == "app:name") return Json(std::string(config_.identity.name));
  if (name == "app:version") return Json(std::string(config_.identity.version_text));
  if (name == "app:identifier") return Json(std::string(config_.identity.identifier));
  if (name == "app:supports_multiple_windows") return Json(false);

  // Subscriptions live in the page's bridge script; every event reaches the page.
  if (name == "event:listen" || name == "event:unlisten") {
    if (auto event = text_argument(args, "event"); !event) return std::unexpected(event.error());
    return Json(nullptr);
  }
  if (name == "event:emit" || name == "event:emit_to") {
    auto event = text_argument(args, "event");
    if (!event) return std::unexpected(event.error());
    auto payload = args.find("payload");
    bool has_payload = payload != args.end();
    // A repeated key inside the payload has no JSON form to pass on.
    if (has_payload && holds_duplicate(*payload)) {
      return std::unexpected("duplicate field in the payload of `" + *event + "`");
    }
    auto text = [](const Json& value) {
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    outbox_->post("{\"event\":" + text(Json(*event)) +
                  ",\"payload\":" + (has_payload ? text(*payload) : "null") + "}");
    return Json(nullptr);
  }

  static const std::pair<std::string_view, void (WindowControl::*)()> kActions[] = {
      {"window:minimize", &WindowControl::minimize},
      {"window:close", &WindowControl::close},
      {"window:start_dragging", &WindowControl::start_dragging},
      {"window:toggle_maximize", &WindowControl::toggle_maximize},
  };
  for (auto [action, run] : kActions) {
    if (name != action) continue;
    (window_.*run)();
    return Json(nullptr);
  }
  if (name == "webview:toggle_devtools") {
    if (settings.developer_tools) window_.toggle_developer_tools();
    return Json(nullptr);
  }
  if (name == "window:is_closable") return Json(settings.closable);
  if (name == "window:is_maximizable") return Json(settings.maximizable);
  if (name == "window:is_minimizable") return Json(settings.minimizable);
  if (name == "window:is_resizable") return Json(settings.resizable);
  if (name == "window:is_decorated") return Json(settings.decorated);
  if (name.starts_with("window:")) {
    WindowState state = window_.state();
    if (name == "window:title") return Json(state.title);
    if (name == "window:inner_size" || name == "window:outer_size") {
      return Json{{"width", state.width}, {"height", state.height}};
    }
    if (name == "window:outer_position" || name == "window:inner_position") {
      return Json{{"x", state.x}, {"y", state.y}};
    }
    if (name == "window:scale_factor") return Json(state.scale_factor);
    if (name == "window:is_maximized") return Json(state.maximized);
    if (name == "window:is_minimized") return Json(state.minimized);
    if (name == "window:is_fullscreen") return Json(state.fullscreen);
    if (name == "window:is_focused") return Json(state.focused);
    if (name == "window:is_visible") return Json(state.visible);
  }

  if (name == "opener:open_url" || name == "process:open") {
    return open_with(opener_.get(), TRY(text_argument(args, "url")));
  }
  if (name == "opener:reveal_item_in_dir") {
    std::string path = TRY(text_argument(args, "path"));
    if (!opener_) return std::unexpected("no opener is available");
    TRY(reveal_item_in_dir(*opener_, path));
    return Json(nullptr);
  }
  return std::unexpected("`" + std::string(name) + "` is not available in this shell");
}

}  // namespace tavon::shell
