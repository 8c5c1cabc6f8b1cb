/*
 * Checks the launcher's line protocol, in which each input line is a JSON call and each output
 * line a JSON reply, through the real program and through the functions that cut and decode the
 * lines. Sessions run with a temporary HOME, and what one of them stores is read by a later
 * process from there. Replies carry the id of their call, and tests with several valid calls match
 * them by id instead of by position. The last tests start a shell script as the game and have it
 * write down what its standard input is, to show that it gets nothing of the launcher's own input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "cli/stdio_driver.hpp"
#include "install/state_file.hpp"
#include "json.hpp"
#include "support/fixtures.hpp"
#include "support/games.hpp"
#include "support/release_kit.hpp"
#include "transport.hpp"

namespace tavon {
namespace {

// launcher-cli ARGS... with HOME set to `home` and `input` on its standard input.
test::ToolRun run_cli(const std::filesystem::path& home, const std::string& input,
                      std::vector<std::string> args = {}) {
  // Without `args` the launcher is in its call mode and reads `input` line by line; a subcommand
  // such as play can be passed instead.
  args.insert(args.begin(), TAVON_LAUNCHER_CLI);
  return test::run_tool(args, input, {"HOME=" + home.string()});
}

// The lines of a session that ended well, each a JSON value.
std::vector<Json> json_lines(const test::ToolRun& run) {
  // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void. A line
  // that is not JSON fails the test but is left out, so the others can still be compared.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<Json> lines;
  std::istringstream out(run.out);
  for (std::string text; std::getline(out, text);) {
    auto line = parse_json(text);
    EXPECT_TRUE(line) << "not a JSON line: " << text;
    if (line) lines.push_back(std::move(*line));
  }
  return lines;
}

// Gives a JSON null when no reply has the id. Indexing that gives null again, so a missing reply
// shows up as a failed comparison.
Json reply_for(const std::vector<Json>& lines, int id) {
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

TEST(LauncherCliTest, ScenarioOfANewUser) {
  test::TempDir home;
  auto game = home.path() / "game";
  std::filesystem::create_directories(game);
  std::string state = R"({"channel":"dev","manifestUrl":"u","installedVersion":"1.0",)"
                      R"("installedBuildId":"42","installedAt":"2025-01-01T09:00:00+09:00",)"
                      R"("installPath":")" +
                      game.string() + R"(","executable":"Demo.app"})";
  // Six lines go in and six replies must come out, including those for the bad lines. The second
  // call differs from the first only in its capital letter, so command names are case-sensitive;
  // the fourth fails on its empty manifest before anything is downloaded.
  auto lines =
      json_lines(run_cli(home.path(),
                         "{\"id\":1,\"cmd\":\"current_platform_cmd\"}\n"
                         "{\"id\":2,\"cmd\":\"Current_platform_cmd\"}\n"
                         "not json\n"
                         "{\"id\":3}\n"
                         "{\"id\":4,\"cmd\":\"download_and_install\",\"args\":{\"manifest\":{},"
                         "\"manifest_url\":\"u\"}}\n"
                         "{\"id\":5,\"cmd\":\"write_install_state\",\"args\":{\"state\":" +
                             state + "}}\n"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(reply_for(lines, 1), Json::parse(R"({"id":1,"ok":true,"value":"mac"})"));
  EXPECT_EQ(reply_for(lines, 2)["error"], "command Current_platform_cmd not found");
  EXPECT_EQ(reply_for(lines, 3)["ok"], false);
  EXPECT_EQ(reply_for(lines, 4)["error"],
            "invalid args `manifest` for command `download_and_install`: missing field `project`");
  EXPECT_EQ(reply_for(lines, 5), Json::parse(R"({"id":5,"ok":true,"value":null})"));
  // Only "not json" has no id to give back, so exactly one failure has a null id. The line that
  // lacks just its `cmd` is answered under its id 3.
  int unknown_id_replies = 0;
  for (const auto& line : lines)
    unknown_id_replies += line["id"].is_null() && !line["ok"].get<bool>();
  EXPECT_EQ(unknown_id_replies, 1);

  // A new process with the same HOME, so the state can only come from the file. The id is a string
  // this time, which the protocol allows as well as a number.
  auto read = json_lines(run_cli(home.path(), "{\"id\":\"r\",\"cmd\":\"read_install_state\"}\n"));
  ASSERT_EQ(read.size(), 1u);
  // Times are stored in UTC: 09:00 at +09:00 is 00:00 on the same day.
  EXPECT_EQ(read[0]["value"]["installedAt"], "2025-01-01T00:00:00Z");
  auto file =
      test::read_text(home.path() / "Library/Application Support/com.tavon.launcher/launcher.json");
  // Pins the form of the file: two-space indentation, the channel first, an absent error written
  // as null, and no line feed at the end.
  EXPECT_TRUE(file.starts_with("{\n  \"channel\": \"dev\",\n"));
  EXPECT_TRUE(file.ends_with("\n  \"lastError\": null\n}"));
}

TEST(LauncherCliTest, AnswersEachHostileLineWithOneJsonError) {
  using namespace std::string_literals;
  test::TempDir home;
  std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // The `s` suffix makes the third line a std::string of its full length; as a plain literal it
  // would end at the NUL. The text before that NUL has 28 characters, hence column 29 in the error
  // below.
  auto lines = json_lines(run_cli(
      home.path(), "{\"id\":1,\"cmd\":\"auth_status\",\"args\":" + deep + "}\n" +
                       "{\"id\":1,\"id\":2,\"cmd\":\"auth_status\"}\n" +
                       "{\"id\":3,\"cmd\":\"auth_status\"}\0{\"id\":4,\"cmd\":\"auth_status\"}\n"s +
                       "{\"id\":5,\"cmd\":\"auth_status\",\"args\":\"" +
                       std::string(kMaxCallLine, 'x') + "\"}\n" +
                       "{\"id\":6,\"cmd\":\"auth_status\"}"));  // no final line feed
  auto refused = [](std::string error) {
    return Json{{"id", nullptr}, {"ok", false}, {"error", std::move(error)}};
  };
  // The replies are compared in order. The id is null even where one could be read, as with 3 and
  // 5, and the call with id 4 gets no reply because it shares a line with the NUL. The last call
  // is answered although its line has no line feed.
  EXPECT_EQ(lines, (std::vector<Json>{
                       refused("not JSON: nesting deeper than 128 levels"),
                       refused("duplicate field `id`"),
                       refused("not JSON: NUL byte in JSON text at line 1 column 29"),
                       refused("a call line is longer than 4194304 bytes"),
                       Json::parse(R"({"id":6,"ok":true,"value":null})"),
                   }));
}

TEST(LineReaderTest, CutsLinesAcrossAnyChunkingAndSkipsOverLongOnes) {
  const std::string input = "a\r\nbbbb\n\nccccc\ncccccccccccc\nd";
  using Seen = std::vector<std::pair<std::string, bool>>;
  // The result must not depend on where the input is cut: byte by byte, in threes with cuts inside
  // lines, or in one piece. With the limit of 4, "bbbb" still fits and "ccccc" does not.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, input.size()}) {
    LineReader reader(4);
    Seen seen;
    auto collect = [&](LineReader::Line line) { seen.emplace_back(line.text, line.too_long); };
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      // substr shortens the last piece when fewer than `chunk` characters are left.
      reader.feed(std::string_view(input).substr(at, chunk), collect);
    }
    // "d" has no line feed, so it is reported only once finish says that the input has ended. An
    // over-long line is reported once, without its text, over however many pieces it was spread.
    reader.finish(collect);
    EXPECT_EQ(
        seen,
        (Seen{{"a\r", false}, {"bbbb", false}, {"", false}, {"", true}, {"", true}, {"d", false}}))
        << "in chunks of " << chunk;
  }
}

TEST(DecodeCallTest, RefusesCallsWhoseReplyCouldNotBeWrittenAsJson) {
  struct Case {
    std::string line;
    Json id;
    std::string error;
  };
  // An id that is a string or number is kept in the refusal, so the caller can match it. An array
  // or object is replaced by null and not echoed, since it may itself hold something like a
  // duplicate key.
  const Case cases[] = {
      {R"({"id":[1],"cmd":"auth_status"})", nullptr, "a call's \"id\" is a string or a number"},
      {R"({"id":{"a":1,"a":2},"cmd":"auth_status"})", nullptr,
       "a call's \"id\" is a string or a number"},
      {R"({"id":"x","cmd":"launch_game","args":{},"args":{}})", "x", "duplicate field `args`"},
      {R"({"id":7,"cmd":"auth_status","cmd":"launch_game"})", 7, "duplicate field `cmd`"},
      {R"({"id":8,"cmd":["auth_status"]})", 8, "a call is a JSON object with a string \"cmd\""},
  };
  for (const Case& c : cases) {
    auto call = decode_call(c.line);
    ASSERT_FALSE(call) << c.line;
    EXPECT_EQ(call.error().id, c.id) << c.line;
    EXPECT_EQ(call.error().error, c.error) << c.line;
    EXPECT_TRUE(parse_json(
        reply_message(kStdioReplyKey, call.error().id, Reply::failure(call.error().error))));
  }
}

// Installs a game that writes where its standard input leads, then whatever it can read
// there, to the file `seen` (whole or not at all); `then` runs afterwards.
void install_input_reporting_game(test::TestApp& app, const std::filesystem::path& report,
                                  const std::filesystem::path& seen, const std::string& then) {
  auto folder = app.home_dir.path() / "game";
  // The first line of `seen` is what descriptor 0 of the script's shell points to, and after it
  // comes whatever cat can still read. The output goes to a temporary name and is then renamed, so
  // a waiting test does not find a half-written file.
  std::string body = "{ readlink /proc/$$/fd/0; cat; } > '" + seen.string() + ".tmp'\nmv '" +
                     seen.string() + ".tmp' '" + seen.string() + "'\n" + then;
  test::write_script(folder / "game", test::reporting_game(report, body));
  ASSERT_TRUE(write_install_state(*app.app, test::installed(folder, "game")));
}

bool wait_for_file(const std::filesystem::path& path) {
  // Waits at most ten seconds, on a clock that does not jump when the system time is set. The
  // final look at the file decides the result, so one that appears right at the deadline still
  // counts.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::filesystem::exists(path);
}

// The game shares nothing of the call channel: a game that reads its standard input must
// neither see later calls (passwords included) nor take them from the driver. The calls
// are written into a pipe once the game runs, as a page's would arrive.
TEST(LauncherCliTest, GameReadsTheNullDeviceNotTheCallChannel) {
  test::TestApp app;
  auto report = app.home_dir.path() / "report";
  auto seen = app.home_dir.path() / "stdin";
  install_input_reporting_game(app, report, seen, "");

  test::TempDir scratch;
  auto output = scratch.path() / "out";
  // popen gives access to the input only, so the shell sends the replies to a file. The paths are
  // in single quotes to keep the shell from splitting them.
  std::string command = "HOME='" + app.home_dir.path().string() +
                        "' " TAVON_LAUNCHER_CLI " --auth-base http://127.0.0.1:9 > '" +
                        output.string() + "'";
  FILE* calls = popen(command.c_str(), "w");
  ASSERT_TRUE(calls);
  std::fputs("{\"id\":0,\"cmd\":\"launch_game\"}\n", calls);
  // Without the flush the call could stay in the stdio buffer, and the test would wait for a game
  // that was never asked for.
  std::fflush(calls);
  // The result is kept and checked only after pclose, so that a failure here does not leave the
  // launcher running behind an open pipe.
  bool started = test::wait_for_report(report).has_value();
  for (int id = 1; id <= 20; ++id) {
    std::fprintf(calls,
                 "{\"id\":%d,\"cmd\":\"auth_login\",\"args\":{\"username\":\"ana\",\"password\":"
                 "\"secret-%d\"}}\n",
                 id, id);
  }
  // Closes the pipe, which is the end of input for the launcher, and waits for it to exit. The
  // file of replies is complete only after this.
  EXPECT_EQ(pclose(calls), 0);
  ASSERT_TRUE(started);

  ASSERT_TRUE(wait_for_file(seen));
  // The link's target and nothing more: cat found no input, so none of the login lines reached the
  // game.
  EXPECT_EQ(test::read_text(seen), "/dev/null\n");
  std::vector<Json> answered;
  std::istringstream replies(test::read_text(output));
  for (std::string line; std::getline(replies, line);) answered.push_back(Json::parse(line)["id"]);
  // Replies may come in another order than the calls, so the ids are sorted first. Each id from 0
  // to 20 must then appear exactly once; a call taken by the game would be missing.
  std::sort(answered.begin(), answered.end());
  std::vector<Json> all;
  for (int id = 0; id <= 20; ++id) all.push_back(id);
  EXPECT_EQ(answered, all);
}

TEST(LauncherCliTest, PlayLeavesTheGameNoneOfItsInput) {
  test::TestApp app;
  auto report = app.home_dir.path() / "report";
  auto seen = app.home_dir.path() / "stdin";
  install_input_reporting_game(app, report, seen, "sleep 3");  // outlives the 1.5 s watch

  // play runs as a guest here and has no use for the line on its input, which must still not be
  // passed on to the game.
  auto play = run_cli(app.home_dir.path(), "a-password-line\n",
                      {"--auth-base", "http://127.0.0.1:9", "play"});
  EXPECT_EQ(play.exit_code, 0) << play.err;

  ASSERT_TRUE(wait_for_file(seen));
  EXPECT_EQ(test::read_text(seen), "/dev/null\n");
}

}  // namespace

}  // namespace tavon
