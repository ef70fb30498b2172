// The bodies of four synchronous telemetry commands (the application information is the
// shell's). The two that only need the telemetry state take exactly what the command table
// declares. The two consent commands also need the back end's demo flag and its store lock;
// their logic is here over a small store-access callable, which the shell binds to the back
// end's store lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tallowbee/commands/error.h"
#include "tallowbee/commands/telemetry.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/telemetry/telemetry_state.h"

namespace tallowbee::commands::telemetry {

inline constexpr std::string_view kPreferencesUnavailable =
    "Privacy choices cannot be saved because local preferences are unavailable.";

// Runs a step on the locked local store and releases it; the lock's error text when it
// cannot be taken.
using WithStore = std::function<std::expected<void, std::string>(
    const std::function<void(persistence::StateStore&)>& step)>;

// Whole seconds since the Unix epoch; 0 before 1970.
std::uint64_t system_epoch_seconds();

std::expected<TelemetryConsentState, CommandError> telemetry_consent(
    const WithStore& with_store, const tallowbee::telemetry::TelemetryState& telemetry);

std::expected<TelemetryConsentState, CommandError> set_telemetry_consent(
    TelemetryConsentRequest request, const WithStore& with_store, bool demo_mode,
    const tallowbee::telemetry::TelemetryState& telemetry,
    const std::function<std::uint64_t()>& now_epoch_seconds = system_epoch_seconds);

std::expected<bool, CommandError> native_telemetry_ready(
    tallowbee::telemetry::TelemetryState& telemetry);

std::expected<NativeTelemetrySnapshot, CommandError> native_telemetry_state(
    tallowbee::telemetry::TelemetryState& telemetry);

}  // namespace tallowbee::commands::telemetry
