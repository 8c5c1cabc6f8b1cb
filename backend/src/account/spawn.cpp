#include "account/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "account/spawn_platform.hpp"
#include "tasks.hpp"

extern char** environ;

namespace tavon {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { ::posix_spawn_file_actions_init(&actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { ::posix_spawnattr_init(&attributes); }
  ~Attributes() { ::posix_spawnattr_destroy(&attributes); }
  Attributes(const Attributes&) = delete;
};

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
std::expected<UniqueFd, int> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (int error = open_cloexec_pipe(ends)) return std::unexpected(error);
  UniqueFd read(ends[0]), write(ends[1]);
  auto read_end = above_standard_streams(std::move(read));
  if (!read_end) return std::unexpected(read_end.error());
  auto write_end = above_standard_streams(std::move(write));
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

std::expected<pid_t, int> spawn_detached(const SpawnRequest& request) {
  // A NUL would silently cut the text short in the child.
  if (has_nul(request.program)) return std::unexpected(EINVAL);
  for (const auto& text : request.argv) {
    if (has_nul(text)) return std::unexpected(EINVAL);
  }
  for (const auto& text : request.envp.value_or(std::vector<std::string>{})) {
    if (has_nul(text)) return std::unexpected(EINVAL);
  }

  FileActions files;
  auto* actions = &files.actions;
  int error = 0;
  auto step = [&error](int result) {
    if (error == 0) error = result;
  };
  if (!request.inherit_stdin) {
    step(::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0));
  }
  step(::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0));
  if (request.stderr_fd >= 0) {
    step(::posix_spawn_file_actions_adddup2(actions, request.stderr_fd, 2));
  } else {
    step(::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0));
  }
  if (request.working_folder) {
    step(::posix_spawn_file_actions_addchdir_np(actions, request.working_folder));
  }

  Attributes attributes;
  auto* attr = &attributes.attributes;
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Descriptors other threads opened without close-on-exec must not reach the child.
  step(pass_only_standard_streams(actions, flags));
  step(::posix_spawnattr_setflags(attr, flags));
  sigset_t signals;
  sigemptyset(&signals);
  step(::posix_spawnattr_setsigmask(attr, &signals));
  // Signals the launcher ignores (SIGPIPE, say) are handled normally in the child.
  sigfillset(&signals);
  step(::posix_spawnattr_setsigdefault(attr, &signals));
  if (error) return std::unexpected(error);

  auto argv = pointers(request.argv);
  auto envp = request.envp ? pointers(*request.envp) : std::vector<char*>{};
  char** environment = request.envp ? envp.data() : environ;
  pid_t pid = 0;
  int spawned =
      request.search_path
          ? ::posix_spawnp(&pid, request.program.c_str(), actions, attr, argv.data(), environment)
          : ::posix_spawn(&pid, request.program.c_str(), actions, attr, argv.data(), environment);
  if (spawned) return std::unexpected(spawned);
  return pid;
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
