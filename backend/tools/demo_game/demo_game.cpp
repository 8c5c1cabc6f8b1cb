// Demo: a stand-in game. It reports how the launcher started it in demo.log, next to its
// bundle, then stays running like a game would.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kRunSeconds = 60;

fs::path own_executable(const char* argv0) {
#if defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) == 0) return fs::weakly_canonical(buffer);
#else
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self;
#endif
  return fs::weakly_canonical(fs::absolute(argv0));
}

// Beside the bundle when started from Name.app/Contents/MacOS, else beside the program.
fs::path log_folder(const fs::path& executable) {
  auto macos = executable.parent_path();
  auto contents = macos.parent_path();
  auto bundle = contents.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
      bundle.extension() == ".app") {
    return bundle.parent_path();
  }
  return macos;
}

// What kind of ticket arrived; the ticket itself is a secret and stays out of the log.
const char* ticket_kind() {
  const char* ticket = std::getenv("MVK_AUTH_TOKEN");
  if (!ticket) return "none";
  return std::strncmp(ticket, "dev-ticket-", 11) == 0 ? "guest" : "server";
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class Log {
 public:
  explicit Log(const fs::path& path)
      // O_NOFOLLOW: a link planted at the log's name must not redirect our writes.
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644)) {}
  ~Log() {
    if (fd_ >= 0) ::close(fd_);
  }
  Log(const Log&) = delete;
  bool ok() const { return fd_ >= 0; }
  void line(const std::string& text) {
    auto line = timestamp() + " " + text + "\n";
    // One write per line with O_APPEND keeps lines of two running copies whole.
    if (::write(fd_, line.data(), line.size()) < 0) return;
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  auto folder = log_folder(own_executable(argv[0]));
  Log log(folder / "demo.log");
  if (!log.ok()) {
    std::fprintf(stderr, "Demo: cannot open %s: %s\n", (folder / "demo.log").c_str(),
                 std::strerror(errno));
    return 1;
  }
  char cwd[4096];
  log.line("started pid " + std::to_string(::getpid()));
  log.line(std::string("ticket ") + ticket_kind());
  log.line(std::string("server ") + (argc > 1 ? argv[1] : "none"));
  log.line(std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "unknown"));

  timespec limit{kRunSeconds, 0};
  int signal_number = sigtimedwait(&stop_signals, nullptr, &limit);
  log.line(signal_number > 0 ? "stopped by signal " + std::to_string(signal_number)
                             : "stopped after " + std::to_string(kRunSeconds) + " s");
  return 0;
}
