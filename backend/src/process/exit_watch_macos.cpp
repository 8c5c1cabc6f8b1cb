#include <sys/event.h>

#include <algorithm>
#include <cerrno>

#include "process/exit_watch.hpp"
#include "unique_fd.hpp"

namespace tavon {

// A kqueue with the process's NOTE_EXIT, and the input added at each wait. The exit is
// told only once, perhaps a moment before waitpid reports it, so after it the end is
// polled for; so too when the process cannot be registered (it has ended already) or the
// queue fails.
struct ExitWatch::State {
  UniqueFd queue;
  bool poll_instead = false;
};

ExitWatch::ExitWatch(pid_t pid) : state_(std::make_unique<State>()) {
  UniqueFd queue(::kqueue());
  if (!queue) return;
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
  if (::kevent(queue.get(), &change, 1, nullptr, 0, nullptr) != 0) return;
  state_->queue = std::move(queue);
}

ExitWatch::~ExitWatch() = default;

bool ExitWatch::wait(int input, std::chrono::milliseconds limit) {
  if (!state_->queue || state_->poll_instead) {
    return poll_pair(input, -1, std::min(limit, kPollInterval));
  }
  // Adding is idempotent; a closed input's event went with its descriptor.
  struct kevent change;
  int changes = 0;
  if (input >= 0) {
    EV_SET(&change, input, EVFILT_READ, EV_ADD, 0, 0, nullptr);
    changes = 1;
  }
  struct kevent events[2];
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  timespec timeout{static_cast<time_t>(seconds.count()),
                   static_cast<long>(std::chrono::nanoseconds(limit - seconds).count())};
  int got = ::kevent(state_->queue.get(), &change, changes, events, 2, &timeout);
  if (got < 0) {
    // The queue cannot be trusted any more: poll from here on.
    if (errno != EINTR) state_->poll_instead = true;
    return false;
  }
  bool news = false;
  for (int i = 0; i < got; ++i) {
    if (events[i].filter == EVFILT_PROC) {
      state_->poll_instead = true;
    } else if (input >= 0 && events[i].ident == static_cast<uintptr_t>(input)) {
      // Data, the end of the stream, or an error (EV_ERROR) that reading will show.
      news = true;
    }
  }
  return news;
}

}  // namespace tavon
