#include "tallowbee/update/commands.h"

#include "tallowbee/update/downloads.h"

namespace tallowbee::commands::update {

Outcome<UpdateStatus> download_update(tallowbee::update::UpdateState& state,
                                      tallowbee::update::UpdateTelemetry& telemetry) {
  return tallowbee::update::download_pending_update(state, telemetry);
}

}  // namespace tallowbee::commands::update
