// The body of get_item_inspection: the item is looked up under the back-end lock, which is
// released before anything is read; a real item is then inspected on a thread of its own
// (it may wait for the worker's whole time limit), a Demo Mode item at once.
#pragma once

#include <expected>
#include <string_view>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/item_request.h"
#include "tallowbee/inspection/worker_client.h"

namespace tallowbee::commands::inspection {

inline constexpr std::string_view kInspectionUnfinishedText = "File inspection could not finish";

// What the command reports besides the worker's runs; the shell answers through the telemetry
// state. Called from the inspection's own thread too.
class ItemInspectionReports : public ::tallowbee::inspection::InspectionReports {
 public:
  // Operation "inspection_worker", command "get_item_inspection".
  virtual void inspection_command_failure(std::string_view code) = 0;
};

// `run` starts the worker; the program is the one beside the running executable unless a
// test names its own.
std::expected<ItemInspection, CommandError> get_item_inspection(
    ItemRequest request, backend::BackendState& state, ItemInspectionReports& reports,
    const ::tallowbee::inspection::WorkerRun& run = ::tallowbee::inspection::run_inspection_worker);

}  // namespace tallowbee::commands::inspection
