/*
 * Carries an elevated rescan from the page's request to the merged result. It prepares the request
 * under the back end's lock, runs the helper on a worker thread while forwarding its progress,
 * then passes the measured trees to finish_elevated_rescan. Failures after the preparation are
 * also reported by a short code, while the page gets readable text.
 */
#include "tallowbee/backend/elevated_rescan_command.h"

#include <chrono>
#include <future>
#include <utility>
#include <variant>

#include "tallowbee/backend/source_resolution.h"

namespace tallowbee::commands::elevation {
namespace {

namespace host = ::tallowbee::elevation;

ElevatedProgressStatus page_status(host::WireScanStatus status) {
  switch (status) {
    case host::WireScanStatus::Queued:
      return ElevatedProgressStatus::Queued;
    case host::WireScanStatus::Running:
      return ElevatedProgressStatus::Running;
    case host::WireScanStatus::Completed:
      return ElevatedProgressStatus::Completed;
    case host::WireScanStatus::Cancelled:
      return ElevatedProgressStatus::Cancelled;
    case host::WireScanStatus::Failed:
      return ElevatedProgressStatus::Failed;
  }
  return ElevatedProgressStatus::Failed;
}

std::unexpected<CommandError> failed(std::string message) {
  return std::unexpected(CommandError{std::move(message)});
}

}  // namespace

ElevatedRescanProgress page_progress(const host::ProgressEvent& event) {
  return ElevatedRescanProgress{event.target_index,     event.current_path,
                                event.files_discovered, event.folders_discovered,
                                event.bytes_measured,   event.inaccessible_item_count,
                                event.elapsed_millis,   page_status(event.status)};
}

std::expected<ElevatedRescanResult, CommandError> elevated_rescan(
    ElevatedRescanRequest request, ChannelSender<ElevatedRescanProgress> on_progress,
    backend::BackendState& state, ElevatedRescanReports& reports, const HelperSetup& setup) {
  const auto started = std::chrono::steady_clock::now();
  // Lives until the function returns, by whichever path, so it covers the merge as well as the
  // helper's run.
  const backend::BackendState::MeasureRunning measuring(state);

  // The lambda's scope bounds the lock: it is released as soon as the request is built. Held any
  // longer, it would block other commands for as long as the prompt stays open.
  std::expected<backend::PreparedElevatedRescan, std::string> prepared = [&] {
    auto backend = backend::lock_backend(state);
    if (!backend) {
      return std::expected<backend::PreparedElevatedRescan, std::string>(
          std::unexpected(std::move(backend).error()));
    }
    return (*backend)->prepare_elevated_rescan(request.scan_id, request.scope);
  }();
  if (!prepared) return failed(std::move(prepared).error());

  auto helper_path = setup.helper_path();
  if (!helper_path) {
    reports.elevation_failure("helper_not_found");
    return failed(helper_path.error().message());
  }

  std::shared_ptr<host::HelperLauncher> launcher =
      setup.launcher ? setup.launcher : host::system_helper_launcher();
  // A page that has gone misses the rest; the session goes on.
  host::ProgressForward forward = [on_progress](const host::ProgressEvent& event) {
    static_cast<void>(on_progress.send(page_progress(event)));
  };

  // Only a starting value, since expected needs one before the try block. It is replaced by the
  // task's result, or the catch returns first.
  std::expected<host::HelperOutcome, host::ElevationError> outcome =
      std::unexpected(host::ElevationError::helper(""));
  try {
    // The prompt, the pipe and the helper's scan block without a bound the page controls.
    auto task = std::async(std::launch::async, [&] {
      // The path, the request and the progress callback are moved out of this function's locals;
      // afterwards only prepared->restricted_count is read. Capturing by reference works because
      // get waits for the task while those locals are still alive.
      return host::elevated_rescan_task(std::move(*helper_path), std::move(prepared->request),
                                        std::move(forward), *launcher, setup.wait);
    });
    // get also rethrows what the task threw, so a throw on the worker thread ends in the catch
    // below.
    outcome = task.get();
  } catch (...) {
    reports.elevation_failure("helper_task_failed");
    return failed(std::string(kElevatedWorkerFailedText));
  }
  if (!outcome) {
    reports.elevation_failure("helper_run_failed");
    return failed(outcome.error().message());
  }

  const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - started;
  // Whole seconds and the rest are converted apart and then added: 2,345,678,901 ns gives 2 *
  // 1000.0 + 345.678901 = 2345.678901 ms. The time includes the wait at the prompt, and a declined
  // run is reported too.
  reports.elevation_rescan_duration(static_cast<double>(elapsed.count() / 1'000'000'000) * 1000.0 +
                                    static_cast<double>(elapsed.count() % 1'000'000'000) /
                                        1'000'000.0);

  // Declining is an answer, not an error: the page keeps its scan id, with 0 paths measured and
  // the Restricted count it had before.
  if (std::holds_alternative<host::HelperDeclined>(*outcome)) {
    return ElevatedRescanResult{request.scan_id, ElevatedRescanStatus::Declined, 0,
                                prepared->restricted_count, false};
  }
  auto finished = backend::finish_elevated_rescan(
      request.scan_id, std::get<host::ElevatedResults>(std::move(*outcome)), state);
  if (!finished) {
    reports.scan_coordinator_failure("elevated_rescan", "elevated_merge_failed");
    return failed(std::move(finished).error());
  }
  return std::move(*finished);
}

}  // namespace tallowbee::commands::elevation
