#include "tallowbee/inspection/item_inspection_command.h"

#include <future>
#include <utility>

#include "tallowbee/inspection/inspect.h"

namespace tallowbee::commands::inspection {

std::expected<ItemInspection, CommandError> get_item_inspection(
    ItemRequest request, backend::BackendState& state, ItemInspectionReports& reports,
    const ::tallowbee::inspection::WorkerRun& run) {
  // The lookup takes the back-end lock and releases it again before the item is read.
  auto item = backend::lookup_disk_item(request, state);
  if (!item) return std::unexpected(CommandError{std::move(item).error()});

  if (state.demo_mode()) return ::tallowbee::inspection::inspect_demo_item(item->item);

  // The inspection blocks on the disk and on the worker, so it gets a thread of its own
  // instead of holding a worker of the command runtime; the body waits for it.
  try {
    auto task = std::async(std::launch::async, [item = std::move(*item), &reports, &run]() mutable {
      return ::tallowbee::inspection::inspect_item(std::move(item.item), std::move(item.disk_path),
                                                   reports, run);
    });
    return task.get();
  } catch (...) {
    reports.inspection_command_failure("blocking_task_failed");
    return std::unexpected(CommandError{std::string(kInspectionUnfinishedText)});
  }
}

}  // namespace tallowbee::commands::inspection
