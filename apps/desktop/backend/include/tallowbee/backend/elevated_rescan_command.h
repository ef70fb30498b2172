// The body of elevated_rescan: the request is prepared under the back-end lock, the helper
// conversation runs on a thread of its own with no lock held (the prompt and the helper's
// scan may take long), its progress goes to the page's channel, and only checked results are
// merged into the stored scan.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/elevation.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/elevation/rescan.h"

namespace tallowbee::commands::elevation {

inline constexpr std::string_view kElevatedWorkerFailedText = "Elevated Rescan worker failed";

// What the command reports to diagnostics; the shell answers through the telemetry state.
// Called from the helper's task too.
class ElevatedRescanReports {
 public:
  virtual ~ElevatedRescanReports() = default;
  // Operation "elevation_rescan", command "elevated_rescan".
  virtual void elevation_failure(std::string_view code) = 0;
  // The measurement "elevation.rescan".
  virtual void elevation_rescan_duration(double elapsed_millis) = 0;
  virtual void scan_coordinator_failure(std::string_view command, std::string_view code) = 0;
};

// Where the helper is and how it is started. The defaults are the program beside the running
// executable and the system's elevation prompt; tests set their own here, never the page.
struct HelperSetup {
  std::function<std::expected<std::string, ::tallowbee::elevation::ElevationError>()> helper_path =
      ::tallowbee::elevation::scan_helper_path;
  std::shared_ptr<::tallowbee::elevation::HelperLauncher> launcher{};  // none: the system's
  ::tallowbee::elevation::ConnectionWait wait{};
};

std::expected<ElevatedRescanResult, CommandError> elevated_rescan(
    ElevatedRescanRequest request, ChannelSender<ElevatedRescanProgress> on_progress,
    backend::BackendState& state, ElevatedRescanReports& reports, const HelperSetup& setup = {});

// One progress event of the helper as the page's channel carries it.
ElevatedRescanProgress page_progress(const ::tallowbee::elevation::ProgressEvent& event);

}  // namespace tallowbee::commands::elevation
