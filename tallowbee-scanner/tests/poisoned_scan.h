// Poisoning a stored scan as a fault under one of its readers does, for the repository tests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "repository_state.h"

namespace tallowbee::scanner::testing {

inline void poison_stored_scan(const ScanRepository& repository, ScanId id) {
  auto scan = state_of(repository)->lookup(id);
  ASSERT_TRUE(scan) << scan.error();
  try {
    [[maybe_unused]] auto fields = (*scan)->lock_shared();
    throw std::runtime_error("a reader failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ((*scan)->try_lock_shared().status, TryLockStatus::Poisoned);
}

}  // namespace tallowbee::scanner::testing
