// The launcher under a process limit: a call whose task cannot get a thread is answered
// with an error, and the process goes on serving.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "json.hpp"
#include "support/fixtures.hpp"
#include "support/http_fixture.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// Root ignores RLIMIT_NPROC, so as root the child takes a user id of its own, which also
// keeps other processes from counting against the limit.
constexpr uid_t kUnusedId = 61357;
constexpr rlim_t kThreadLimit = 40;

// launcher-cli running under the limit, with pipes to its standard input and output.
class LimitedCli {
 public:
  LimitedCli(const fs::path& folder, const std::string& auth_base) {
    // A copy in a folder anyone may enter, so that the unprivileged id can run it.
    fs::permissions(folder, fs::perms::all);
    fs::copy_file(TAVON_LAUNCHER_CLI, folder / "launcher-cli");
    std::string program = (folder / "launcher-cli").string();
    std::string home = "HOME=" + folder.string();
    std::vector<char*> argv{program.data(), const_cast<char*>("--auth-base"),
                            const_cast<char*>(auth_base.c_str()), nullptr};
    std::vector<char*> envp{home.data(), nullptr};
    // A launcher that died must fail the test, not end it by a broken pipe.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::signal(SIGPIPE, SIG_DFL);
      rlimit limit{kThreadLimit, kThreadLimit};
      bool limited = ::setrlimit(RLIMIT_NPROC, &limit) == 0;
      if (limited && ::geteuid() == 0) {
        limited =
            ::setgroups(0, nullptr) == 0 && ::setgid(kUnusedId) == 0 && ::setuid(kUnusedId) == 0;
      }
      if (limited) ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~LimitedCli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
  }

  bool started() const { return pid_ > 0 && in_ && out_; }
  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
  }
  // The next line the launcher writes; null once it has ended.
  Json next_line() {
    char buffer[65536];
    if (!std::fgets(buffer, sizeof buffer, out_)) return nullptr;
    return Json::parse(buffer);
  }
  bool still_running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

TEST(ProcessLimitTest, CallsBeyondTheThreadLimitAreAnsweredAndServingGoesOn) {
  // A sign-in server that takes every request and never answers: each login holds its
  // thread for the whole test.
  test::RawServer silent("", test::RawServer::After::Hold);
  test::TempDir folder;
  LimitedCli cli(folder.path(), silent.url(""));
  ASSERT_TRUE(cli.started());

  constexpr int kLogins = 400;
  for (int id = 0; id < kLogins; ++id) {
    cli.send(R"({"id":)" + std::to_string(id) +
             R"(,"cmd":"auth_login","args":{"username":"u","password":"p"}})");
  }
  cli.send(R"({"id":"platform","cmd":"current_platform_cmd"})");

  // Refusals are answered as each call comes in, so all of them precede the reply to the
  // call after the last login.
  int refused = 0;
  for (Json line = cli.next_line(); line != nullptr; line = cli.next_line()) {
    if (line["id"] == "platform") {
      EXPECT_EQ(line, Json::parse(R"({"id":"platform","ok":true,"value":"mac"})"));
      break;
    }
    EXPECT_EQ(line["error"], "io: Resource temporarily unavailable (os error 11)") << line.dump();
    ++refused;
  }
  EXPECT_GE(refused, kLogins - static_cast<int>(kThreadLimit));

  // Still serving: a task command is refused the same way, and the window's commands run.
  cli.send(R"({"id":"state","cmd":"read_install_state"})");
  EXPECT_EQ(cli.next_line(),
            (Json{{"id", "state"},
                  {"ok", false},
                  {"error", "io: Resource temporarily unavailable (os error 11)"}}));
  cli.send(R"({"id":"again","cmd":"current_platform_cmd"})");
  EXPECT_EQ(cli.next_line(), Json::parse(R"({"id":"again","ok":true,"value":"mac"})"));
  EXPECT_TRUE(cli.still_running());
}

}  // namespace
}  // namespace tavon
