/*
 * Answers whether a descriptor is a terminal and how wide it is, and reads a password with echo
 * switched off. A scoped guard turns echo off and its destructor turns it back on; the guard and
 * the SIGINT handler share two file-level variables, so only one guard may live at a time.
 */
#include "cli/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tavon::cli {
namespace {

// The settings to put back if the user interrupts the prompt, which would otherwise leave
// the shell without echo.
struct termios saved_settings;
struct sigaction previous_interrupt;

// The signal stays blocked while its handler runs, so the raised one arrives on return and meets
// the disposition restored just before.
void restore_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  ::sigaction(SIGINT, &previous_interrupt, nullptr);
  ::raise(signal_number);
}

// Echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    struct sigaction on_interrupt {};
    on_interrupt.sa_handler = restore_and_reraise;
    ::sigemptyset(&on_interrupt.sa_mask);
    ::sigaction(SIGINT, &on_interrupt, &previous_interrupt);
    struct termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline of the Enter key, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) ::sigaction(SIGINT, &previous_interrupt, nullptr);
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    ::sigaction(SIGINT, &previous_interrupt, nullptr);
  }
  EchoOff(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

}  // namespace

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

int terminal_columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::optional<std::string> read_password(std::istream& in, std::ostream& prompt_out,
                                         std::string_view prompt) {
  std::string line;
  bool got = false;
  if (is_terminal(STDIN_FILENO)) {
    prompt_out << prompt << std::flush;
    EchoOff quiet;
    got = static_cast<bool>(std::getline(in, line));
  } else {
    got = static_cast<bool>(std::getline(in, line));
  }
  // An empty line is an answer, not the end of input: getline succeeds on it and "" is returned.
  if (!got && line.empty()) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace tavon::cli
