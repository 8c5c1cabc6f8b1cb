#include "tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace tavon {
namespace {

TEST(TaskRunnerTest, TasksNeverWaitForOneAnother) {
  TaskRunner runner;
  std::latch both_started(2);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 2; ++i) {
    runner.spawn([&] {
      both_started.arrive_and_wait();  // deadlocks unless both run at once
      ++finished;
    });
  }
  runner.wait_idle();
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace tavon
