/*
 * Checks which folder is handed to the system's opener and how the opener starts its tool. The
 * OpenersTest cases use a recording opener inside TestApp, so they see the path without starting a
 * program. The ToolOpenerTest cases run a fake tool, a script that writes its arguments to a file
 * the test waits for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/openers.hpp"
#include "install/state_file.hpp"
#include "paths.hpp"
#include "support/fixtures.hpp"
#include "support/games.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

class OpenersTest : public ::testing::Test {
 protected:
  fs::path home() const { return fixture.home_dir.path(); }
  fs::path logs() const { return home() / "Library/Logs/Tavon"; }
  fs::path install() const { return home() / "versions/1.0.0"; }

  // The opener keeps its paths across calls, so the last one belongs to the call just made. The
  // argument is evaluated first, so that call is already done here.
  std::string opened(Result<void> result) {
    if (!result) return result.error().display();
    auto paths = fixture.opener->opened();
    return paths.empty() ? "nothing" : paths.back();
  }

  test::TestApp fixture;
};

TEST_F(OpenersTest, LogsFallBackToTheInstallThenTheDataFolder) {
  enum class Logs { Absent, Folder, File };
  enum class Install { None, Present, Deleted };
  struct Case {
    Logs logs;
    Install install;
    std::string open_logs;
    std::string open_install_folder;
  };
  std::string not_installed = "launch: not installed";
  for (const Case& c : std::vector<Case>{
           {Logs::Folder, Install::None, logs(), not_installed},
           {Logs::File, Install::None, logs(), not_installed},
           {Logs::Absent, Install::Present, install(), install()},
           {Logs::Folder, Install::Present, logs(), install()},
           {Logs::Absent, Install::None, fixture.app_data(), not_installed},
           {Logs::Absent, Install::Deleted, fixture.app_data(), not_installed},
       }) {
    // The rows share one home, so folders left by the previous row have to go first.
    fs::remove_all(home() / "Library");
    fs::remove_all(install());
    if (c.logs == Logs::Folder) fs::create_directories(logs());
    if (c.logs == Logs::File) test::write_text(logs(), "");
    if (c.install != Install::None) {
      fs::create_directories(install());
      ASSERT_TRUE(write_install_state(*fixture.app, test::installed(install(), "game")));
      // The record is written while the folder exists and outlives it, so it then points at
      // nothing and counts as not installed.
      if (c.install == Install::Deleted) fs::remove_all(install());
    }
    EXPECT_EQ(opened(open_logs(*fixture.app)), c.open_logs);
    EXPECT_EQ(opened(open_install_folder(*fixture.app)), c.open_install_folder);
  }
}

TEST_F(OpenersTest, PathsThatAreNotUtf8AreHandedOnWithReplacements) {
  // \xff and \xfe each become one replacement character, while \xe2\x82, the start of a three-byte
  // sequence, becomes a single one.
  auto odd_home = home() / "bad\xff\xfe name\xe2\x82";
  fixture.app->home.environment = [odd_home] { return std::optional(odd_home.string()); };
  fs::create_directories(odd_home / "Library/Logs/Tavon");
  EXPECT_EQ(opened(open_logs(*fixture.app)),
            (home() / "bad\uFFFD\uFFFD name\uFFFD/Library/Logs/Tavon").string());
}

TEST_F(OpenersTest, AnOpenerThatCannotStartFailsTheCommand) {
  fixture.opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(opened(open_logs(*fixture.app)),
            "launch: open failed: No such file or directory (os error 2)");
}

TEST(ToolOpenerTest, StartsTheToolDetachedWithThePathAsItsOneArgument) {
  test::TempDir scratch;
  auto seen = scratch.path() / "seen";
  // Field 6 of /proc/PID/stat is the session id; without /proc the process group stands in. "own"
  // appears when it equals the script's pid. Writing to a .tmp file and renaming it means the test
  // never reads half a line.
  test::write_script(scratch.path() / "fake-open",
                     "sid=$(cut -d' ' -f6 /proc/$$/stat 2>/dev/null || ps -o pgid= -p $$ | tr -d ' ')\n"
                     "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$([ \"$sid\" = $$ ] && echo own)\" > '" +
                         seen.string() + ".tmp'; mv '" + seen.string() + ".tmp' '" + seen.string() +
                         "'");
  auto opener = make_tool_opener((scratch.path() / "fake-open").string());
  ASSERT_TRUE(opener->open("/some folder/with spaces"));
  // open does not wait for the tool to finish, so this polls for up to 200 × 20 ms, or 4 seconds.
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(test::read_text(seen), "1|/some folder/with spaces|own\n");

  // A tool that cannot be started is reported by open itself, although it would run detached.
  auto missing = make_tool_opener("tavon-no-such-opener-tool")->open("/tmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "No such file or directory (os error 2)");
}

TEST(ToolOpenerTest, RevealOpensTheFolderOrSelectsTheItem) {
  test::TempDir scratch;
  auto seen = scratch.path() / "seen";
  test::write_script(scratch.path() / "fake-open",
                     "printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" > '" + seen.string() +
                         ".tmp'; mv '" + seen.string() + ".tmp' '" + seen.string() + "'");
  // This file is never created: the path is only passed on, or cut down to its folder.
  auto item = scratch.path() / "a file";
  struct Case {
    RevealBy reveal_by;
    std::string arguments;
  };
  for (const Case& c : std::vector<Case>{
           {RevealBy::OpeningFolder, "1|" + scratch.path().string() + "|\n"},
           {RevealBy::SelectingItem, "2|-R|" + item.string() + "\n"},  // macOS: open -R ITEM
       }) {
    // Otherwise the wait below would accept the previous case's output.
    fs::remove(seen);
    auto opener = make_tool_opener((scratch.path() / "fake-open").string(), c.reveal_by);
    ASSERT_TRUE(reveal_item_in_dir(*opener, item.string()));
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(test::read_text(seen), c.arguments);
  }
}

}  // namespace
}  // namespace tavon
