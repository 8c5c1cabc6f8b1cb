/*
 * The Linux side of replacing the app: it finds the running program through /proc, refuses folders
 * that are not the launcher's own, swaps two folders and reads the system's version. A new app is
 * let in only after its launcher-cli has been run as a child process and has printed the expected
 * version line. That run is bounded in time and in output, and the child is killed and reaped
 * before its answer is judged.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "build_config.hpp"
#include "files.hpp"
#include "unique_fd.hpp"
#include "update/running_app.hpp"

extern char** environ;

namespace tavon {
namespace {

// How long a new launcher-cli may take to say its version before it counts as broken.
constexpr auto kVersionDeadline = std::chrono::seconds(10);
// Its version text is a few lines; more is not what it should say.
constexpr std::size_t kVersionOutputLimit = 64 * 1024;

std::string without_line_feed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs `program --version` with nothing of this process but its environment, and gives
// what it printed on standard output, or why that could not be had.
std::expected<std::string, std::string> version_output(const std::filesystem::path& program) {
  int ends[2];
  // Both ends close by themselves when the child's program starts. The copy that dup2 puts on
  // descriptor 1 does not carry the flag, so it stays open as standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected("cannot make a pipe");
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  char* argv[] = {path.data(), const_cast<char*>("--version"), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, hence strerror(started) below rather than errno.
  int started = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the pipe would never report its end, and each run would
  // last until the deadline.
  writer.reset();
  if (started != 0)
    return std::unexpected(std::string("cannot start it: ") + std::strerror(started));

  std::string out;
  // Set once for the whole run, so a program that trickles out text gains no time by it. The
  // steady clock ignores changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + kVersionDeadline;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{reader.get(), POLLIN, 0};
    // With no time left poll is not called at all: a negative timeout would make it wait without
    // limit.
    int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    char buffer[4096];
    ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the output: no process holds the write end any more.
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    // Checked after each read, so `out` passes the limit by at most one buffer: 65,536 + 4,096
    // bytes.
    if (out.size() > kVersionOutputLimit) break;
  }
  ::kill(child, SIGKILL);  // gone already, unless it hangs or talks on
  // Reaps the child so that no zombie is left. It must follow the kill, or a hanging program would
  // hold this wait up for good.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // These two reasons come before the exit status, because a child that was killed for them has no
  // exit code and would be reported as merely failed.
  if (timed_out) return std::unexpected("it did not answer --version within 10 s");
  if (out.size() > kVersionOutputLimit) return std::unexpected("its --version never ends");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("its --version failed");
  }
  return out;
}

}  // namespace

Result<RunningApp> find_running_app() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(IoFailure::from_errno(error.value()));
  return RunningApp{program.parent_path(), program.filename()};
}

std::optional<std::string> replace_problem(const RunningApp& app) {
  // An app folder here holds the launcher's programs and nothing else; a folder with
  // folders in it (a build folder, /usr/bin's parent...) is not the launcher's to replace.
  if (auto folder = open_own_folder(app.folder)) {
    // A folder that cannot be opened or listed is not refused here; the checks at the end still
    // apply.
    if (auto names = folder_entries(folder->get())) {
      for (const auto& name : *names) {
        struct stat info;
        // Links are not followed, so a link to a folder does not count as a folder.
        if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
          return "the launcher runs from " + app.folder.string() +
                 ", which holds folders: not an app folder of its own";
        }
      }
    }
  }
  return detail::volume_or_folder_problem(app);
}

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // A plain rename would fail on a folder that is not empty; the exchange swaps the two names, and
  // neither is missing at any moment.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return noted<void>(fail(IoFailure::from_errno(errno)),
                       "exchanging " + a.string() + " and " + b.string());
  }
  return {};
}

Result<void> check_new_app(const std::filesystem::path& candidate, const RunningApp&,
                           const std::string& version) {
  auto refuse = [](std::string why) { return fail(LauncherError::untrusted(std::move(why))); };
  auto program = candidate / "launcher-cli";
  struct stat info;
  // lstat looks at the entry itself: a link by this name is refused even when it leads to a
  // program.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return refuse("the new launcher has no launcher-cli program");
  }
  auto out = version_output(program);
  if (!out) return refuse("the new launcher-cli: " + out.error());
  // Without a line feed, find gives npos and the whole output is the first line. Later lines are
  // ignored.
  std::string first_line = out->substr(0, out->find('\n'));
  std::string expected = std::string(build::kProductName) + " launcher " + version;
  if (without_line_feed(first_line) != expected) {
    return refuse("the new launcher-cli says \"" + without_line_feed(first_line) + "\", not \"" +
                  expected + "\"");
  }
  return {};
}

std::optional<std::string> system_version() {
  auto text = read_regular_file("/etc/os-release", 64 * 1024);
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto line = rest.substr(0, rest.find('\n'));
    // The min covers a last line without a line feed: with 4 characters left, line.size() + 1
    // would be 5.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (!line.starts_with("VERSION_ID=")) continue;
    // 11 is the length of "VERSION_ID=". The first such line decides, and VERSION_ID="22.04" gives
    // 22.04 without the double quotes.
    std::string value(line.substr(11));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace tavon
