/*
 * Compares the text of replies and events with exact JSON, key order included, then parses each
 * message again to show that it is valid.
 */
#include "transport.hpp"

#include <gtest/gtest.h>

namespace tavon {
namespace {

TEST(TransportMessages, AreOneLineOfJsonEvenForTextThatIsNotUtf8) {
  // The byte e9 starts a UTF-8 sequence that the newline breaks off, so it comes out as U+FFFD,
  // the bytes ef bf bd. The newline is escaped, which keeps the message on one line.
  const std::string not_utf8 = "caf\xe9\nnext";
  struct Case {
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {reply_message(kStdioReplyKey, 7, Reply::success(Json{{"a", 1}})),
       R"({"id":7,"ok":true,"value":{"a":1}})"},
      {reply_message(kStdioReplyKey, nullptr, Reply::failure("not JSON")),
       R"({"id":null,"ok":false,"error":"not JSON"})"},
      {reply_message(kBridgeReplyKey, "k3f9:1", Reply::success(nullptr)),
       R"({"reply":"k3f9:1","ok":true,"value":null})"},
      {reply_message(kBridgeReplyKey, "k3f9:2", Reply::failure(not_utf8)),
       "{\"reply\":\"k3f9:2\",\"ok\":false,\"error\":\"caf\xef\xbf\xbd\\nnext\"}"},
      {event_message("install-progress", R"({"phase":"download","bytes":1})"),
       R"({"event":"install-progress","payload":{"phase":"download","bytes":1}})"},
      {event_message(not_utf8, "null"), "{\"event\":\"caf\xef\xbf\xbd\\nnext\",\"payload\":null}"},
      {message_text(Json{{"path", not_utf8}}), "{\"path\":\"caf\xef\xbf\xbd\\nnext\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, c.expected);
    EXPECT_TRUE(parse_json(c.message)) << c.message;
  }
}

}  // namespace
}  // namespace tavon
