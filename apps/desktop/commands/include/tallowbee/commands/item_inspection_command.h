// The body of get_item_inspection: the item is looked up under the back-end lock, which is
// released before anything is read; a real item is then inspected on a thread of its own
// (it may wait for the worker's whole time limit), a Demo Mode item at once.
#pragma once

#include <expected>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/commands/command_reports.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/item_request.h"
#include "tallowbee/inspection/worker_client.h"

namespace tallowbee::commands::inspection {

inline constexpr std::string_view kInspectionUnfinishedText = "File inspection could not finish";

// `run` starts the worker; the program is the one beside the running executable unless a
// test names its own.
std::expected<ItemInspection, CommandError> get_item_inspection(
    ItemRequest request, backend::BackendState& state, CommandReports& reports,
    const ::tallowbee::inspection::WorkerRun& run = ::tallowbee::inspection::run_inspection_worker);

}  // namespace tallowbee::commands::inspection
