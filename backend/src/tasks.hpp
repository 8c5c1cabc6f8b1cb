#pragma once
// Runs commands off the calling thread. Every task gets a thread of its own, so no task
// ever waits for another, whatever it blocks on.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "error.hpp"
#include "unique_function.hpp"

namespace tavon {

// Starts `work` on a detached thread of its own. Fails with the system's reason (no more
// threads or memory) instead of ending the process; `work` is then dropped unrun.
Result<void> start_detached(UniqueFunction<void()> work);

class TaskRunner {
 public:
  // There is deliberately no bound of our own: a queue behind a bound would let stalled
  // requests hold up every later command. A task the system cannot start fails at once.
  Result<void> spawn(UniqueFunction<void()> task);
  // Blocks until every spawned task has finished.
  void wait_idle();

 private:
  // Shared with the task threads, which may still be finishing after the runner is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavon
