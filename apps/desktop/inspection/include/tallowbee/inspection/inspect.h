// The inspector's answer for one item: inspect_item reads the disk (and may run the worker
// once) for an item of a real scan; inspect_demo_item makes the answer for an item of the
// Demo Mode sample world from the item alone. Neither fails: every problem on disk becomes a
// null field or an unavailable preview or media value.
#pragma once

#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/inspection/worker_client.h"

namespace tallowbee::inspection {

using commands::ItemInspection;
using commands::StorageItem;

// Blocks: reads the item's metadata, its owner and link count, its preview bytes, and may
// wait for the worker for up to its time limit. Worker runs are reported through `reports`.
// The disk is read at `disk_path`: the item's own path is its shown spelling, which for a
// name that is not valid Unicode names another file, or none.
ItemInspection inspect_item(StorageItem item, std::string disk_path, InspectionReports& reports,
                            const WorkerRun& run = run_inspection_worker);

// Reads no disk, starts no worker, reports nothing.
ItemInspection inspect_demo_item(const StorageItem& item);

}  // namespace tallowbee::inspection
