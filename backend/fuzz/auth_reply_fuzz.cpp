// The authentication server's replies, through the real client: a loopback server in
// this process answers each request with the input. The first byte picks the request
// (even: sign-in, odd: ticket); the rest is the reply's body, sent with status 200.
// A reply that is taken must be the record it claims to be.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "account/auth.hpp"
#include "json.hpp"

namespace {

using namespace tavon;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "auth_reply_fuzz: %s\n", why);
  std::abort();
}

struct ReplyServer {
  ReplyServer() {
    server.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(body, "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) fail("no loopback port");
    thread = std::thread([this] { server.listen_after_bind(); });
  }

  httplib::Server server;
  std::mutex mutex;
  std::string body;
  int port = 0;
  std::thread thread;
};

// The string member `key` of the reply, when the reply is an object that has one.
std::optional<std::string> member(const std::string& body, const char* key) {
  auto document = parse_json(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto found = document->find(key);
  if (found == document->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lives for the whole run; libFuzzer ends the process without unwinding.
  static ReplyServer* server = new ReplyServer;
  static auto app = std::make_shared<AppContext>(AppContext{
      .config = Config{.platform_key = "mac",
                       .auth_base_url = "http://127.0.0.1:" + std::to_string(server->port)},
      .home = HomeSource{[] { return std::optional<std::string>(); },
                         [] { return std::optional<std::string>(); }},
  });
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::lock_guard lock(server->mutex);
    server->body = body;
  }

  if (data[0] % 2 == 0) {
    SessionSlot slot;
    auto name = auth_login(*app, slot, "player", "secret");
    if (!name) return 0;
    if (!member(body, "session")) fail("a sign-in reply without a session was taken");
    if (*name != member(body, "username")) fail("the user name is not the server's");
    if (slot.username() != *name) fail("the session slot does not hold the new session");
  } else {
    auto ticket = request_launch_ticket(*app, "session-token");
    if (ticket && *ticket != member(body, "ticket")) fail("the ticket is not the server's");
  }
  return 0;
}
