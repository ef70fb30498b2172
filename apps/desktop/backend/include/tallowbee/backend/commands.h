// The bodies of the drive, pinned-folder, scan, result and basket commands. Each takes the
// parameters its command table entry declares, in order (decoded wire arguments, the sending
// end of a progress channel, the managed states), and answers the command's outcome; every
// failure's message is the text the page shows. The dispatcher binds them by name.
//
// Locks: the back-end lock first, the store lock after it, released in the reverse order;
// unpin_folder takes the store alone, and a fault in a body poisons what it held (fault.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/scan_routes.h"
#include "tallowbee/backend/telemetry_recorder.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/overview.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/commands/scan.h"

namespace tallowbee::backend {

// The drive rows with the last completed scan of each whole drive; the caller holds the
// store lock.
std::vector<commands::DriveSummary> attach_last_scan(std::vector<DriveListing> listings,
                                                     const persistence::StateStore& store);

// Resolves the stored records against the scan, stores the basket that comes back and
// answers it; the caller holds the back-end lock and then the store lock.
std::expected<commands::CleanupBasket, std::string> load_cleanup_basket(
    StorageBackend& backend, const std::string& scan_id, persistence::StateStore& store);

}  // namespace tallowbee::backend

namespace tallowbee::commands::storage {

template <class T>
using Outcome = std::expected<T, CommandError>;

Outcome<std::vector<DriveSummary>> list_drives(backend::BackendState& state);

Outcome<StartScanResponse> start_scan(StartScanRequest request,
                                      ChannelSender<ScanProgress> on_progress,
                                      backend::BackendState& state,
                                      backend::TelemetryRecorder& telemetry);
Outcome<StartScanResponse> rescan_path(RescanPathRequest request,
                                       ChannelSender<ScanProgress> on_progress,
                                       backend::BackendState& state,
                                       backend::TelemetryRecorder& telemetry);
Outcome<std::vector<ScanListing>> list_scans(backend::BackendState& state);
Outcome<ScanProgress> subscribe_scan_progress(std::string scan_id,
                                              ChannelSender<ScanProgress> on_progress,
                                              backend::BackendState& state);
Outcome<bool> cancel_scan(std::string scan_id, backend::BackendState& state);

Outcome<ScanResult> get_scan_result(std::string scan_id, std::optional<std::uint64_t> focus_id,
                                    backend::BackendState& state);
Outcome<FolderChildrenPage> get_folder_children(FolderChildrenRequest request,
                                                backend::BackendState& state);

Outcome<CleanupBasket> get_cleanup_basket(std::string scan_id, backend::BackendState& state);
Outcome<BasketUpdate> add_to_cleanup_basket(BasketAddRequest request,
                                            backend::BackendState& state,
                                            backend::TelemetryRecorder& telemetry);
Outcome<CleanupBasket> remove_from_cleanup_basket(BasketRemoveRequest request,
                                                  backend::BackendState& state);
Outcome<CleanupBasket> clear_cleanup_basket(std::string scan_id, backend::BackendState& state);

}  // namespace tallowbee::commands::storage

namespace tallowbee::commands::overview {

template <class T>
using Outcome = std::expected<T, CommandError>;

Outcome<std::vector<PinnedFolderSummary>> list_pinned_folders(backend::BackendState& state);
Outcome<PinnedFolderSummary> pin_folder(PinFolderRequest request, backend::BackendState& state);
Outcome<NoValue> unpin_folder(std::uint64_t pin_id, backend::BackendState& state);
// Drops the source's scans, routes and stored records. A pinned folder whose folder or drive
// is gone is forgotten from its stored pin, without the disk.
Outcome<NoValue> forget_results(SourceRef target, backend::BackendState& state);

}  // namespace tallowbee::commands::overview
