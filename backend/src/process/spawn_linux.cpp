#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "process/spawn_platform.hpp"
#include "unique_fd.hpp"

extern char** environ;

namespace tavon {
namespace {

// The program's path as posix_spawnp would find it: the first executable file of that
// name along PATH.
Result<std::string> find_program(const SpawnRequest& request) {
  if (!request.search_path || request.program.find('/') != std::string::npos) {
    return request.program;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  while (true) {
    auto end = folders.find(':');
    std::string folder(folders.substr(0, end));
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + request.program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) break;
    folders.remove_prefix(end + 1);
  }
  return fail(not_found_on_path(request.program));
}

// In the forked child only calls that are safe after fork in a threaded process.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void put(int fd, int target, int report_fd) {
  int done = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
  if (done < 0) report_and_exit(report_fd, errno);
}

void put_null(int target, int flags, int report_fd) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) report_and_exit(report_fd, errno);
  put(fd, target, report_fd);
}

[[noreturn]] void become(const SpawnRequest& request, const char* program, char* const* argv,
                         pid_t launcher, int report_fd) {
  // The launcher may have died before the line above took effect.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher) {
    report_and_exit(report_fd, ESRCH);
  }
  if (!request.inherit_stdin) put_null(0, O_RDONLY, report_fd);
  put_null(1, O_WRONLY, report_fd);
  if (request.stderr_fd >= 0) {
    put(request.stderr_fd, 2, report_fd);
  } else {
    put_null(2, O_WRONLY, report_fd);
  }
  int first_closed = 3;
  if (request.keep_open_fd >= 0) {
    put(request.keep_open_fd, 3, report_fd);
    first_closed = 4;
  }
  // Close-on-exec rather than closed: the report descriptor must last until the exec.
  if (::syscall(SYS_close_range, first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    report_and_exit(report_fd, errno);
  }
  if (request.working_folder && ::chdir(request.working_folder) != 0) {
    report_and_exit(report_fd, errno);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environ);
  report_and_exit(report_fd, errno);
}

}  // namespace

Result<void> open_cloexec_pipe(int (&ends)[2]) {
  TRY(io_call(::pipe2(ends, O_CLOEXEC)));
  return {};
}

Result<void> pass_only_standard_streams(posix_spawn_file_actions_t* actions, short&,
                                        bool keep_fd_3) {
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions, keep_fd_3 ? 4 : 3)) {
    return fail(IoFailure::from_errno(error));
  }
  return {};
}

// fork rather than posix_spawn: only a child of our own making can ask, before it runs
// the program, to be killed with its parent (PR_SET_PDEATHSIG).
Result<pid_t> start_tied_to_launcher(const SpawnRequest& request) {
  if (request.envp) return posix_start(request, false);  // not needed by any tied child
  for (const auto& text : request.argv) {
    if (text.find('\0') != std::string::npos) return fail(IoFailure::from_errno(EINVAL));
  }
  std::string program = TRY(find_program(request));
  std::vector<char*> argv;
  for (const auto& text : request.argv) argv.push_back(const_cast<char*>(text.c_str()));
  argv.push_back(nullptr);

  int ends[2];
  TRY(open_cloexec_pipe(ends));
  UniqueFd report_read(ends[0]), report_write(ends[1]);
  // Above the descriptors the child fills in, so that none of them overwrites it.
  int moved = TRY(io_call(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 10)));
  report_write = UniqueFd(moved);

  pid_t launcher = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return fail(IoFailure::from_errno(errno));
  if (pid == 0) become(request, program.c_str(), argv.data(), launcher, report_write.get());
  report_write.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(IoFailure::from_errno(error));
  }
  return pid;
}

}  // namespace tavon
