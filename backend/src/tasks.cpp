#include "tasks.hpp"

#include <thread>

namespace tavon {

void TaskRunner::spawn(UniqueFunction<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  // Detached: closing the window ends the process with tasks still running.
  std::thread([state = state_, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // release what the task holds before it counts as finished
    std::lock_guard lock(state->mutex);
    if (--state->running == 0) state->idle.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace tavon
