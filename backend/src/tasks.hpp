#pragma once
// Runs commands off the calling thread. Every task gets a thread of its own, so no task
// ever waits for another, whatever it blocks on.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tavon {

class TaskRunner {
 public:
  void spawn(std::move_only_function<void()> task);
  // Blocks until every spawned task has finished.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace tavon
