// Holding a stored scan from another thread as a change or a long read does, for the tests of
// what its readers answer meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "repository_state.h"
#include "fake_directory_host.h"

namespace tallowbee::scanner::testing {

// Holds the scan for `hold` from its own thread: alone (a change), or as a reader with a
// change waiting behind it. Returns once the hold is in place; joining waits for its end.
class HeldScan {
 public:
  enum class Kind { Change, ReadWithChangeWaiting };

  HeldScan(const ScanRepository& repository, ScanId id, Kind kind, std::chrono::milliseconds hold) {
    auto found = state_of(repository)->lookup(id);
    if (!found) {
      ADD_FAILURE() << found.error();
      return;
    }
    scan_ = *found;
    auto taken = std::make_shared<Gate>();
    // The hold's time runs from here: a waiting change must be in place first, or a slow start
    // of its thread would find the read already over and nothing left to wait behind.
    auto counting = std::make_shared<Gate>();
    holder_ = std::thread([taken, counting, kind, hold, scan = scan_] {
      if (kind == Kind::Change) {
        auto fields = scan->lock();
        taken->release();
        counting->wait();
        std::this_thread::sleep_for(hold);
      } else {
        auto fields = scan->lock_shared();
        taken->release();
        counting->wait();
        std::this_thread::sleep_for(hold);
      }
    });
    taken->wait();
    if (kind == Kind::ReadWithChangeWaiting) {
      writer_ = std::thread([scan = scan_] { (void)scan->lock(); });
      // A waiting change turns new readers that do not wait away.
      while (scan_->try_lock_shared().status == TryLockStatus::Acquired) std::this_thread::yield();
    }
    counting->release();
  }
  HeldScan(const HeldScan&) = delete;
  HeldScan& operator=(const HeldScan&) = delete;
  ~HeldScan() {
    if (holder_.joinable()) holder_.join();
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::shared_ptr<StoredScan> scan_;
  std::thread holder_;
  std::thread writer_;
};

}  // namespace tallowbee::scanner::testing
