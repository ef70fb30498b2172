/*
 * Runs one update check from the first status to the last, and maps updater errors to a
 * user-facing reason, a telemetry code and a level. Unless it returns early, a check publishes
 * Checking and then one of Failed, UpToDate or Available, storing or clearing the pending release
 * before it announces success. The classification, failure recording and timing helpers also serve
 * the download in downloads.cpp.
 */
#include "tallowbee/update/checks.h"

#include <utility>

namespace tallowbee::update {

using commands::CommandError;
using commands::UpdateFailureReason;
using commands::UpdateStatus;

// The level decides which telemetry call record_updater_failure makes. Several kinds can share a
// reason and still differ in code: a time-out and a transport fault both show EndpointUnreachable,
// but diagnostics can tell them apart.
FailureClass classify_updater_failure(UpdaterFailure failure) {
  using enum UpdaterFailure;
  switch (failure) {
    case invalid_version:
    case invalid_catalogue:
    case body_decode:
      return {UpdateFailureReason::ManifestInvalid, "manifest_invalid", FailureLevel::error};
    case timeout:
      return {UpdateFailureReason::EndpointUnreachable, "provider_timeout", FailureLevel::warning};
    case transport:
      return {UpdateFailureReason::EndpointUnreachable, "provider_unreachable",
              FailureLevel::warning};
    case no_valid_catalogue:
    case download_status:
      return {UpdateFailureReason::EndpointUnreachable, "provider_non_2xx", FailureLevel::warning};
    case platform_missing:
      return {UpdateFailureReason::PlatformMissing, "platform_missing", FailureLevel::error};
    case signature_invalid:
      return {UpdateFailureReason::SignatureInvalid, "signature_invalid", FailureLevel::error};
    case other:
      break;
  }
  return {UpdateFailureReason::Other, "updater_unclassified", FailureLevel::warning};
}

void record_updater_failure(UpdateTelemetry& telemetry, UpdateOperation operation,
                            std::string_view command, const UpdaterError& error) {
  const FailureClass failure = classify_updater_failure(error.kind);
  if (failure.level == FailureLevel::error) {
    telemetry.record_command_failure(operation, command, failure.code);
  } else {
    telemetry.record_dependency_failure(operation, kUpdateProvider, failure.code);
  }
}

// The factory owns its copy of the configuration and builds a new updater on each call, so a
// configuration fault shows up as a failed check and not when the factory is made.
UpdaterFactory updater_factory(UpdaterConfig config) {
  return [config = std::move(config)](UpdaterOptions options) {
    return build_updater(config, std::move(options));
  };
}

double elapsed_millis(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::expected<UpdateStatus, CommandError> run_update_check(commands::UpdateTrigger trigger,
                                                           bool demo_mode, UpdateState& state,
                                                           UpdateTelemetry& telemetry,
                                                           const UpdaterFactory& factory) {
  UpdateStatus current = snapshot_update_status(state);
  // A finished download must survive further checks. Both success paths below call
  // store_pending_update, which drops the downloaded bytes, so a check in the ready state has to
  // stop here.
  if (std::holds_alternative<UpdateStatus::Ready>(current.value)) return current;
  if (demo_mode) return current;

  publish_update_status(state, UpdateStatus{UpdateStatus::Checking{}});
  const auto started = std::chrono::steady_clock::now();
  // The lambda folds a failed build and a failed check into one result, so both take the same
  // error path and both are included in the measured duration.
  auto checked = [&]() -> std::expected<std::optional<Release>, UpdaterError> {
    auto updater = factory(UpdaterOptions{kCheckTimeout, telemetry.before_exit_hook()});
    if (!updater) return std::unexpected(std::move(updater).error());
    return updater->check();
  }();
  telemetry.record_update_check_duration(elapsed_millis(std::chrono::steady_clock::now() - started));

  if (!checked) {
    const UpdaterError& error = checked.error();
    record_updater_failure(telemetry, UpdateOperation::update_check, "check_for_update", error);
    // The pending release is left alone on failure, so one found by an earlier check can still be
    // downloaded.
    publish_update_status(
        state, UpdateStatus{UpdateStatus::Failed{commands::UpdateStage::Check,
                                                 classify_updater_failure(error.kind).reason,
                                                 error.message}});
    return std::unexpected(CommandError{error.message});
  }
  if (!checked->has_value()) {
    store_pending_update(state, std::nullopt);
    UpdateStatus up_to_date{UpdateStatus::UpToDate{}};
    publish_update_status(state, up_to_date);
    return up_to_date;
  }
  const std::string version = (*checked)->version();
  // The release is stored before Available is published, so a subscriber that reacts by starting a
  // download finds it. The version is copied out first because the move empties the result.
  store_pending_update(state, std::move(**checked));
  UpdateStatus available{UpdateStatus::Available{version}};
  publish_update_status(state, available);
  // Repeated checks that find the same version count as one offer per process, credited to the
  // trigger that found it first.
  if (remember_offered_version(state, version)) telemetry.record_update_offered(trigger);
  return available;
}

}  // namespace tallowbee::update
