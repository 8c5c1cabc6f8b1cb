/*
 * Sends the bridge the JSON calls a page would send and checks the messages that come back. The
 * host carries out operations on the window and the opener and passes commands to the dispatcher;
 * replies and events collect in an outbox, which the tests empty once the tasks are idle. The
 * window and the opener only record what they were asked, so a refused call can be shown to have
 * had no effect. The closing tests use the outbox alone, for its order and its wake-ups.
 */
#include "shell/bridge_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fixtures.hpp"

namespace tavon::shell {
namespace {

// Notes each action by name in the order it came, so one comparison covers both what ran and in
// which order. Reading the state leaves no entry, and its fixed values give the size query a known
// answer.
class RecordingWindow : public WindowControl {
 public:
  void minimize() override { calls.push_back("minimize"); }
  void close() override { calls.push_back("close"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void toggle_developer_tools() override { calls.push_back("toggle_developer_tools"); }
  WindowState state() const override { return {.title = "Tavon", .width = 1280, .height = 720}; }
  std::vector<std::string> calls;
};

// The order of the members counts: the dispatcher is built from the app and the tasks, and the
// host from nearly everything above it. The host therefore comes last and is destroyed first.
struct BridgeFixture : ::testing::Test {
  test::TestApp app;
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
  Dispatcher dispatcher{app.app, std::make_shared<SessionSlot>(), tasks};
  AppConfig config = *launcher_app_config();
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>([] {});
  RecordingWindow window;
  BridgeHost host{config, dispatcher, app.opener, outbox, window};

  // Sends one call and returns everything the page was sent, in order.
  std::vector<Json> call(const Json& message) {
    host.handle(message.dump());
    // A reply may be posted by a task, so taking the messages before the tasks are idle could miss
    // it. Taking also empties the outbox, which keeps one call's messages out of the next result.
    tasks->wait_idle();
    std::vector<Json> sent;
    for (const std::string& text : outbox->take()) sent.push_back(Json::parse(text));
    return sent;
  }
  // The id is the same for all calls, which is enough because each is answered before the next is
  // sent.
  static Json op(std::string name, Json args = Json::object()) {
    return {{"id", "t:1"}, {"kind", "op"}, {"name", std::move(name)}, {"args", std::move(args)}};
  }
};

TEST_F(BridgeFixture, RefusesWhatIsNotGrantedBeforeAnythingRuns) {
  struct Refused {
    Json call;
    std::string error;
  };
  // The last case differs from the rest: opening a URL is granted as an operation, and it is the
  // scheme of the argument that is refused.
  const Refused cases[] = {
      {op("window:set_size", {{"width", 800}, {"height", 600}}),
       "forbidden: `window:set_size` is not granted to window `main`"},
      {op("window:set_position", {{"x", 0}, {"y", 0}}),
       "forbidden: `window:set_position` is not granted to window `main`"},
      {op("window:set_title", {{"title", "x"}}),
       "forbidden: `window:set_title` is not granted to window `main`"},
      {op("process:spawn", {{"program", "/bin/sh"}}),
       "forbidden: `process:spawn` is not granted to window `main`"},
      {op("opener:open_path", {{"path", "/usr/bin"}}),
       "forbidden: `opener:open_path` is not granted to window `main`"},
      {op("opener:open_url", {{"url", "file:///etc/passwd"}}),
       "forbidden: `opener:open_url` may open only mailto:, tel:, http:// and https:// URLs, "
       "not `file:///etc/passwd`"},
  };
  for (const Refused& c : cases) {
    // Comparing the full list also proves that nothing besides the one reply was sent.
    EXPECT_EQ(call(c.call),
              (std::vector<Json>{{{"reply", "t:1"}, {"ok", false}, {"error", c.error}}}));
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(app.opener->opened().empty());
}

// The rows the page script offers but the launcher window is never granted.
TEST_F(BridgeFixture, RefusesEveryRowMarkedRefusedWhateverItsArguments) {
  std::vector<std::string> refused;
  for (const Operation& operation : launcher_operations()) {
    if (operation.access == Access::Refused) refused.emplace_back(operation.name);
  }
  // The names are gathered from the table and then pinned here, so granting one of them, or
  // marking another as refused, fails until this list is changed too.
  EXPECT_EQ(refused,
            (std::vector<std::string>{"window:set_size", "window:set_position", "window:set_title",
                                      "window:set_resizable", "window:set_decorations",
                                      "window:set_always_on_top", "opener:open_path"}));
  for (const std::string& name : refused) {
    // Empty, unrelated and plausible arguments must all give the same text, which shows that the
    // refusal does not depend on them.
    for (const Json& args : {Json::object(), Json{{"path", "/usr/bin"}, {"width", 1}},
                             Json{{"url", "https://tavon.example/"}}}) {
      EXPECT_EQ(call(op(name, args)),
                (std::vector<Json>{
                    {{"reply", "t:1"},
                     {"ok", false},
                     {"error", "forbidden: `" + name + "` is not granted to window `main`"}}}));
    }
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(app.opener->opened().empty());
}

TEST_F(BridgeFixture, RunsGrantedOperations) {
  // An operation without a result still answers, with an explicit null as its value.
  const Json ok_null = {{"reply", "t:1"}, {"ok", true}, {"value", nullptr}};
  EXPECT_EQ(call(op("window:minimize")), std::vector<Json>{ok_null});
  EXPECT_EQ(call(op("window:start_dragging")), std::vector<Json>{ok_null});
  EXPECT_EQ(call(op("window:close")), std::vector<Json>{ok_null});
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "start_dragging", "close"}));

  EXPECT_EQ(call(op("opener:open_url", {{"url", "https://tavon.example/notes"}})),
            std::vector<Json>{ok_null});
  EXPECT_EQ(app.opener->opened(), std::vector<std::string>{"https://tavon.example/notes"});

  EXPECT_EQ(call(op("window:inner_size"))[0]["value"], (Json{{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(call(op("app:version"))[0]["value"], "0.0.9");
  EXPECT_EQ(call(op("window:is_resizable"))[0]["value"], false);
  // Granted but not provided by this shell: an error, not a crash or silence.
  EXPECT_EQ(call(op("tray:new"))[0]["error"], "`tray:new` is not available in this shell");
  EXPECT_EQ(call(op("path:join"))[0]["error"], "`path:join` is not available in this shell");

  // An event the page emits reaches it before the reply to the emit.
  EXPECT_EQ(call(op("event:emit", {{"event", "picked"}, {"payload", {{"id", 3}}}})),
            (std::vector<Json>{{{"event", "picked"}, {"payload", {{"id", 3}}}}, ok_null}));
  // A payload that is left out reaches the page as null, not as a missing field.
  EXPECT_EQ(call(op("event:emit", {{"event", "bare"}})),
            (std::vector<Json>{{{"event", "bare"}, {"payload", nullptr}}, ok_null}));
  EXPECT_EQ(call(op("event:emit", {{"payload", 1}}))[0]["error"], "missing text argument `event`");
}

TEST_F(BridgeFixture, RevealsAnItemOnlyByOpeningTheFolderThatHoldsIt) {
  test::TempDir scratch;
  const std::string folder = scratch.path().string();
  test::write_text(scratch.path() / "file", "x");
  struct Case {
    std::string path;
    std::string outcome;  // the folder opened, or the refusal
  };
  // The length of 7 keeps the NUL and what follows it: four characters, the NUL and two more.
  // Without it the path would be just /tmp.
  const std::string nul_path("/tmp\0/x", 7);
  // The folder named sub is never created, yet the path through it succeeds, so dot segments are
  // resolved as text and the final slash is dropped. A leading dash is refused like any relative
  // path, so it cannot reach the opener as an option.
  for (const Case& c : std::vector<Case>{
           {folder + "/file", folder},
           {folder + "/not-there-yet", folder},  // the folder is what must exist
           {folder + "/sub/../file/", folder},
           {folder + "/file/x",
            "cannot reveal `" + folder + "/file/x`: `" + folder + "/file` is not a folder"},
           {folder + "/gone/x",
            "cannot reveal `" + folder + "/gone/x`: `" + folder + "/gone` is not a folder"},
           {"", "cannot reveal ``: not an absolute path"},
           {"docs/x", "cannot reveal `docs/x`: not an absolute path"},
           {"-R", "cannot reveal `-R`: not an absolute path"},
           {"/", "cannot reveal `/`: it is in no folder"},
           {nul_path, "cannot reveal `" + nul_path + "`: the path holds a NUL byte"},
       }) {
    // The opener's record grows over all the cases, so each one compares the count before and
    // after its own call.
    auto opened_before = app.opener->opened().size();
    Json reply = call(op("opener:reveal_item_in_dir", {{"path", c.path}}))[0];
    auto opened = app.opener->opened();
    // The reply decides how the expected outcome is read: as the folder opened, or as the error
    // text.
    if (reply["ok"] == true) {
      ASSERT_EQ(opened.size(), opened_before + 1) << c.path;
      EXPECT_EQ(opened.back(), c.outcome) << c.path;
    } else {
      EXPECT_EQ(reply["error"], c.outcome) << c.path;
      EXPECT_EQ(opened.size(), opened_before) << c.path;
    }
  }
}

TEST_F(BridgeFixture, CarriesCommandsRepliesAndTheirErrors) {
  auto command = [](std::string name, Json args = Json::object()) {
    return Json{
        {"id", "t:1"}, {"kind", "command"}, {"name", std::move(name)}, {"args", std::move(args)}};
  };
  EXPECT_EQ(call(command("current_platform_cmd")),
            (std::vector<Json>{{{"reply", "t:1"}, {"ok", true}, {"value", "mac"}}}));
  EXPECT_EQ(call(command("read_install_state")),
            (std::vector<Json>{{{"reply", "t:1"}, {"ok", true}, {"value", nullptr}}}));
  // Command names are case-sensitive: one capital letter makes this one unknown.
  EXPECT_EQ(call(command("Current_platform_cmd")),
            (std::vector<Json>{{{"reply", "t:1"},
                                {"ok", false},
                                {"error", unknown_command_text("Current_platform_cmd")}}}));
  // The error names the first missing field, and the username that was given does not appear in
  // it.
  EXPECT_EQ(call(command("auth_login", {{"username", "ana"}}))[0]["error"],
            "invalid args `password` for command `auth_login`: missing field `password`");
}

TEST_F(BridgeFixture, DropsWhatCannotBeAnswered) {
  // A reply is addressed by a text id. The first three have none to read, the fourth leaves it out
  // and the fifth has a number in its place, so even a granted operation must not run. They go to
  // the host directly, because the call helper takes only JSON values.
  for (const char* text : {"", "not json", "[]", R"({"kind":"op","name":"window:close"})",
                           R"({"id":7,"kind":"op","name":"window:close"})"}) {
    host.handle(text);
  }
  EXPECT_TRUE(outbox->take().empty());
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(BridgeFixture, AnswersForgedCallsWithAnErrorAndPostsOnlyJson) {
  // Far beyond the limit of 128, and deep enough to exhaust the stack of a parser that recurses
  // without one.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    std::string text;
    std::string error;
  };
  // The id can still be read from each of these, so the page gets an answer instead of waiting. A
  // repeated field is reported differently in the call itself and inside an event's payload.
  const Case cases[] = {
      {R"({"id":"t:1","kind":"op","name":"event:emit","args":{"event":"e","payload":)" + deep +
           "}}",
       "malformed bridge call: nesting deeper than 128 levels"},
      {R"({"id":"t:1","kind":"command","name":"launch_game","args":{},"args":{}})",
       "malformed bridge call: duplicate field `args`"},
      {R"({"id":"t:1","kind":"op","name":"event:emit","args":{"event":"e","payload":[{"a":1,"a":2}]}})",
       "duplicate field in the payload of `e`"},
  };
  for (const Case& c : cases) {
    host.handle(c.text);
    tasks->wait_idle();
    std::vector<std::string> sent = outbox->take();
    // Labelled with the error, because the text of the first case is over 400,000 characters long.
    ASSERT_EQ(sent.size(), 1u) << c.error;
    EXPECT_EQ(parse_json(sent[0]), (Json{{"reply", "t:1"}, {"ok", false}, {"error", c.error}}));
  }
  EXPECT_TRUE(window.calls.empty());
}

TEST(Outbox, KeepsPostingOrderAcrossThreadsAndWakesOncePerBatch) {
  // A plain int is enough: the worker's writes come before the join, and the reads come after it.
  int wakes = 0;
  Outbox outbox([&] { ++wakes; });
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) outbox.post(std::to_string(i));
  });
  worker.join();
  std::vector<std::string> taken = outbox.take();
  ASSERT_EQ(taken.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(taken[i], std::to_string(i));
  // The first post into the empty outbox wakes the receiver, and the other 999 join the batch
  // already announced. Taking the batch arms it again, so the next post brings the count to 2.
  EXPECT_EQ(wakes, 1);
  outbox.post("next");
  EXPECT_EQ(wakes, 2);
  // Messages are joined as raw text: the word gets no quotes, so whoever posts must supply valid
  // JSON.
  EXPECT_EQ(batch_text(outbox.take()), "[next]");
}

TEST(Outbox, EventsBecomeMessagesWithTheirPayloadUntouched) {
  auto outbox = std::make_shared<Outbox>([] {});
  // The payload is passed as JSON text and must come out with its keys in the same order. Parsing
  // it into a type that sorts keys and writing it out again would put bytes first.
  outbox_event_sink(outbox)->emit("install-progress",
                                  R"({"phase":"download","bytes":1,"total":2,"message":null})");
  EXPECT_EQ(
      batch_text(outbox->take()),
      R"([{"event":"install-progress","payload":{"phase":"download","bytes":1,"total":2,"message":null}}])");
}

}  // namespace
}  // namespace tavon::shell
