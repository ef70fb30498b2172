// Row building shared by the live readers.
#pragma once

#include <optional>
#include <vector>

#include "tallowbee/scanner/live.h"

namespace tallowbee::scanner::detail {

struct ReadingContext {
  ScanState status;
  const ModifiedTimes* modified_times;  // none: every time reads 0
  const ListedDirectories* listed;                    // none: only final states complete
};

bool is_container(storage::NodeKind kind);
bool shows_final_totals(ScanState status);
// The Unknown Space child that a scan which is not final yet hides, if any.
std::optional<NodeId> hidden_unknown_space(const storage::StorageNodes& nodes, NodeId id,
                                           ScanState status);
NodeRow make_row(const storage::StorageNodes& nodes, NodeId id, const ReadingContext& context);
void hide_unknown_space(const storage::StorageNodes& nodes, NodeRow& row, ScanState status);

}  // namespace tallowbee::scanner::detail
