/*
 * Sends named commands with JSON arguments through a Dispatcher and checks the replies: which
 * names exist, which thread answers, how bad arguments are reported and what the state commands
 * return. The fixture joins the dispatcher to a test app, a session slot and a task runner, and
 * its call() turns the reply callback into a plain return value. Tests can then inspect the app's
 * folder, events and session for side effects.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

// Members are built in the order declared, so the dispatcher comes last, after everything it is
// given, and is destroyed first.
class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the reply; nullopt when the name is not a command.
  std::optional<Reply> call(std::string_view name, const Json& args = Json::object()) {
    // The callback holds a reference to this local promise. That is sound because get() below
    // blocks until the reply is set, on whichever thread; a command that never replied would hang
    // the test.
    std::promise<Reply> promise;
    if (!dispatcher.dispatch(name, args,
                             [&](Reply reply) { promise.set_value(std::move(reply)); })) {
      return std::nullopt;
    }
    return promise.get_future().get();
  }

  test::TestApp fixture;
  std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>();
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
  Dispatcher dispatcher{fixture.app, session, tasks};
};

TEST_F(DispatcherTest, OnlyExactNamesAreCommands) {
  for (const char* name : {"Current_platform_cmd", "current_platform_cmdx", "auth_status ", "",
                           "AUTH_LOGIN", "readInstallState"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");
}

TEST_F(DispatcherTest, UiThreadCommandsReplyBeforeDispatchReturns) {
  for (const auto& [name, expected] :
       {std::pair{"current_platform_cmd", Json("mac")}, std::pair{"auth_status", Json(nullptr)}}) {
    std::optional<std::thread::id> replied_on;
    Json value;
    // This test does not use call(), which would wait and hide a late reply. If the callback had
    // not run by the time dispatch returns, replied_on would still be empty and the comparison
    // would fail.
    dispatcher.dispatch(name, Json::object(), [&](Reply reply) {
      replied_on = std::this_thread::get_id();
      value = reply.value;
    });
    EXPECT_EQ(replied_on, std::this_thread::get_id()) << name;
    EXPECT_EQ(value, expected) << name;
  }
}

TEST_F(DispatcherTest, BadArgumentsAreRejectedBeforeTheCommandRuns) {
  const Json manifest =
      Json::parse(R"({"project":"Demo","channel":"dev","latestVersion":"1","buildId":"1",
    "client":{},"server":{"name":"s","host":"h","port":1}})");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The error names the argument first and then the missing field, which can lie inside it: an
  // empty manifest lacks `project`, while an absent one lacks `manifest` itself.
  const std::vector<Case> cases = {
      {"download_and_install", Json{{"manifest", Json::object()}, {"manifest_url", "x"}},
       "invalid args `manifest` for command `download_and_install`: missing field `project`"},
      {"download_and_install", Json{{"manifest_url", "x"}},
       "invalid args `manifest` for command `download_and_install`: missing field `manifest`"},
      // The address's key is camelCase, as in the page's call.
      {"download_and_install", Json{{"manifest", manifest}, {"manifest_url", "x"}},
       "invalid args `manifestUrl` for command `download_and_install`: missing field "
       "`manifestUrl`"},
      {"auth_login", Json{{"username", "ana"}},
       "invalid args `password` for command `auth_login`: missing field `password`"},
      {"auth_login", Json{{"username", 7}, {"password", "pw"}},
       "invalid args `username` for command `auth_login`: invalid type: integer `7`, expected a "
       "string"},
      {"write_install_state", Json{{"state", Json{{"channel", "dev"}}}},
       "invalid args `state` for command `write_install_state`: missing field `manifestUrl`"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, Json(c.error)) << c.args;
  }
  // Nothing may be left behind by a rejected call: no data folder, no signed-in user and no
  // progress event.
  EXPECT_FALSE(std::filesystem::exists(fixture.app_data()));
  EXPECT_FALSE(session->username());
  EXPECT_TRUE(fixture.events->payloads("install-progress").empty());
}

TEST_F(DispatcherTest, StateCommandsReplyNullAndTheState) {
  auto folder = fixture.home_dir.path() / "game";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(call("read_install_state")->value, Json(nullptr));
  Json state{{"channel", "dev"},
             {"manifestUrl", "u"},
             {"installedVersion", "1.0"},
             {"installedBuildId", "42"},
             {"installedAt", "2025-01-01T09:00:00+09:00"},
             {"installPath", folder.string()},
             {"executable", "Demo.app"}};
  auto written = call("write_install_state", Json{{"state", state}});
  EXPECT_TRUE(written->ok);
  EXPECT_EQ(written->value, Json(nullptr));
  auto read = call("read_install_state");
  // The time comes back in UTC: 09:00 at +09:00 is 00:00Z on the same day.
  EXPECT_EQ(read->value["installedAt"], "2025-01-01T00:00:00Z");
  // The state was written without lastError, yet the key is expected as null.
  EXPECT_EQ(read->value["lastError"], Json(nullptr));
}

}  // namespace
}  // namespace tavon
