// Set-up's step for the storage commands: BackendState, built from the App's demo decision,
// the test data directory and the application data directory, registered as a managed state.
#pragma once

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/shell/app.h"

namespace tallowbee::shell {

// The host's real back end and the fixed Demo Mode scenario.
backend::BackendFactories host_backend_factories();

// The real back end unless demo mode is asked for; a real back end that cannot be built
// stays as the start-up error every storage command then answers with.
void manage_backend_state(App& app);

}  // namespace tallowbee::shell
