/*
 * Fetches the pending release into memory and later hands those bytes to the installer. The update
 * state ties the two steps together: a download stores the release with its bytes and then
 * publishes Ready, and an install demands all three before it moves on to Installing. Neither the
 * transfer nor the installer runs while the state's lock is held; each works on copies taken in a
 * short hold.
 */
#include "tallowbee/update/downloads.h"

#include <limits>
#include <memory>
#include <utility>

#include "tallowbee/update/checks.h"

namespace tallowbee::update {

using commands::CommandError;
using commands::UpdateStatus;

std::expected<UpdateStatus, CommandError> download_pending_update(
    UpdateState& state, UpdateTelemetry& telemetry, std::chrono::milliseconds timeout) {
  UpdateStatus current = snapshot_update_status(state);
  if (std::holds_alternative<UpdateStatus::Ready>(current.value)) return current;

  std::optional<Release> release;
  {
    // The inner scope ends the hold before the first publish and the long transfer, since
    // publishing needs the same lock.
    auto fields = state.lock();
    release = fields->pending_update;
  }
  if (!release) return std::unexpected(CommandError{std::string(kNoUpdateText)});
  const std::string version = release->version();
  release->set_timeout(timeout);

  publish_update_status(state, UpdateStatus{UpdateStatus::Downloading{0, std::nullopt}});
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t received = 0;
  auto bytes = release->download([&](std::size_t length, std::optional<std::uint64_t> total) {
    // The addition stops at the maximum instead of wrapping. If `received` is 10 below the limit
    // and 25 more arrive, `room` is 10 and the count rests at the limit.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - received;
    received += length < room ? length : room;
    publish_update_status(state, UpdateStatus{UpdateStatus::Downloading{received, total}});
  });
  telemetry.record_update_download_duration(
      elapsed_millis(std::chrono::steady_clock::now() - started));

  // The pending release stays in the state, so calling this again retries the same version.
  if (!bytes) {
    const UpdaterError& error = bytes.error();
    telemetry.record_update_download_finished(DownloadOutcome::failed);
    record_updater_failure(telemetry, UpdateOperation::update_download, "download_update", error);
    publish_update_status(
        state, UpdateStatus{UpdateStatus::Failed{commands::UpdateStage::Download,
                                                 classify_updater_failure(error.kind).reason,
                                                 error.message}});
    return std::unexpected(CommandError{error.message});
  }

  telemetry.record_update_download_finished(DownloadOutcome::completed);
  auto stored = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  {
    auto fields = state.lock();
    // The release is written back together with its bytes in one hold, so the two match even if a
    // check stored another release during the transfer. This precedes the Ready status, because an
    // install refuses to run without both.
    fields->pending_update = std::move(release);
    fields->downloaded_bytes = std::move(stored);
  }
  UpdateStatus ready{UpdateStatus::Ready{version, state.installer()}};
  publish_update_status(state, ready);
  return ready;
}

std::expected<commands::NoValue, CommandError> install_ready_update(UpdateState& state,
                                                                    UpdateTelemetry& telemetry) {
  std::optional<Release> release;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  commands::UpdateInstaller installer{};
  {
    auto fields = state.lock();
    const auto* ready = std::get_if<UpdateStatus::Ready>(&fields->status.value);
    // Without the release or its bytes there is nothing to install, whatever the status says.
    if (ready == nullptr || !fields->pending_update || !fields->downloaded_bytes) {
      return std::unexpected(CommandError{std::string(kNotReadyText)});
    }
    release = fields->pending_update;
    // Sharing ownership keeps the bytes alive for the installer after the lock is released, even
    // if the state drops its own reference.
    bytes = fields->downloaded_bytes;
    installer = ready->installer;
    // Leaving ready in the same hold: a second install arriving now finds it not ready.
    fields->status = UpdateStatus{UpdateStatus::Installing{}};
  }
  telemetry.record_update_install_started(installer);
  // The status was already set under the lock above, so it is only sent here, not set a second
  // time.
  broadcast_update_status(state, UpdateStatus{UpdateStatus::Installing{}});

  auto installed = release->install(*bytes);
  // On success the status stays Installing; nothing here moves it on.
  if (installed) return commands::NoValue{};

  const std::string message = installed.error().message;
  telemetry.record_command_failure(UpdateOperation::update_install, "install_update",
                                   "installer_launch_failed");
  // Failed replaces Ready, so another install is refused until download_pending_update has run
  // again. That function does not look for bytes already held and fetches them anew.
  publish_update_status(
      state, UpdateStatus{UpdateStatus::Failed{commands::UpdateStage::Install,
                                               commands::UpdateFailureReason::InstallerLaunchFailed,
                                               message}});
  return std::unexpected(CommandError{message});
}

}  // namespace tallowbee::update
