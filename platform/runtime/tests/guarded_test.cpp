/*
 * Checks when a lock with a value inside becomes poisoned: when an exception that began during the
 * hold ends the guard, and for RwGuarded only if that guard was a writer's. Locking then gives an
 * error that still carries a guard, so the tests can read what the failed holder left.
 */
#include "platform/runtime/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::runtime {
namespace {

// The guard is still alive at the throw, so it is unwinding that releases it.
void append_then_throw(Guarded<std::vector<int>>& guarded) {
  auto lock = guarded.lock();
  (*lock)->push_back(2);
  throw std::runtime_error("holder failed");
}

TEST(Guarded, ExceptionLeavingAHolderPoisonsTheLock) {
  Guarded<std::vector<int>> guarded(std::vector<int>{1});
  EXPECT_THROW(append_then_throw(guarded), std::runtime_error);
  EXPECT_TRUE(guarded.is_poisoned());

  auto lock = guarded.lock();
  ASSERT_FALSE(lock);
  // The caller may still look at the value the failed holder left.
  EXPECT_EQ(*lock.error().guard(), (std::vector<int>{1, 2}));
}

TEST(Guarded, HoldersThatEndNormallyDoNotPoison) {
  Guarded<int> guarded(0);
  {
    auto lock = guarded.lock();
    **lock = 1;
  }
  {
    auto lock = guarded.lock();
    // The exception is caught while the guard lives on, so the guard later ends normally.
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
      **lock = 2;
    }
  }
  // A lock taken while an exception is already in flight is not blamed for it.
  try {
    struct TakesTheLockWhileUnwinding {
      Guarded<int>& g;
      ~TakesTheLockWhileUnwinding() { **g.lock() = 3; }
    } taker{guarded};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.is_poisoned());
  // Shows that the destructor did take the lock and write during unwinding.
  EXPECT_EQ(**guarded.lock(), 3);
}

TEST(Guarded, ClearingThePoisonRestoresNormalLocking) {
  Guarded<int> guarded(0);
  try {
    auto lock = guarded.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
  guarded.clear_poison();
  EXPECT_TRUE(guarded.lock());
}

TEST(RwGuarded, OnlyAFailedWriterPoisons) {
  RwGuarded<std::string> guarded("a");
  try {
    auto reader = guarded.read();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.is_poisoned());
  {
    // Both guards must end with this block, or the write() below would wait for them on the same
    // thread.
    auto r1 = guarded.read();
    auto r2 = guarded.read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(**r1, "a");
  }
  try {
    auto writer = guarded.write();
    **writer = "half";
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(guarded.is_poisoned());
  auto read = guarded.read();
  ASSERT_FALSE(read);
  // Poisoning undoes nothing: the value written before the throw stays.
  EXPECT_EQ(*read.error().guard(), "half");
}

}  // namespace
}  // namespace nimbrel::runtime
