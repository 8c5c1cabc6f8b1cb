/*
 * Turns one JSON text from the page into a command dispatch or a shell operation and sends the
 * outcome back as a reply posted to the outbox. Operations are answered before handle() returns; a
 * command's reply is posted whenever the dispatcher calls the callback it was given.
 */
#include "shell/bridge_host.hpp"

#include "transport.hpp"

namespace tavon::shell {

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
  // Valid JSON that is no object, such as an array, has no id to answer to and is dropped.
  if (!message->is_object()) return;
  auto id = message->find("id");
  auto kind = message->find("kind");
  auto name = message->find("name");
  // The id is settled before anything else is judged, because each failure below needs it to reach
  // the waiting call.
  if (id == message->end() || !id->is_string()) return;
  std::string call_id = id->get<std::string>();
  for (const auto& [key, value] : message->items()) {
    // Looks at the top-level members only; a field repeated inside args is not caught here.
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
  // Missing args, or args of another type such as a list, count as an empty object, so the code
  // below can rely on an object. The static gives the reference something lasting to bind to.
  const Json& args =
      args_member != message->end() && args_member->is_object() ? *args_member : kNoArguments;
  const std::string& call_name = name->get_ref<const std::string&>();

  if (*kind == "command") {
    // The program's own commands need no grant of their own.
    bool known = dispatcher_.dispatch(call_name, args, [outbox = outbox_, call_id](Reply reply) {
      outbox->post(reply_message(kBridgeReplyKey, call_id, reply));
    });
    if (!known) answer(call_id, Reply::failure(unknown_command_text(call_name)));
    return;
  }
  if (*kind != "op") return answer(call_id, Reply::failure("malformed bridge call"));

  auto operation = config_.permissions->check(config_.window.label, call_name, args);
  if (!operation) return answer(call_id, Reply::failure(operation.error()));
  // A granted operation may still have an empty handler, and calling an empty std::function would
  // throw.
  if (!(*operation)->handler) {
    return answer(call_id, Reply::failure("`" + call_name + "` is not available in this shell"));
  }
  // The context only borrows the window, opener and outbox, and lives on this stack frame: a
  // handler must not keep it.
  OperationContext context{config_, window_, opener_.get(), *outbox_};
  auto outcome = (*operation)->handler(context, args);
  answer(call_id, outcome ? Reply::success(std::move(*outcome)) : Reply::failure(outcome.error()));
}

void BridgeHost::answer(const std::string& id, const Reply& reply) {
  outbox_->post(reply_message(kBridgeReplyKey, id, reply));
}

}  // namespace tavon::shell
