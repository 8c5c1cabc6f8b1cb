#pragma once
// The messages every transport sends (the window's bridge, the stdio driver): replies to
// calls and events, each one line of compact JSON, whatever the strings inside hold.

#include <functional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "commands.hpp"
#include "json.hpp"

namespace tavon {

// Compact JSON on one line. Text that is not UTF-8 is written with replacement
// characters: a reply or event must go out even when a file name or a server's text is
// not valid UTF-8.
std::string message_text(const Json& value);

// The key of a reply that names the call it answers: the stdio driver echoes the caller's
// "id"; the page's bridge says "reply", which tells its replies from events.
inline constexpr std::string_view kStdioReplyKey = "id";
inline constexpr std::string_view kBridgeReplyKey = "reply";

// {KEY:ID,"ok":true,"value":V} or {KEY:ID,"ok":false,"error":TEXT}.
std::string reply_message(std::string_view key, const Json& id, const Reply& reply);

// {"event":NAME,"payload":PAYLOAD}, the payload being JSON text already.
std::string event_message(std::string_view event, std::string_view payload_json);

// Backend events as messages, handed to a transport's `send` (its writer or queue) from
// whichever thread emits them.
class MessageEventSink final : public EventSink {
 public:
  explicit MessageEventSink(std::function<void(std::string message)> send)
      : send_(std::move(send)) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  std::function<void(std::string)> send_;
};

}  // namespace tavon
