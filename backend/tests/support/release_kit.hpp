#pragma once
// Running the release tools from tests: a tool as a child process, and tavon-devserver
// on a free loopback port for the length of a test.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "json.hpp"
#include "support/fixtures.hpp"

namespace tavon::test {

struct ToolRun {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// Runs `argv` with `input` on standard input and `environment` ("NAME=value") added to
// this process's own, and waits for it.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = "",
                 const std::vector<std::string>& environment = {});

// tavon-devserver serving `root`, with the demo user (demo / tavon-demo) signed up, on
// `port` (0: a free one), with `options` added to its command line. port() is 0 when it
// did not start listening.
class DevServer {
 public:
  explicit DevServer(const std::filesystem::path& root, int port = 0,
                     const std::vector<std::string>& options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Its request log so far.
  std::string log() const { return read_text(scratch_.path() / "stderr"); }

 private:
  std::filesystem::path root_;
  TempDir scratch_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// `manifest` as this build's launcher-cli installs it: signed with the tests' key when the
// build has release keys (TAVON_TEST_SIGNING_KEY), unchanged when it has none.
Json signed_for_this_build(Json manifest);

// Publishes the Demo build into the server's root as Demo 1.0.0, build "b100", its archive
// addressed on the server and its game server at the server's own address.
ToolRun publish_demo(const DevServer& server);

// launcher-cli with HOME set to `home`, driven one call at a time as the page drives the
// window: each call waits for its reply, so a later call sees what an earlier one did.
class LauncherCli {
 public:
  LauncherCli(const std::filesystem::path& home, const std::string& auth_base);
  ~LauncherCli();  // ends its input and waits for it
  LauncherCli(const LauncherCli&) = delete;

  // Sends {"id", "cmd", "args"} and gives the reply line; null if the driver went away.
  Json call(const std::string& cmd, Json args = Json::object());

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::FILE* output_ = nullptr;
  int next_id_ = 1;
};

}  // namespace tavon::test
