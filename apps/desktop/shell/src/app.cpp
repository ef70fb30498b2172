/*
 * Settles a run's start-up choices: the application object keeps the context and arguments,
 * decides demo mode once from the command line and the environment, and sizes its runtime.
 */
#include "tallowbee/shell/app.h"

#include <algorithm>
#include <cstdlib>

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::shell {
namespace {

std::optional<std::string_view> demo_variable() {
  const char* demo = std::getenv("TALLOWBEE_DEMO");
  if (demo == nullptr) return std::nullopt;
  return std::string_view(demo);
}

}  // namespace

bool demo_requested_by(const std::vector<std::string>& arguments,
                       std::optional<std::string_view> demo_variable) {
  if (std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end()) return true;
  // An unset variable compares unequal to "1", and so do "0" and "true".
  return demo_variable == "1";
}

RuntimeSize default_runtime_size() {
  // An unknown count and a single processor both give {2, 2}; eight processors give {8, 8}.
  const std::size_t processors = platform::available_processor_count().value_or(2);
  const std::size_t n = std::max<std::size_t>(2, processors);
  return {n, n};
}

// demo_requested_ is computed from arguments_, since the parameter has been moved from by then;
// arguments_ must therefore be declared before it.
App::App(const AppContext& context, std::vector<std::string> arguments, RuntimeSize size)
    : context_(context),
      arguments_(std::move(arguments)),
      demo_requested_(demo_requested_by(arguments_, demo_variable())),
      runtime_(size.workers, size.blocking_workers),
      serial_("tallowbee-commands") {}

}  // namespace tallowbee::shell
