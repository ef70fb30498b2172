// Update checks and the classification of the updater's failures. Each failure gets a
// reason for the page's status, a stable code and a level for diagnostics; the check and the
// download report through the same table.
//
//   auto result = run_update_check(UpdateTrigger::Manual, demo, state, telemetry, factory);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "tallowbee/commands/error.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/update/update_state.h"
#include "tallowbee/update/update_telemetry.h"
#include "tallowbee/update/updater.h"

namespace tallowbee::update {

inline constexpr std::chrono::milliseconds kCheckTimeout{15'000};
inline constexpr std::string_view kUpdateProvider = "update_server";

// error: a command failure; warning: a failure of the update server, held back by the
// diagnostics repeat limit.
enum class FailureLevel : std::uint8_t { error, warning };

struct FailureClass {
  commands::UpdateFailureReason reason;
  std::string_view code;
  FailureLevel level;
  friend bool operator==(const FailureClass&, const FailureClass&) = default;
};

FailureClass classify_updater_failure(UpdaterFailure failure);

// Reports one classified failure: a command failure with the command name at level error,
// else a dependency failure of "update_server".
void record_updater_failure(UpdateTelemetry& telemetry, UpdateOperation operation,
                            std::string_view command, const UpdaterError& error);

// Builds an updater with the check's options; the shell's, or a test's.
using UpdaterFactory = std::function<std::expected<Updater, UpdaterError>(UpdaterOptions)>;
UpdaterFactory updater_factory(UpdaterConfig config);

// Ready and demo mode answer the current status untouched. Otherwise: checking, then
// upToDate, available or failed (stage check), with the "update.check" measurement for every
// outcome, a failed build included.
std::expected<commands::UpdateStatus, commands::CommandError> run_update_check(
    commands::UpdateTrigger trigger, bool demo_mode, UpdateState& state,
    UpdateTelemetry& telemetry, const UpdaterFactory& factory);

// Milliseconds of a monotonic duration, as the measurements take them.
double elapsed_millis(std::chrono::steady_clock::duration elapsed);

}  // namespace tallowbee::update
