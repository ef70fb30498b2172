// The application handle: what the shell holds for the whole run and hands to command bodies
// that take it. It carries the context built at start-up, the managed states, the event hub,
// the serial executor of the synchronous commands and the task runtime of the others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/shell/app_context.h"
#include "tallowbee/shell/events.h"
#include "tallowbee/shell/executor.h"
#include "tallowbee/shell/managed_states.h"

namespace tallowbee::shell {

struct RuntimeSize {
  std::size_t workers = 4;
  std::size_t blocking_workers = 4;
};

// Workers for the machine's processors: at least two of each kind.
RuntimeSize default_runtime_size();

// Whether this run is Demo Mode: an argument is exactly "--demo" (the program path counts as
// one), or the TALLOWBEE_DEMO variable is exactly "1". Decided once, by the App.
bool demo_requested_by(const std::vector<std::string>& arguments,
                       std::optional<std::string_view> demo_variable);

class App {
 public:
  App(const AppContext& context, std::vector<std::string> arguments,
      RuntimeSize size = default_runtime_size());
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  // demo_requested_by() of this process's arguments and environment.
  bool demo_requested() const { return demo_requested_; }

  ManagedStates& states() { return states_; }
  const ManagedStates& states() const { return states_; }
  EventHub& events() { return events_; }
  SerialExecutor& serial() { return serial_; }
  TaskRuntime& runtime() { return runtime_; }

 private:
  const AppContext& context_;
  std::vector<std::string> arguments_;
  bool demo_requested_;
  ManagedStates states_;
  EventHub events_;
  // Declared last, so their threads end before the states they reach go.
  TaskRuntime runtime_;
  SerialExecutor serial_;
};

}  // namespace tallowbee::shell
