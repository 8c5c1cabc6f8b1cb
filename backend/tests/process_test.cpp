#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/exit_watch.hpp"
#include "process/spawn.hpp"

namespace tavon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SpawnRequest shell(std::string script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.argv = {"sh", "-c", std::move(script)};
  return request;
}

// "exit N" for a run that ended with code N, else the error text.
std::string outcome(const Result<int>& run) {
  if (!run) return run.error().display();
  if (!WIFEXITED(*run)) return "signal";
  return "exit " + std::to_string(WEXITSTATUS(*run));
}

TEST(SpawnTest, RunToExitGivesTheStatusOrTheSystemsRefusal) {
  auto missing = shell("");
  missing.program = "/nonexistent/tool";
  auto searched = shell("exit 5");
  searched.program = "sh";
  searched.search_path = true;
  auto cut = shell("exit 0");
  cut.argv.push_back(std::string("a\0b", 3));
  struct Case {
    SpawnRequest request;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {shell("exit 3"), "exit 3"},
           {shell("kill -KILL $$"), "signal"},
           {searched, "exit 5"},
           {missing, "io: No such file or directory (os error 2)"},
           {cut, "io: Invalid argument (os error 22)"},  // a NUL would cut the text short
       }) {
    EXPECT_EQ(outcome(run_to_exit(c.request)), c.expected) << c.request.argv.back();
  }
}

TEST(SpawnTest, ChildGetsOnlyTheStandardStreamsWithTheNullDeviceForInput) {
  // Opened without close-on-exec, as a library on another thread might.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  auto fd = std::to_string(ends[1]);
  EXPECT_EQ(outcome(run_to_exit(shell("test -e /dev/fd/" + fd + " && exit 7; exit 0"))), "exit 0");
  // Standard input is the null device, so reading it ends at once.
  EXPECT_EQ(outcome(run_to_exit(shell("read line; exit $?"))), "exit 1");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(ExitWatchTest, WakesForTheChildsEndAndForInput) {
  auto child = spawn_detached(shell("sleep 0.2"));
  ASSERT_TRUE(child);
  ExitWatch watch(*child);
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);

  // Nothing to read and the child still running: no news.
  EXPECT_FALSE(watch.wait(pipe->read.get(), 20ms));
  ASSERT_EQ(::write(pipe->write.get(), "x", 1), 1);
  EXPECT_TRUE(watch.wait(pipe->read.get(), 10s));

  // The end is noticed long before the limit.
  auto started = Clock::now();
  int status = 0;
  while (::waitpid(*child, &status, WNOHANG) == 0) {
    ASSERT_LT(Clock::now() - started, 5s);
    watch.wait(-1, 10s);
  }
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tavon
