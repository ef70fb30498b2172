// A desktop that records what the shell hands it, and answers a set failure or success.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/platform/thread_name.h"
#include "tallowbee/shell/shell_integration.h"

namespace tallowbee::shell::testing {

class RecordingDesktop final : public DesktopShell {
 public:
  // One text per call, in order, with the calling thread at the same index in threads. The mutex
  // is private, so read both after the command's reply has arrived.
  std::vector<std::string> calls;
  std::vector<std::string> threads;
  // Once set, it fails each later call until the test clears it.
  std::optional<std::string> failure;

  // The call is recorded before the failure is returned, so a refused hand-over still shows up in
  // calls.
  std::expected<void, std::string> record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    threads.push_back(platform::current_thread_name());
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::expected<void, std::string> open_path(std::string_view path) override {
    return record("open " + std::string(path));
  }
  std::expected<void, std::string> open_address(std::string_view address) override {
    return record("address " + std::string(address));
  }
  std::expected<void, std::string> reveal(std::string_view path) override {
    return record("reveal " + std::string(path));
  }
  std::expected<void, std::string> show_properties(
      std::string_view path, std::optional<NativeWindowHandle> owner) override {
    // The owner's handle is not kept. Only its presence shows, as " owned" at the end of the text.
    return record("properties " + std::string(path) + (owner ? " owned" : ""));
  }
  std::expected<void, std::string> start_instance(std::string_view program,
                                                  std::string_view argument) override {
    return record("start " + std::string(program) + " " + std::string(argument));
  }

 private:
  std::mutex mutex_;
};

}  // namespace tallowbee::shell::testing
