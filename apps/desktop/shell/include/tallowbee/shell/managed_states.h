// The states that set-up creates for the commands (the back end, telemetry, updates, the
// window layout), one per type. Set-up fills the registry once and freezes it; from then on it
// is only read, from any thread, without a lock. No command runs before set-up has returned.
//
//   states.manage(std::make_shared<WindowLayoutState>());
//   states.freeze();
//   WindowLayoutState* layout = states.find<WindowLayoutState>();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::shell {

class ManagedStates {
 public:
  // Registers `state` under its type; false when that type is already registered or the
  // registry is frozen.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (frozen_ || find<T>() != nullptr) return false;
    entries_.push_back({key<T>(), std::move(state)});
    return true;
  }

  void freeze() { frozen_ = true; }

  template <class T>
  T* find() const {
    for (const auto& entry : entries_) {
      if (entry.key == key<T>()) return static_cast<T*>(entry.value.get());
    }
    return nullptr;
  }

 private:
  struct Entry {
    const void* key;
    std::shared_ptr<void> value;
  };
  template <class T>
  static const void* key() {
    static const char unique = 0;
    return &unique;
  }

  std::vector<Entry> entries_;
  bool frozen_ = false;
};

// The failure of a command whose state was never registered: a fault of the build.
std::string missing_state_text(std::string_view parameter, std::string_view command);

}  // namespace tallowbee::shell
