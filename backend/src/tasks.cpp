#include "tasks.hpp"

#include <thread>

#include "thread_state.hpp"

namespace tavon {

Result<void> start_detached(UniqueFunction<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    // EAGAIN under a process or thread limit: one call fails, the process goes on.
    return fail(IoFailure::from_error_code(error.code()));
  }
  return {};
}

Result<void> TaskRunner::spawn(UniqueFunction<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  auto finished = [](State& state) {
    std::lock_guard lock(state.mutex);
    if (--state.running == 0) state.idle.notify_all();
  };
  // Detached: closing the window ends the process with tasks still running.
  auto started = start_detached([state = state_, task = std::move(task), finished]() mutable {
    task();
    task = nullptr;  // release what the task holds before it counts as finished
    release_thread_state();
    finished(*state);
  });
  if (!started) finished(*state_);
  return started;
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace tavon
