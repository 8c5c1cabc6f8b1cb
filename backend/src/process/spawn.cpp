#include "process/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "process/spawn_platform.hpp"
#include "tasks.hpp"

extern char** environ;

namespace tavon {
namespace {

// posix_spawn and its helpers give an error number rather than setting errno.
Result<void> check(int error_number) {
  if (error_number != 0) return fail(IoFailure::from_errno(error_number));
  return {};
}

// A posix_spawn set-up object, destroyed on every path if it could be initialised.
template <class T, int (*kInit)(T*), int (*kDestroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : init_error_(kInit(&object_)) {}
  ~SpawnObject() {
    if (init_error_ == 0) kDestroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;

  Result<void> ready() const { return check(init_error_); }
  T* get() { return &object_; }

 private:
  T object_;
  int init_error_;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using Attributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

bool has_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// NULL-terminated pointers into the strings, which must outlive the result.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& text : strings) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Moves a descriptor above the standard streams' numbers, keeping it close-on-exec.
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = TRY(io_call(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1)));
  return UniqueFd(moved);
}

Result<void> refuse_nul(const SpawnRequest& request) {
  // A NUL would silently cut the text short in the child.
  bool cut = has_nul(request.program) || std::ranges::any_of(request.argv, has_nul) ||
             (request.envp && std::ranges::any_of(*request.envp, has_nul));
  if (cut) return fail(IoFailure::from_errno(EINVAL));
  return {};
}

}  // namespace

Result<pid_t> posix_start(const SpawnRequest& request, bool own_session) {
  TRY(refuse_nul(request));

  FileActions files;
  TRY(files.ready());
  auto* actions = files.get();
  if (!request.inherit_stdin) {
    TRY(check(::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0)));
  }
  TRY(check(::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0)));
  if (request.stderr_fd >= 0) {
    TRY(check(::posix_spawn_file_actions_adddup2(actions, request.stderr_fd, 2)));
  } else {
    TRY(check(::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0)));
  }
  if (request.keep_open_fd >= 0) {
    TRY(check(::posix_spawn_file_actions_adddup2(actions, request.keep_open_fd, 3)));
  }
  if (request.working_folder) {
    TRY(check(::posix_spawn_file_actions_addchdir_np(actions, request.working_folder)));
  }

  Attributes attributes;
  TRY(attributes.ready());
  auto* attr = attributes.get();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  // Descriptors other threads opened without close-on-exec (the window's libraries do)
  // must not reach the child.
  TRY(pass_only_standard_streams(actions, flags, request.keep_open_fd >= 0));
  TRY(check(::posix_spawnattr_setflags(attr, flags)));
  sigset_t signals;
  sigemptyset(&signals);
  TRY(check(::posix_spawnattr_setsigmask(attr, &signals)));
  // Signals the launcher ignores (SIGPIPE, say) are handled normally in the child.
  sigfillset(&signals);
  TRY(check(::posix_spawnattr_setsigdefault(attr, &signals)));

  auto argv = pointers(request.argv);
  auto envp = request.envp ? pointers(*request.envp) : std::vector<char*>{};
  char** environment = request.envp ? envp.data() : environ;
  pid_t pid = 0;
  int error =
      request.search_path
          ? ::posix_spawnp(&pid, request.program.c_str(), actions, attr, argv.data(), environment)
          : ::posix_spawn(&pid, request.program.c_str(), actions, attr, argv.data(), environment);
  bool looked_up = request.search_path && request.program.find('/') == std::string::npos;
  if (error == ENOENT && looked_up) return fail(not_found_on_path(request.program));
  TRY(check(error));
  return pid;
}

LauncherError not_found_on_path(const std::string& program) {
  // The system's text alone names neither the program nor where it was looked for.
  const char* path = std::getenv("PATH");
  std::string where = path ? "PATH (" + std::string(path) + ")" : "PATH (not set)";
  return LauncherError(IoFailure::from_errno(ENOENT)).note(program + " was not found on " + where);
}

namespace {

// Keeps the last line of what arrives, read to the end of the stream.
std::string read_last_line(int fd) {
  constexpr std::size_t kKept = 4096;
  std::string kept;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    kept.append(buffer, static_cast<std::size_t>(got));
    if (kept.size() > 2 * kKept) kept.erase(0, kept.size() - kKept);
  }
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
  auto start = kept.rfind('\n');
  return start == std::string::npos ? kept : kept.substr(start + 1);
}

// A descriptor to pass as the child's 3 must not be 3 itself or below: the file actions
// that put it there would leave it close-on-exec, or clobber a standard stream.
Result<std::optional<UniqueFd>> above_three(int fd) {
  if (fd < 0 || fd > 3) return std::nullopt;
  int moved = TRY(io_call(::fcntl(fd, F_DUPFD_CLOEXEC, 4)));
  return std::optional<UniqueFd>(UniqueFd(moved));
}

}  // namespace

Result<Pipe> make_pipe() {
  int ends[2];
  TRY(open_cloexec_pipe(ends));
  UniqueFd read(ends[0]), write(ends[1]);
  auto read_end = TRY(above_standard_streams(std::move(read)));
  auto write_end = TRY(above_standard_streams(std::move(write)));
  return Pipe{std::move(read_end), std::move(write_end)};
}

Result<pid_t> spawn_detached(const SpawnRequest& request) {
  auto moved = TRY(above_three(request.keep_open_fd));
  if (!moved) return posix_start(request, true);
  SpawnRequest adjusted = request;
  adjusted.keep_open_fd = moved->get();
  return posix_start(adjusted, true);
}

Result<int> run_to_exit(const SpawnRequest& request, std::string* error_tail) {
  SpawnRequest adjusted = request;
  auto moved = TRY(above_three(request.keep_open_fd));
  if (moved) adjusted.keep_open_fd = moved->get();
  std::optional<Pipe> errors;
  if (error_tail) {
    errors = TRY(make_pipe());
    adjusted.stderr_fd = errors->write.get();
  }
  pid_t child = TRY(start_tied_to_launcher(adjusted));
  if (errors) {
    errors->write.reset();  // the child holds the only write end: its end is the stream's
    *error_tail = read_last_line(errors->read.get());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(IoFailure::from_errno(errno));
  }
  return status;
}

// Under a thread limit the child is left unreaped (a zombie until the launcher exits)
// rather than the launcher ending.
void reap_in_background(pid_t pid) {
  (void)start_detached([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

void drain_in_background(UniqueFd fd) {
  if (!fd) return;
  // Without a thread to drain it, the pipe stays open unread: the game's writes still
  // land until the pipe is full, and none of them is refused with a broken pipe.
  auto shared = std::make_shared<UniqueFd>(std::move(fd));
  auto started = start_detached([shared] {
    int flags = ::fcntl(shared->get(), F_GETFL);
    if (flags >= 0) ::fcntl(shared->get(), F_SETFL, flags & ~O_NONBLOCK);
    char buffer[16384];
    for (;;) {
      ssize_t got = ::read(shared->get(), buffer, sizeof buffer);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      break;
    }
  });
  if (!started) (void)shared->release();
}

}  // namespace tavon
