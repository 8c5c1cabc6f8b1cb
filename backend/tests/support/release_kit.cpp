/*
 * Starts the release tools as child processes and exchanges data with them. run_tool and DevServer
 * connect the standard streams to scratch files, the first waiting for the child to end and the
 * second watching its output for a port. LauncherCli uses two pipes instead, as its child answers
 * one request after another. Each destructor ends its child and then reaps it.
 */
#include "support/release_kit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "signing.hpp"

extern char** environ;

namespace tavon::test {
namespace {

// Gives the child's pid, or -1 if it could not be started. argv[0] must be a path, since
// posix_spawn does not search PATH. The pointer arrays borrow the callers' strings, which need to
// last only for this call.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; ++entry) {
    std::string_view inherited(*entry);
    bool overridden = std::ranges::any_of(environment, [&](const std::string& set) {
      // Compares names with their equals sign, so "HOME=/a" replaces an inherited "HOME=/b" but
      // leaves "HOMEPATH=/c" alone.
      return set.substr(0, set.find('=') + 1) == inherited.substr(0, inherited.find('=') + 1);
    });
    if (!overridden) env.push_back(*entry);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts over when a signal interrupts the wait. A child that exits with 3 gives 3, and one ended
// by SIGTERM gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Files instead of pipes mean that a tool with much output can't block on a full pipe while this
// process waits for it. If the start fails, the exit code stays -1 and both texts are empty.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input,
                 const std::vector<std::string>& environment) {
  TempDir scratch;
  write_text(scratch.path() / "in", input);
  pid_t pid = spawn(argv, scratch.path() / "in", scratch.path() / "out", scratch.path() / "err",
                    environment);
  ToolRun run;
  if (pid < 0) return run;
  run.exit_code = wait_for(pid);
  run.out = read_text(scratch.path() / "out");
  run.err = read_text(scratch.path() / "err");
  return run;
}

DevServer::DevServer(const std::filesystem::path& root, int port,
                     const std::vector<std::string>& options)
    : root_(root) {
  // The tool itself hashes the password given on its input, and its output becomes the users file
  // that the server is started with.
  auto users = run_tool({TAVON_DEVSERVER, "--hash-password", "demo"}, "tavon-demo\n");
  write_text(scratch_.path() / "users", users.out);
  write_text(scratch_.path() / "in", "");
  std::vector<std::string> argv{TAVON_DEVSERVER, "--root", root.string(), "--port",
                                std::to_string(port), "--users",
                                (scratch_.path() / "users").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = spawn(argv, scratch_.path() / "in", scratch_.path() / "stdout",
               scratch_.path() / "stderr", {});
  // It prints its address once it listens: "... at http://127.0.0.1:PORT".
  for (int tries = 0; pid_ > 0 && tries < 200 && port_ == 0; ++tries) {
    auto out = read_text(scratch_.path() / "stdout");
    // The closing newline shows that the address is complete; without that check a port 8080 could
    // be read as 80 from a half-written line.
    if (auto colon = out.rfind(':'); out.ends_with('\n') && colon != std::string::npos) {
      port_ = std::stoi(out.substr(colon + 1));
    } else {
      // 200 tries of 25 ms give the server about five seconds, after which port_ stays 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
}

// A key that can't be loaded or a failed signing throws, so a test never goes on with an unsigned
// manifest in a build that has a key.
Json signed_for_this_build(Json manifest) {
#ifdef TAVON_TEST_SIGNING_KEY
  auto key = release::SigningKey::load(TAVON_TEST_SIGNING_KEY);
  if (!key) throw std::runtime_error(key.error());
  auto signed_manifest =
      release::sign_manifest(std::move(manifest), *key, now_utc() + std::chrono::hours(1), 1);
  if (!signed_manifest) throw std::runtime_error(signed_manifest.error());
  return *signed_manifest;
#else
  return manifest;
#endif
}

// The server must already be listening, as its port goes into both the game server's address and
// the base URL.
ToolRun publish_demo(const DevServer& server) {
  return run_tool({TAVON_PUBLISH,
                   "--project",
                   "Demo",
                   "--channel",
                   "dev",
                   "--version",
                   "1.0.0",
                   "--build-id",
                   "b100",
                   "--executable",
                   "Demo.app",
                   "--server-name",
                   "Local",
                   "--server-host",
                   "127.0.0.1",
                   "--server-port",
                   std::to_string(server.port()),
                   "--base-url",
                   server.base_url(),
#ifdef TAVON_TEST_SIGNING_KEY
                   "--sign-key",
                   TAVON_TEST_SIGNING_KEY,
#endif
                   TAVON_DEMO_BUILD,
                   server.root().string()});
}

DevServer::~DevServer() {
  // This guard matters beyond saving work: kill() with a pid of -1 would signal every process this
  // user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_for(pid_);
}

// If a pipe can't be made, the members keep their defaults and call() returns null.
LauncherCli::LauncherCli(const std::filesystem::path& home, const std::string& auth_base) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the child from inheriting the parent's ends. If it held the write end of
  // its own input, it would never see that input end, and the destructor would wait forever. The
  // copies made by dup2 below don't carry the flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string home_entry = "HOME=" + home.string();
  std::vector<char*> env{home_entry.data()};
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("HOME=")) env.push_back(*entry);
  }
  env.push_back(nullptr);
  std::string program = TAVON_LAUNCHER_CLI, option = "--auth-base", base = auth_base;
  char* argv[] = {program.data(), option.data(), base.data(), nullptr};
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent has closed its copies of the child's ends by now, so reading reports the end of the
  // stream once the child is gone.
  input_ = to_child[1];
  output_ = ::fdopen(from_child[0], "r");
}

LauncherCli::~LauncherCli() {
  // Closing the input tells the child to finish, so it has to come before the wait. The output is
  // closed before it too, so a child still writing gets an error instead of blocking on a full
  // pipe.
  if (input_ >= 0) ::close(input_);
  if (output_) std::fclose(output_);
  if (pid_ > 0) wait_for(pid_);
}

Json LauncherCli::call(const std::string& cmd, Json args) {
  int id = next_id_++;
  auto line = Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
  // A partial write counts as a failure, since the child would have only a piece of the line.
  if (!output_ || ::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return nullptr;
  }
  std::string text;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, output_)) {
    text += buffer;
    // A line longer than the buffer arrives in pieces, which are gathered until the newline.
    if (!text.ends_with('\n')) continue;
    auto reply = Json::parse(text);
    text.clear();
    // Lines without an id, or with another one, are dropped, so events sent before the reply don't
    // end the wait.
    if (reply.contains("id") && reply["id"] == id) return reply;
  }
  return nullptr;
}

}  // namespace tavon::test
