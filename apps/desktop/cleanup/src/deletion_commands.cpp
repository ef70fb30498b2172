// The bodies of the deletion commands: Demo Mode or the real deletion, the window asked for
// its handle before any lock, and what the batch reports to telemetry.
#include "tallowbee/cleanup/deletion.h"

#include <algorithm>
#include <chrono>

#include "deletion_steps.h"

namespace tallowbee::cleanup {

using commands::DeletionOutcome;
using commands::DeletionReport;
using commands::DeletionStatus;

// The abort flag is tested before the counts, so a stopped batch is "aborted" even when 3 of 3
// items went. Otherwise the number of Deleted outcomes decides: 2 of 3 gives "partial".
std::string_view deletion_outcome_class(const DeletionReport& report) {
  if (report.operations_aborted) return "aborted";
  const auto deleted = std::ranges::count_if(
      report.outcomes, [](const DeletionOutcome& o) { return o.status == DeletionStatus::Deleted; });
  // This test must come before the comparison with the total. An empty report has 0 deleted out of
  // 0, and the other order would call it "completed".
  if (deleted == 0) return "failed";
  if (static_cast<std::size_t>(deleted) == report.outcomes.size()) return "completed";
  return "partial";
}

std::expected<DeletionReport, std::string> run_deletion_command(
    const commands::DeletionRequest& request, bool permanent,
    const commands::ChannelSender<commands::CleanupProgress>& channel, const NativeWindow& window,
    backend::BackendState& state, DeletionTelemetry& telemetry, const CleanupHosts& hosts) {
  // A steady clock keeps the duration right when the system time is changed during the batch. The
  // span also covers the question to the window and the wait for locks.
  const auto started = std::chrono::steady_clock::now();
  std::expected<DeletionReport, std::string> report;
  if (state.demo_mode()) {
    report = run_demo_deletion(request, permanent, state);
    if (report) {
      // The demo deletion takes no channel, so its events go out together once it has finished.
      // Items that failed are sent too, with their status; a call that returned an error sends
      // none.
      for (const auto& outcome : report->outcomes) {
        detail::send_deleted(channel, outcome.path, outcome.status, outcome.disposition,
                     outcome.recovered_size_on_disk_bytes);
      }
    }
  } else {
    // Asked before the back-end lock is taken: the window answers on the main loop.
    const std::optional<std::uint64_t> owner = window ? window() : std::nullopt;
    report = run_real_deletion(request, permanent, owner, channel, state, hosts);
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  // Recorded before the result is looked at, so commands that fail as a whole are timed as well.
  telemetry.record_deletion_batch_duration(elapsed.count());
  const std::string_view command = permanent ? "permanently_delete" : "move_to_recycle_bin";
  // Only a command without a report counts as a command failure. A report in which no item was
  // deleted goes on to the finished event with the class "failed".
  if (!report) {
    telemetry.record_command_failure(command, "deletion_command_failed");
    return report;
  }
  telemetry.record_deletion_finished(permanent ? "permanent" : "recycle", deletion_outcome_class(*report));
  return report;
}

}  // namespace tallowbee::cleanup

namespace tallowbee::commands::cleanup {
namespace {

namespace host = ::tallowbee::cleanup;

// Carries the value over unchanged, or wraps the error text in the CommandError that the command
// layer returns.
template <class T>
Outcome<T> as_outcome(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(CommandError{std::move(result).error()});
  return std::move(*result);
}

}  // namespace

Outcome<CleanupPlan> validate_cleanup_plan(std::string scan_id, ChannelSender<CleanupProgress> on_progress,
                                           backend::BackendState& state) {
  return as_outcome(host::validate_plan(scan_id, on_progress, state, host::CleanupHosts::of_this_host()));
}

// Differs from permanently_delete only in the false passed for permanent, which also selects the
// names used in telemetry.
Outcome<DeletionReport> move_to_recycle_bin(DeletionRequest request, ChannelSender<CleanupProgress> on_progress,
                                            const host::NativeWindow& window, backend::BackendState& state,
                                            host::DeletionTelemetry& telemetry) {
  return as_outcome(host::run_deletion_command(request, false, on_progress, window, state, telemetry,
                                               host::CleanupHosts::of_this_host()));
}

Outcome<DeletionReport> permanently_delete(DeletionRequest request, ChannelSender<CleanupProgress> on_progress,
                                           const host::NativeWindow& window, backend::BackendState& state,
                                           host::DeletionTelemetry& telemetry) {
  return as_outcome(host::run_deletion_command(request, true, on_progress, window, state, telemetry,
                                               host::CleanupHosts::of_this_host()));
}

}  // namespace tallowbee::commands::cleanup
