/*
 * Checks how a SessionSlot keeps its session behind lock_auth: a guard left normally publishes
 * what was written, one left by an exception poisons the slot permanently, and one merely taken
 * while another exception unwinds does no harm.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "session.hpp"

namespace tavon {
namespace {

TEST(SessionSlotTest, StartsEmptyAndHoldsWhatIsPutIn) {
  SessionSlot slot;
  EXPECT_FALSE(slot.username());
  {
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{"token", "Player1"};
  }
  EXPECT_EQ(slot.username(), "Player1");
}

TEST(SessionSlotTest, AHolderLeavingByAnExceptionPoisonsTheSlotForGood) {
  SessionSlot slot;
  {
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{"token", "Player1"};
  }
  EXPECT_THROW(
      {
        auto guard = lock_auth(slot).value();
        (*guard)->username = "half-";
        throw std::runtime_error("failed mid-update");
      },
      std::runtime_error);
  EXPECT_FALSE(slot.username());
  // Asked twice, because reporting the poison must not clear it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto locked = lock_auth(slot);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display(), "auth: auth state poisoned");
  }
}

TEST(SessionSlotTest, AGuardCreatedDuringUnwindingDoesNotPoison) {
  SessionSlot slot;
  struct Cleanup {
    SessionSlot& slot;
    // An exception is already in flight when this guard is created, so its own scope has not
    // failed.
    ~Cleanup() { auto guard = lock_auth(slot); }
  };
  EXPECT_THROW(
      {
        Cleanup cleanup{slot};
        throw std::runtime_error("unrelated");
      },
      std::runtime_error);
  EXPECT_TRUE(lock_auth(slot));
}

}  // namespace
}  // namespace tavon
