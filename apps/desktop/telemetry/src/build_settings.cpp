// The one file that sees the diagnostics build setting, so changing it recompiles nothing else.
#include "tallowbee/telemetry/telemetry_state.h"

#include "build_settings.h"

namespace tallowbee::telemetry {

DiagnosticsSettings build_diagnostics_settings() {
  DiagnosticsSettings settings;
  settings.dsn = TALLOWBEE_DIAGNOSTICS_DSN;
  return settings;
}

}  // namespace tallowbee::telemetry
