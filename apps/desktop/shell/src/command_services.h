// What the shell hands the update bodies besides their states: the updater built from the
// application configuration.
#pragma once

#include "tallowbee/shell/app.h"
#include "tallowbee/update/checks.h"

namespace tallowbee::shell {

// The updater of the configuration: its catalogue addresses, public key and version.
update::UpdaterFactory configured_updater(const App& app);

}  // namespace tallowbee::shell
