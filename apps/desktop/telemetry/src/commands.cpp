/*
 * Reads and changes the stored consent, and wraps the telemetry state's text errors as command
 * errors. A change is saved under the store lock, then applied to the running telemetry state,
 * then read again from the store, so the page is answered with what is stored and not with what it
 * asked for. When saving fails, only the refusals in the request take effect.
 */
#include "tallowbee/telemetry/commands.h"

#include <chrono>
#include <optional>
#include <utility>

#include "tallowbee/persistence/files.h"
#include "tallowbee/telemetry/diagnostics.h"

namespace tallowbee::commands::telemetry {
namespace {

using tallowbee::telemetry::record_command_failure;
using tallowbee::telemetry::TelemetryOperation;
using tallowbee::telemetry::TelemetryState;

ConsentDecision wire_decision(persistence::TelemetryConsentDecision stored) {
  return stored == persistence::TelemetryConsentDecision::granted ? ConsentDecision::Granted
                                                                  : ConsentDecision::Refused;
}

persistence::TelemetryConsentDecision stored_decision(ConsentDecision decision) {
  return decision == ConsentDecision::Granted ? persistence::TelemetryConsentDecision::granted
                                              : persistence::TelemetryConsentDecision::refused;
}

// A record with schema version 2, say, is answered exactly like no record at all. The version
// written by set_telemetry_consent must match the one tested here, or saved choices would read
// back as missing.
TelemetryConsentState consent_state(const std::optional<persistence::TelemetryConsent>& stored) {
  if (!stored || stored->schema_version != 1) return TelemetryConsentState{};
  return TelemetryConsentState{true, wire_decision(stored->product_analytics),
                               wire_decision(stored->diagnostics),
                               stored->decided_at_epoch_seconds};
}

// The step returns nothing, so the answer leaves through a captured local; with_store must
// therefore run the step before it returns.
std::expected<TelemetryConsentState, CommandError> read_back(const WithStore& with_store) {
  TelemetryConsentState answer;
  const auto locked = with_store([&](persistence::StateStore& store) {
    answer = consent_state(store.preferences.telemetry_consent);
  });
  if (!locked) return std::unexpected(CommandError{locked.error()});
  return answer;
}

// The result is dropped, so a report that is not taken leaves the command's own answer unchanged.
void report(const TelemetryState& telemetry, std::string_view command, std::string_view code) {
  record_command_failure(telemetry, TelemetryOperation::app_startup, command, code);
}

}  // namespace

std::uint64_t system_epoch_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count would wrap in the unsigned cast: -5 would become 18446744073709551611.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::expected<TelemetryConsentState, CommandError> telemetry_consent(
    const WithStore& with_store, const TelemetryState& telemetry) {
  auto answer = read_back(with_store);
  // Only a lock that cannot be taken counts as a failure here; a missing record is a normal
  // answer.
  if (!answer) report(telemetry, "telemetry_consent", "preference_read_failed");
  return answer;
}

std::expected<TelemetryConsentState, CommandError> set_telemetry_consent(
    TelemetryConsentRequest request, const WithStore& with_store, bool demo_mode,
    const TelemetryState& telemetry, const std::function<std::uint64_t()>& now_epoch_seconds) {
  // Carries an error out of the step, kept apart from a failure to take the lock, which with_store
  // returns itself.
  std::optional<std::string> failure;
  // The failure reports are made under the store lock; the telemetry lock may be taken then.
  const auto locked = with_store([&](persistence::StateStore& store) {
    // Demo mode passes this check without a data directory and goes on to the save call.
    if (!demo_mode && !store.data_dir) {
      report(telemetry, "set_telemetry_consent", "preference_store_unavailable");
      failure = std::string(kPreferencesUnavailable);
      return;
    }
    const persistence::TelemetryConsent record{1, stored_decision(request.product_analytics),
                                               stored_decision(request.diagnostics),
                                               now_epoch_seconds()};
    // With analytics granted, diagnostics refused and a failed save, diagnostics goes off at once,
    // analytics stays as it was, and the command still returns the error.
    if (auto saved = persistence::save_telemetry_consent(store, record); !saved) {
      // A refusal holds for this session even unsaved, and before the report: a user who
      // turned diagnostics off must not have this failure sent. A grant waits for a save.
      (void)telemetry.apply_refusals(request.product_analytics, request.diagnostics);
      report(telemetry, "set_telemetry_consent", "preference_save_failed");
      failure = persistence::format_store_error(saved.error());
    }
  });
  if (!locked) return std::unexpected(CommandError{locked.error()});
  if (failure) return std::unexpected(CommandError{std::move(*failure)});

  // The store lock is released before the telemetry lock is taken for the switch.
  if (!telemetry.apply_consent(request.product_analytics, request.diagnostics)) {
    // The record is already saved at this point, and returning the error does not undo it.
    report(telemetry, "set_telemetry_consent", "native_consent_apply_failed");
    return std::unexpected(CommandError{std::string(tallowbee::telemetry::kTelemetryUnavailable)});
  }
  // This takes the store lock a second time, so it can return a lock error although the choice was
  // saved and applied.
  return read_back(with_store);
}

// False is a successful answer, meaning that no queued event was delivered; only the error branch
// means failure.
std::expected<bool, CommandError> native_telemetry_ready(TelemetryState& telemetry) {
  auto delivered = telemetry.native_telemetry_ready();
  if (!delivered) return std::unexpected(CommandError{delivered.error()});
  return *delivered;
}

std::expected<NativeTelemetrySnapshot, CommandError> native_telemetry_state(
    TelemetryState& telemetry) {
  auto snapshot = telemetry.native_telemetry_state();
  if (!snapshot) return std::unexpected(CommandError{snapshot.error()});
  return *snapshot;
}

}  // namespace tallowbee::commands::telemetry
