// The download and install steps of an update. Both run as runtime tasks and may overlap
// with checks and with each other; the update state's lock is held only for short copies.
// The blockers (a running scan, a busy back end) are checked by the commands before
// `install_ready_update`.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/update/update_state.h"
#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::update {

inline constexpr std::chrono::milliseconds kDownloadTimeout{120'000};
inline constexpr std::string_view kNoUpdateText = "No update is available";
inline constexpr std::string_view kNotReadyText = "The update is not ready to install";
inline constexpr std::string_view kScanRunningText = "Finish or cancel the running Scan first.";
inline constexpr std::string_view kDeletionRunningText = "Wait for the deletion to finish.";
inline constexpr std::string_view kMeasureRunningText = "Wait for the Measure to finish.";

// Downloads the pending release (120 s for the whole request), publishing progress per chunk,
// and ends in ready with the verified bytes stored, or in failed (stage download).
// `timeout` is the download's bound; only tests shorten it.
std::expected<commands::UpdateStatus, commands::CommandError> download_pending_update(
    UpdateState& state, UpdateTelemetry& telemetry,
    std::chrono::milliseconds timeout = kDownloadTimeout);

// Checks ready and moves to installing under one hold of the lock, so of two concurrent
// installs only one starts the installer; then hands the stored release and bytes over.
std::expected<commands::NoValue, commands::CommandError> install_ready_update(
    UpdateState& state, UpdateTelemetry& telemetry);

}  // namespace tallowbee::update
