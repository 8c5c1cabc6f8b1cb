#include "tasks.hpp"

#include <thread>

namespace tavon {

void TaskRunner::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  // Detached: closing the window ends the process with tasks still running.
  std::thread([this, task = std::move(task)]() mutable {
    task();
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tavon
