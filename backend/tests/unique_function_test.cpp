/*
 * Exercises a callable wrapper that can hold move-only lambdas, checking ownership through moves
 * and reset, and state kept between calls.
 */
#include "unique_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavon {
namespace {

TEST(UniqueFunction, OwnsMoveOnlyCapturesAndReleasesThemWhenReset) {
  auto owned = std::make_shared<int>(41);
  std::weak_ptr<int> watch = owned;
  // The unique_ptr makes the lambda move-only, and the shared_ptr inside lets watch tell when the
  // capture is destroyed.
  UniqueFunction<int(int)> add([held = std::make_unique<std::shared_ptr<int>>(std::move(owned))](
                                   int step) { return **held + step; });
  UniqueFunction<int(int)> moved = std::move(add);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved(1), 42);
  EXPECT_FALSE(watch.expired());
  moved = nullptr;
  EXPECT_FALSE(moved);
  EXPECT_TRUE(watch.expired());
}

TEST(UniqueFunction, VoidSignatureDropsTheResultAndMutableStateSurvivesCalls) {
  std::string trace;
  // The counter lives in the stored lambda, so two calls append "1" and then "2".
  UniqueFunction<void()> step([&trace, count = 0]() mutable {
    trace += std::to_string(++count);
    return count;  // a result the void signature ignores
  });
  step();
  step();
  EXPECT_EQ(trace, "12");
}

}  // namespace
}  // namespace tavon
