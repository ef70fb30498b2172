// Set-up's step for the storage commands: BackendState, built from the command line, the
// environment and the application data directory, registered as a managed state.
#pragma once

#include "tallowbee/shell/app.h"

namespace tallowbee::shell {

// The real back end unless demo mode is asked for; a real back end that cannot be built
// stays as the start-up error every storage command then answers with.
void manage_backend_state(App& app);

}  // namespace tallowbee::shell
