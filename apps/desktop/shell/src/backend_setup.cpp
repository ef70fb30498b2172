/*
 * Creates the back end from the run's demo choice and data directories and registers it among the
 * application's states, from which command bodies receive it by reference.
 */
#include "tallowbee/shell/backend_setup.h"

#include <memory>

#include "tallowbee/demo/demo_backend.h"
#include "tallowbee/persistence/files.h"

namespace tallowbee::shell {

backend::BackendFactories host_backend_factories() {
  backend::BackendFactories factories;
  // A function rather than a finished scenario, so nothing is built until the factory is called.
  factories.demo = [] { return demo::build_demo_scenario(); };
  return factories;
}

void manage_backend_state(App& app) {
  backend::StartupEnvironment environment;
  environment.demo = app.demo_requested();
  environment.acceptance_data_dir = persistence::acceptance_data_directory();
  std::shared_ptr<backend::BackendState> state = backend::BackendState::create(
      environment, persistence::application_data_directory(app.context().identifier),
      host_backend_factories());
  app.states().manage(std::move(state));
}

}  // namespace tallowbee::shell
