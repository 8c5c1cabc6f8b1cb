/*
 * Starts real shell scripts as the game and checks the result text, what the script saw of its
 * surroundings and which processes are left. The launch_from_state tests build an install state
 * over a temporary folder, while the LaunchGameTest fixture goes through launch_game, which also
 * needs a stored state and a ticket. Scripts report back through files, so a test waits for the
 * report before it looks at anything in it. Errors are compared as displayed text, so rewording a
 * message breaks these tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "game/launch.hpp"
#include "install/state_file.hpp"
#include "support/fixtures.hpp"
#include "support/games.hpp"
#include "support/http_fixture.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// Flattens a Result into one string, so that a table's expected column can hold success ("ok") and
// error texts alike.
std::string outcome(const Result<void>& result) {
  return result ? "ok" : result.error().display();
}

// The process state letter from ps ('Z' for a zombie), or none once it is gone.
std::optional<char> process_state(int pid) {
  // The "=" after stat leaves out the header, so the first line read is the state itself, and a
  // pid that is gone gives no line.
  std::string command = "ps -o stat= -p " + std::to_string(pid) + " 2>/dev/null";
  // pclose as the deleter also waits for the shell, so repeated polling leaves no zombies of its
  // own. unique_ptr skips the deleter if popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> ps(::popen(command.c_str(), "r"), ::pclose);
  char line[64] = {};
  if (!ps || !std::fgets(line, sizeof line, ps.get())) return std::nullopt;
  std::string_view state(line);
  while (!state.empty() && state.front() == ' ') state.remove_prefix(1);
  if (state.empty() || state.front() == '\n') return std::nullopt;
  // More letters can follow, as in "Ss" for a sleeping session leader; the first one is the state.
  return state.front();
}

TEST(LaunchTest, EarlyExitsAndRefusedStarts) {
  struct Case {
    std::string script;
    std::string expected;
    bool executable = true;
  };
  // Ending early with status 0 still counts as a good start. Any other end is an error with the
  // exit code, or None when a signal ended the script, followed by the trimmed error output: "
  // boom " becomes "boom". Output that is not valid UTF-8, like the byte \377, leaves the text
  // after the colon empty.
  for (const Case& c : std::vector<Case>{
           {"exit 0", "ok"},
           {"echo ' boom ' >&2; exit 3", "launch: exited early (status=Some(3)): boom"},
           {"exit 1", "launch: exited early (status=Some(1)): "},
           {"printf 'bye\\n' >&2; kill -KILL $$", "launch: exited early (status=None): bye"},
           {"printf '\\343\\200\\200 two words\\302\\240\\n\\t' >&2; exit 4",
            "launch: exited early (status=Some(4)): two words"},  // Unicode blanks trimmed
           {"printf 'bad \\377' >&2; exit 2", "launch: exited early (status=Some(2)): "},
           {"exit 0", "launch: spawn failed: Permission denied (os error 13)", false},
       }) {
    test::TempDir install;
    test::write_script(install.path() / "game", c.script, c.executable);
    EXPECT_EQ(outcome(launch_from_state(test::installed(install.path(), "game"), "t")), c.expected)
        << c.script;
  }
  // The execute bit is set but there is no #! line, so the failure comes from exec itself. A start
  // through a shell or execvp would fall back to running the file as a script and hide this error.
  test::TempDir install;
  test::write_text(install.path() / "game", "no interpreter line");
  fs::permissions(install.path() / "game", fs::perms::owner_all);
  EXPECT_EQ(outcome(launch_from_state(test::installed(install.path(), "game"), "t")),
            "launch: spawn failed: Exec format error (os error 8)");
}

// The stale MVK_AUTH_TOKEN in this process must not turn up as the game's ticket, while an
// unrelated variable has to be handed down unchanged.
TEST(LaunchTest, GameGetsTicketServerAddressRootFolderAndStreams) {
  ::setenv("MVK_AUTH_TOKEN", "inherited-stale", 1);
  ::setenv("TAVON_TEST_MARK", "passed on", 1);
  test::TempDir install;
  auto report = install.path() / "report";
  auto mark = install.path() / "mark";
  test::write_script(
      install.path() / "Game.app/Contents/MacOS/Game",
      test::reporting_game(report, "printf %s \"$TAVON_TEST_MARK\" > '" + mark.string() + "'"));
  struct Case {
    std::optional<ServerInfo> server;
    std::vector<std::string> arguments;
  };
  // The server becomes a single host:port argument. An empty host is treated like no server: the
  // game then gets no arguments at all, not ":7777".
  for (const Case& c : std::vector<Case>{
           {ServerInfo{"Main", "play.example", 7777}, {"play.example:7777"}},
           {ServerInfo{"Main", "", 7777}, {}},
           {std::nullopt, {}},
       }) {
    // Without this, the wait below could return at once with the previous case's report.
    fs::remove(report);
    auto state = test::installed(install.path(), "Game.app", c.server);
    // The quotes and spaces would be lost or split if the ticket passed through a shell on its
    // way.
    ASSERT_EQ(outcome(launch_from_state(state, "ticket \"with\" spaces")), "ok");
    auto seen = test::wait_for_report(report);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->ticket, "ticket \"with\" spaces");
    EXPECT_EQ(seen->arguments, c.arguments);
    EXPECT_EQ(seen->working_folder, "/");
#ifdef __linux__  // where the descriptors lead is read from /proc
    // Ordinary output is discarded, while error output goes to a pipe because the early-exit
    // message quotes it.
    EXPECT_EQ(seen->standard_output, "/dev/null");
    EXPECT_TRUE(seen->standard_error.starts_with("pipe:")) << seen->standard_error;
#endif
  }
  EXPECT_EQ(test::read_text(mark), "passed on");
  ::unsetenv("MVK_AUTH_TOKEN");
  ::unsetenv("TAVON_TEST_MARK");
}

TEST(LaunchTest, GameOutlivesTheWatchOnItsOwnAndIsReapedWhenItEnds) {
  // A descriptor the launcher holds without close-on-exec must not reach the game.
  int bait = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(bait, 0);
  test::TempDir install;
  auto report = install.path() / "report";
  // The && makes this file proof that head wrote all 300000 bytes. If the pipe were no longer
  // drained after the watch, head would block; if its reading end were closed, head would fail.
  // Either way the file would be missing.
  auto done = install.path() / "done";
  // After the watch it writes far more than a pipe holds to its error stream.
  test::write_script(install.path() / "sub/dir/game",
                     test::reporting_game(report,
                                          "sleep 2\nhead -c 300000 /dev/zero >&2 && "
                                          "echo written > '" +
                                              done.string() + "'"));
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(outcome(launch_from_state(test::installed(install.path(), "game"), "t")), "ok");
  // For a game that keeps running, the call blocks for the whole watch. Returning sooner would let
  // early crashes go unreported.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  ::close(bait);

  auto seen = test::wait_for_report(report);
  ASSERT_TRUE(seen);
  // A session leader's session id equals its pid, so signals from the launcher's terminal do not
  // reach the game.
  EXPECT_EQ(seen->session_id, seen->pid);  // a session of its own
  // Only its build's folder, whose lock marks the build as in use while the game runs.
  EXPECT_EQ(seen->other_descriptors, std::vector<std::string>{"3 -> " + install.path().string()})
      << testing::PrintToString(seen->other_descriptors);
  EXPECT_NE(process_state(seen->pid), std::optional('Z'));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Waits until the file exists and ps no longer knows the pid. A zombie still has a state, so the
  // second part holds only once the ended game has been reaped.
  while ((!fs::exists(done) || process_state(seen->pid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::read_text(done), "written\n");
  EXPECT_EQ(process_state(seen->pid), std::nullopt) << "still there, not reaped";
}

// In both cases yes holds the writing end of the pipe open, so end of file never comes and the
// launcher must not wait for it.
TEST(LaunchTest, EndlessErrorOutputHoldsNeitherTheWatchNorTheReport) {
  struct Case {
    std::string script;  // leaves the writer's pid in the file "writer"
    std::string expected_start;
  };
  // In the first script exec keeps the shell's pid, so $$ names yes itself. In the second the
  // shell exits, and $! names the yes it left in the background.
  for (const Case& c : std::vector<Case>{
           {"echo $$ > writer; exec yes >&2", "ok"},
           // What the game left behind keeps the pipe open and full.
           {"yes >&2 & echo $! > writer; exit 5", "launch: exited early (status=Some(5)): y\ny\n"},
       }) {
    test::TempDir install;
    // The game starts in "/", so without the cd the file "writer" would not land in the temporary
    // folder.
    auto script = "cd '" + install.path().string() + "'\n" + c.script;
    test::write_script(install.path() / "game", script);
    auto result = outcome(launch_from_state(test::installed(install.path(), "game"), "t"));
    // Only the start is compared, because how much of the endless output is captured is not fixed.
    EXPECT_TRUE(result.starts_with(c.expected_start)) << result.substr(0, 80);
    ::kill(std::stoi(test::read_text(install.path() / "writer")), SIGKILL);
  }
}

TEST(LaunchTest, BundleAndPathFailuresNameWhatWasMissing) {
  test::TempDir install;
  fs::create_directories(install.path() / "Empty.app/Contents/MacOS");
  auto launch = [&](const std::string& executable) {
    return outcome(launch_from_state(test::installed(install.path(), executable), "t"));
  };
  // A bundle that exists but holds no program is named by its full path; a path that is not found
  // is named as the state gave it.
  EXPECT_EQ(launch("Empty.app"),
            "launch: no launchable binary under " + (install.path() / "Empty.app").string());
  EXPECT_EQ(launch("bin/Game"),
            "launch: executable bin/Game not found under " + install.path().string());
}

// The outside programs exist and are executable, so a refusal comes from the folder check and not
// from a missing file.
TEST(LaunchTest, ProgramsOutsideTheInstallFolderNeverRun) {
  test::TempDir elsewhere;
  auto ran = elsewhere.path() / "ran";
  auto outside = elsewhere.path() / "program";
  test::write_script(outside, "touch '" + ran.string() + "'");
  test::TempDir root;
  auto install = root.path() / "install";
  test::write_script(root.path() / "sibling/game", "touch '" + ran.string() + "'");
  fs::create_directories(install / "Linked.app/Contents/MacOS");
  fs::create_symlink(outside, install / "Linked.app/Contents/MacOS/Linked");
  fs::create_symlink(outside, install / "linked-game");
  fs::create_directories(install / "sub");
  // A relative target is resolved from the link's own folder: install/sub/../../sibling/game is
  // sibling/game beside the install folder.
  fs::create_symlink("../../sibling/game", install / "sub/climbing-link");
  // The message names the link inside the install folder, not the target it leads to.
  auto leads_out = [&](const fs::path& path) {
    return "launch: " + path.string() + " leads outside the install folder " + install.string();
  };
  struct Case {
    std::string executable;
    std::string expected;
  };
  const Case cases[] = {
      {outside.string(),
       "launch: executable " + outside.string() + " is not a path inside the install folder"},
      {"../sibling/game",
       "launch: executable ../sibling/game is not a path inside the install folder"},
      {"linked-game", leads_out(install / "linked-game")},
      {"climbing-link", leads_out(install / "sub/climbing-link")},  // found by the search
      {"Linked.app", leads_out(install / "Linked.app/Contents/MacOS/Linked")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(launch_from_state(test::installed(install, c.executable), "t")), c.expected);
  }
  // The messages alone would not show whether a program had been started before it was refused.
  EXPECT_FALSE(fs::exists(ran));
}

class LaunchGameTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the server already has an address for the ticket
  // requests.
  LaunchGameTest() { fixture.app->config.auth_base_url = server.url(""); }

  void install_reporting_game(std::optional<ServerInfo> server = std::nullopt) {
    auto folder = fixture.home_dir.path() / "versions/1.0.0";
    test::write_script(folder / "game", test::reporting_game(report()));
    ASSERT_TRUE(write_install_state(*fixture.app, test::installed(folder, "game", server)));
  }
  fs::path report() const { return fixture.home_dir.path() / "report"; }
  void sign_in(std::string token) {
    // The guard is released on return, before a test hands the same slot to launch_game.
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{std::move(token), "Player1"};
  }

  test::FixtureServer server;
  test::TestApp fixture;
  SessionSlot slot;
};

// Signed in on purpose: the missing install has to be noticed before the server is asked.
TEST_F(LaunchGameTest, NothingInstalledAsksForNoTicket) {
  sign_in("tok");
  EXPECT_EQ(outcome(launch_game(*fixture.app, slot)), "launch: not installed");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LaunchGameTest, SignedInPlayersGameGetsTheServersTicket) {
  install_reporting_game(ServerInfo{"Main", "127.0.0.1", 7777});
  sign_in("tok-1");
  server.reply("/auth/ticket", {200, R"({"ticket":"server-ticket-9"})"});
  ASSERT_EQ(outcome(launch_game(*fixture.app, slot)), "ok");
  auto seen = test::wait_for_report(report());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->ticket, "server-ticket-9");
  EXPECT_EQ(seen->arguments, std::vector<std::string>{"127.0.0.1:7777"});
}

TEST_F(LaunchGameTest, GuestsGetADevTicketOfTheCurrentSecond) {
  install_reporting_game();
  // The ticket holds whole seconds, so both bounds are floored. A launch begun at 100.9 may give
  // dev-ticket-100, which would fall below an unrounded lower bound.
  auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(outcome(launch_game(*fixture.app, slot)), "ok");
  auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto seen = test::wait_for_report(report());
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->ticket.starts_with("dev-ticket-")) << seen->ticket;
  // The prefix "dev-ticket-" is 11 characters long, so the digits start at index 11.
  auto seconds = std::stoll(seen->ticket.substr(11));
  EXPECT_GE(seconds, before.time_since_epoch().count());
  EXPECT_LE(seconds, after.time_since_epoch().count());
  EXPECT_TRUE(server.requests().empty());
}

// Both the session and the executable are bad here, so the error returned shows which step comes
// first.
TEST_F(LaunchGameTest, ExpiredSessionIsReportedBeforeTheExecutableIsLookedFor) {
  auto folder = fixture.home_dir.path() / "empty-install";
  fs::create_directories(folder);
  ASSERT_TRUE(write_install_state(*fixture.app, test::installed(folder, "Missing.app")));
  sign_in("expired");
  server.reply("/auth/ticket", {401, "{}"});
  EXPECT_EQ(outcome(launch_game(*fixture.app, slot)), "auth: invalid_session");
  // The refusal does not sign the player out: the slot still holds the session's name.
  EXPECT_EQ(slot.username(), "Player1");
}

}  // namespace
}  // namespace tavon
