#include "tallowbee/shell/backend_setup.h"

#include <cstdlib>
#include <memory>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/persistence/files.h"

namespace tallowbee::shell {

void manage_backend_state(App& app) {
  backend::StartupEnvironment environment;
  environment.arguments = app.arguments();
  if (const char* demo = std::getenv("TALLOWBEE_DEMO")) environment.demo_variable = demo;
  environment.acceptance_data_dir = persistence::acceptance_data_directory();
  std::shared_ptr<backend::BackendState> state = backend::BackendState::create(
      environment, persistence::application_data_directory(app.context().identifier));
  app.states().manage(std::move(state));
}

}  // namespace tallowbee::shell
