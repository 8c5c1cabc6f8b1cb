#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "process/exit_watch.hpp"
#include "unique_fd.hpp"

namespace tavon {

// A process descriptor becomes readable when the process ends. Kernels before 5.3 have
// none, and the end is polled for.
struct ExitWatch::State {
  UniqueFd process;
};

ExitWatch::ExitWatch(pid_t pid) : state_(std::make_unique<State>()) {
  // Through syscall(): this C library's header for the wrapper lacks C linkage.
  state_->process = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ExitWatch::~ExitWatch() = default;

bool ExitWatch::wait(int input, std::chrono::milliseconds limit) {
  if (!state_->process) return poll_pair(input, -1, std::min(limit, kPollInterval));
  return poll_pair(input, state_->process.get(), limit);
}

}  // namespace tavon
