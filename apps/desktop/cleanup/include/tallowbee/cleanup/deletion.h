// Deletion Review and the deletion over the back end: the basket is loaded and written back,
// every stored record is compared with the disk, and only approvals whose review fingerprint
// still matches the disk are handed to the file operation. Both locks (back end, then store)
// are held for the whole run. The command bodies the dispatcher binds are at the end.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/cleanup_services.h"
#include "tallowbee/cleanup/file_operation.h"
#include "tallowbee/cleanup/review.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/error.h"

namespace tallowbee::cleanup {

inline constexpr std::string_view kNoLongerInBasketText = "That item is no longer in the Cleanup Basket";
inline constexpr std::string_view kMissingRefusalText = "The item is missing and was not deleted";
inline constexpr std::string_view kProtectedRefusalText = "The item is now protected and was not deleted";
inline constexpr std::string_view kChangedRefusalText = "The item changed after review and was not deleted";
inline constexpr std::string_view kNotCollectedRefusalText =
    "The item on disk is not the one collected and was not deleted";
inline constexpr std::string_view kDemoSelectionChangedText = "The Demo Mode selection changed after review";

// What the deletion reports; the shell adapts the telemetry state to it. Never fails.
class DeletionTelemetry {
 public:
  virtual ~DeletionTelemetry() = default;
  // The measurement "deletion.batch".
  virtual void record_deletion_batch_duration(double milliseconds) = 0;
  // A failure under the operation deletion_batch, with the command's name and the code.
  virtual void record_command_failure(std::string_view command, std::string_view code) = 0;
  // The product event "deletion_finished" with its "method" and "outcome".
  virtual void record_deletion_finished(std::string_view method, std::string_view outcome) = 0;
};

// Where the review and the deletion read and delete; tests replace the parts the disk cannot
// fake. The defaults are this host's.
struct CleanupHosts {
  std::function<std::expected<storage::RiskRules, std::string>(const std::vector<std::string>&)> rules;
  std::function<std::expected<ItemIdentity, ItemIdentityError>(std::string_view)> read_identity;
  std::shared_ptr<FileOperationHost> files;

  static CleanupHosts of_this_host();
};

// The native handle of the window that made the call, when the shell can give one.
using NativeWindow = std::function<std::optional<std::uint64_t>()>;

void cleanup_progress_sink(const commands::ChannelSender<commands::CleanupProgress>& channel,
                           commands::CleanupProgress payload);

// The records that stay after a deletion: those whose own path is not one of the two lists'.
std::vector<storage::BasketRecord> basket_records_after_deletion(
    std::vector<storage::BasketRecord> records, std::span<const std::string> first,
    std::span<const std::string> second);
std::vector<storage::BasketRecord> basket_records_after_demo_deletion(
    std::vector<storage::BasketRecord> records, std::span<const backend::DemoDeletionOutcome> outcomes);

// The caller holds both locks.
std::expected<Revalidation, std::string> revalidate_basket_items(
    backend::StorageBackend& backend, std::string_view scan_id,
    std::span<const storage::BasketRecord> records, const ProgressSink& progress,
    const CleanupHosts& hosts);
std::expected<commands::CleanupPlan, std::string> review_cleanup_plan(
    backend::StorageBackend& backend, std::string_view scan_id, const commands::CleanupBasket& basket,
    std::span<const storage::BasketRecord> records, const ProgressSink& progress,
    const CleanupHosts& hosts);

std::expected<commands::CleanupPlan, std::string> validate_plan(
    const std::string& scan_id, const commands::ChannelSender<commands::CleanupProgress>& channel,
    backend::BackendState& state, const CleanupHosts& hosts);

std::expected<commands::DeletionReport, std::string> run_real_deletion(
    const commands::DeletionRequest& request, bool permanent, std::optional<std::uint64_t> owner_window,
    const commands::ChannelSender<commands::CleanupProgress>& channel, backend::BackendState& state,
    const CleanupHosts& hosts);
std::expected<commands::DeletionReport, std::string> run_demo_deletion(
    const commands::DeletionRequest& request, bool permanent, backend::BackendState& state);
std::expected<commands::DeletionReport, std::string> run_deletion_command(
    const commands::DeletionRequest& request, bool permanent,
    const commands::ChannelSender<commands::CleanupProgress>& channel, const NativeWindow& window,
    backend::BackendState& state, DeletionTelemetry& telemetry, const CleanupHosts& hosts);

// "aborted", "failed", "completed" or "partial".
std::string_view deletion_outcome_class(const commands::DeletionReport& report);

}  // namespace tallowbee::cleanup

namespace tallowbee::commands::cleanup {

template <class T>
using Outcome = std::expected<T, CommandError>;

Outcome<CleanupPlan> validate_cleanup_plan(std::string scan_id, ChannelSender<CleanupProgress> on_progress,
                                           backend::BackendState& state);
Outcome<DeletionReport> move_to_recycle_bin(DeletionRequest request,
                                            ChannelSender<CleanupProgress> on_progress,
                                            const ::tallowbee::cleanup::NativeWindow& window,
                                            backend::BackendState& state,
                                            ::tallowbee::cleanup::DeletionTelemetry& telemetry);
Outcome<DeletionReport> permanently_delete(DeletionRequest request,
                                           ChannelSender<CleanupProgress> on_progress,
                                           const ::tallowbee::cleanup::NativeWindow& window,
                                           backend::BackendState& state,
                                           ::tallowbee::cleanup::DeletionTelemetry& telemetry);

}  // namespace tallowbee::commands::cleanup
