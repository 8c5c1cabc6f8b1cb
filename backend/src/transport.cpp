/*
 * Builds the JSON text of replies and events, passing every value through message_text except an
 * event's payload.
 */
#include "transport.hpp"

namespace tavon {

std::string message_text(const Json& value) {
  // Indent -1 keeps the dump on one line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string reply_message(std::string_view key, const Json& id, const Reply& reply) {
  Json message = Json::object();
  message[std::string(key)] = id;
  message["ok"] = reply.ok;
  message[reply.ok ? "value" : "error"] = reply.value;
  return message_text(message);
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string message = "{\"event\":" + message_text(Json(std::string(event))) + ",\"payload\":";
  // Spliced in unparsed: the caller must supply valid JSON on one line.
  message += payload_json;
  return message + "}";
}

void MessageEventSink::emit(std::string_view event, std::string payload_json) {
  send_(event_message(event, payload_json));
}

}  // namespace tavon
