#include "tallowbee/base/poison_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tallowbee::base {
namespace {

using namespace std::chrono_literals;

// The map asks for folders' children many at a time, each a reader of the back end; a deletion
// or a scan start is a writer and must get its turn while those readers keep overlapping.
TEST(PoisonSharedLock, AWaitingWriterGoesBeforeReadersThatComeAfterIt) {
  PoisonSharedLock<int> lock("test lock poisoned", 0);
  auto reader = lock.lock_shared();
  auto writer = std::async(std::launch::async, [&] { *lock.lock() += 1; });

  bool held_back = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!held_back && std::chrono::steady_clock::now() < deadline) {
    held_back = lock.try_lock_shared().status == TryLockStatus::WouldBlock;
    if (!held_back) std::this_thread::yield();
  }
  EXPECT_TRUE(held_back) << "readers kept coming in ahead of a waiting writer";
  std::future<int> later;
  if (held_back) later = std::async(std::launch::async, [&] { return *lock.lock_shared(); });

  reader.release();
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  writer.get();
  if (held_back) {
    EXPECT_EQ(later.get(), 1);  // it read after the writer
  }
  // Back to readers side by side once no writer waits.
  auto first = lock.lock_shared();
  EXPECT_EQ(lock.try_lock_shared().status, TryLockStatus::Acquired);
  EXPECT_EQ(lock.try_lock().status, TryLockStatus::WouldBlock);
}

TEST(PoisonSharedLock, AFaultUnderAReaderPoisonsTheLockForEveryone) {
  PoisonSharedLock<int> lock("test lock poisoned", 0);
  try {
    auto reader = lock.lock_shared();
    raise_fault("broken invariant");
  } catch (const Fault&) {
  }
  EXPECT_EQ(lock.try_lock_shared().status, TryLockStatus::Poisoned);
  EXPECT_EQ(lock.try_lock().status, TryLockStatus::Poisoned);
  EXPECT_FALSE(lock.lock_unless_poisoned().has_value());
  EXPECT_FALSE(lock.lock_shared_unless_poisoned().has_value());
  EXPECT_THROW((void)lock.lock(), Fault);
  // Each refusal let the lock go again.
  EXPECT_EQ(lock.try_lock().status, TryLockStatus::Poisoned);
}

}  // namespace
}  // namespace tallowbee::base
