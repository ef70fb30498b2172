// Waiting in a test for what another thread does, with a deadline, so a fault fails the test
// instead of hanging it. The deadline is generous: a loaded machine or a checked build may
// take many times the usual moment, and a condition that holds ends the wait at once.
#pragma once

#include <chrono>
#include <thread>

namespace tallowbee::scanner::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace tallowbee::scanner::testing
