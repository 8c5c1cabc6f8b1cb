#include "game/game_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/exit_watch.hpp"
#include "process/spawn.hpp"
#include "utf8.hpp"

extern char** environ;

namespace tavon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTicketVariable = "MVK_AUTH_TOKEN";
// Error output beyond this is drained but not kept: it is only ever quoted in one message.
constexpr std::size_t kErrorOutputLimit = 1 << 20;
// After a failing exit the rest of the error stream is read to its end, or for this long
// when a process the game left behind keeps the pipe open.
constexpr std::chrono::milliseconds kReadAfterExit{1000};

// The launcher's environment with the ticket variable replaced.
std::vector<std::string> game_environment(const std::string& ticket) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with(kTicketVariable) && text.size() > kTicketVariable.size() &&
        text[kTicketVariable.size()] == '=') {
      continue;
    }
    out.emplace_back(text);
  }
  out.push_back(std::string(kTicketVariable) + "=" + ticket);
  return out;
}

// The game's error stream as it is read: kept up to the limit, the rest discarded.
struct ErrorStream {
  UniqueFd fd;
  std::string bytes;
  bool truncated = false;
  bool failed = false;

  bool open() const { return static_cast<bool>(fd); }

  // Reads what is available now, a bounded amount so that an endless writer cannot hold
  // the caller; closes the stream at its end or on a read failure.
  void read_available() {
    char buffer[16384];
    for (int reads = 0; reads < 16; ++reads) {
      ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        std::size_t room = kErrorOutputLimit - bytes.size();
        std::size_t keep = std::min(room, static_cast<std::size_t>(got));
        bytes.append(buffer, keep);
        truncated = truncated || keep < static_cast<std::size_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      failed = got < 0;
      fd.reset();
      return;
    }
  }

  std::string text() const {
    if (failed) return {};
    std::string_view kept = bytes;
    if (truncated) kept = whole_sequences_prefix(kept);
    if (!is_valid_utf8(kept)) return {};
    return std::string(trim_unicode_space(kept));
  }
};

// Waits until the stream or the process has news, or the time is up.
void wait_for_news(ErrorStream& stream, ExitWatch& process, std::chrono::milliseconds limit) {
  if (process.wait(stream.open() ? stream.fd.get() : -1, limit) && stream.open()) {
    stream.read_available();
  }
}

enum class WaitOutcome { Running, Ended, Failed };

WaitOutcome check_exit(pid_t pid, int& status) {
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WaitOutcome::Ended;
    if (done == 0) return WaitOutcome::Running;
    if (errno != EINTR) return WaitOutcome::Failed;
  }
}

void read_to_end(ErrorStream& stream) {
  auto deadline = Clock::now() + kReadAfterExit;
  while (stream.open()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return;
    pollfd fd{stream.fd.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) stream.read_available();
  }
}

struct StartedGame {
  pid_t pid;
  UniqueFd error_output;  // the read end of the game's standard error
};

Result<StartedGame> start_game(const GameCommand& command) {
  auto pipe = TRY(make_pipe());
  SpawnRequest request;
  // The child changes to "/" before it starts the program, so a relative path would be
  // looked up from there.
  std::error_code no_working_folder;
  auto program = std::filesystem::absolute(command.program, no_working_folder);
  request.program = no_working_folder ? command.program.string() : program.string();
  request.argv.push_back(request.program);
  request.argv.insert(request.argv.end(), command.arguments.begin(), command.arguments.end());
  request.envp = game_environment(command.ticket);
  request.inherit_stdin = true;
  request.stderr_fd = pipe.write.get();
  request.working_folder = "/";
  request.keep_open_fd = command.in_use_fd;
  // The write end closes here either way: the game holds the only one.
  pid_t pid = TRY(spawn_detached(request));
  return StartedGame{pid, std::move(pipe.read)};
}

}  // namespace

Result<std::optional<EarlyExit>> start_and_watch(const GameCommand& command,
                                                 std::chrono::milliseconds watch) {
  auto started = start_game(command);
  // Whatever the system refused (the pipe or the start itself), the game did not start.
  if (!started) return fail(LauncherError::launch("spawn failed: " + started.error().detail()));
  pid_t pid = started->pid;

  ErrorStream stream;
  stream.fd = std::move(started->error_output);
  ::fcntl(stream.fd.get(), F_SETFL, ::fcntl(stream.fd.get(), F_GETFL) | O_NONBLOCK);
  ExitWatch process(pid);

  // The stream is drained during the watch too, so that a talkative game never blocks on
  // a full pipe.
  auto deadline = Clock::now() + watch;
  int status = 0;
  WaitOutcome outcome = check_exit(pid, status);
  while (outcome == WaitOutcome::Running) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    wait_for_news(stream, process, left);
    outcome = check_exit(pid, status);
  }

  bool failing = outcome == WaitOutcome::Ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (outcome == WaitOutcome::Running) reap_in_background(pid);
  if (!failing) {
    // Whatever still holds the write end (the game, or what it started) keeps writing.
    drain_in_background(std::move(stream.fd));
    return std::nullopt;
  }
  read_to_end(stream);
  drain_in_background(std::move(stream.fd));
  std::optional<int> code;
  if (WIFEXITED(status)) code = WEXITSTATUS(status);
  return EarlyExit{code, stream.text()};
}

}  // namespace tavon
