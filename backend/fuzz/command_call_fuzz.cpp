// A call from the page, as the bridge receives it: the call itself, the grant check of
// shell operations and each command's arguments are decoded from any text, and every
// call that carries an id is answered exactly once.
//
// The commands run for real, against an application with no home folder and an
// authentication address nobody listens on, so nothing is written, downloaded or
// started: what is exercised is the decoding in front of them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "commands.hpp"
#include "shell/bridge_host.hpp"

namespace {

using namespace tavon;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "command_call_fuzz: %s\n", why);
  std::abort();
}

class NoWindow : public shell::WindowControl {
 public:
  void minimize() override {}
  void close() override {}
  void start_dragging() override {}
  void toggle_maximize() override {}
  void toggle_developer_tools() override {}
  shell::WindowState state() const override { return {}; }
};

class NoOpener : public Opener {
 public:
  Result<void> open(std::string_view) override { return {}; }
};

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

struct Bridge {
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{
      .config = Config{.platform_key = "mac",
                       .auth_base_url = "http://127.0.0.1:9",
                       .manifest_url = "http://127.0.0.1:9/manifest.json",
                       .http = {.connect_timeout = std::chrono::seconds(1),
                                .stall_timeout = std::chrono::seconds(1)}},
      .home = HomeSource{[] { return std::optional<std::string>(); },
                         [] { return std::optional<std::string>(); }},
      .events = std::make_shared<NoEvents>(),
      .opener = std::make_shared<NoOpener>(),
  });
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
  Dispatcher dispatcher{app, std::make_shared<SessionSlot>(), tasks};
  shell::AppConfig config = [] {
    auto config = shell::launcher_app_config();
    if (!config) fail("no launcher configuration");
    return *config;
  }();
  std::shared_ptr<shell::Outbox> outbox = std::make_shared<shell::Outbox>([] {});
  NoWindow window;
  shell::BridgeHost host{config, dispatcher, app->opener, outbox, window};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bridge* bridge = new Bridge;  // for the whole run
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bridge->host.handle(text);
  bridge->tasks->wait_idle();

  auto call = parse_json(text);
  // A text that is not JSON is still answered when its id can be read before the fault.
  bool has_id = call ? call->is_object() && call->contains("id") && (*call)["id"].is_string()
                     : top_level_string(text, "id").has_value();
  std::size_t replies = 0;
  for (const std::string& message : bridge->outbox->take()) {
    auto sent = parse_json(message);
    if (!sent || !sent->is_object()) fail("the bridge sent a text that is not a JSON object");
    if (sent->contains("reply")) ++replies;
  }
  if (replies != (has_id ? 1u : 0u)) fail("a call was not answered exactly once");
  return 0;
}
