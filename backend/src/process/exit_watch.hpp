#pragma once
// Waiting for a child to end while reading a stream from it. The system tells of the end
// where it can (a process descriptor on Linux, kqueue on macOS: exit_watch_linux.cpp,
// exit_watch_macos.cpp); otherwise the end is noticed within a few milliseconds.

#include <sys/types.h>

#include <chrono>
#include <memory>

namespace tavon {

class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid);
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Returns when `input` (a descriptor, or -1 for none) has news (data, its end or an
  // error), when the child may have ended, or after `limit`. Gives whether `input` has
  // news. Whether the child ended is for waitpid to say.
  bool wait(int input, std::chrono::milliseconds limit);

 private:
  struct State;
  // How often the end is checked when the system cannot tell of it.
  static constexpr std::chrono::milliseconds kPollInterval{5};
  // Waits on `input` and `also` (either may be -1); whether `input` has news.
  static bool poll_pair(int input, int also, std::chrono::milliseconds limit);

  std::unique_ptr<State> state_;
};

}  // namespace tavon
