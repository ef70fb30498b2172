// The main program's side of one conversation with the helper: check that the connected
// client is the launched helper, send the one request, then read frames to "complete",
// forwarding progress as it arrives and feeding tree messages to the result checks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "tallowbee/elevation/errors.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/elevation/pipe.h"
#include "tallowbee/elevation/results.h"

namespace tallowbee::elevation {

// Receives every progress event of the helper, on the session's thread. It cannot fail the
// session: a page that has gone simply misses the rest.
using ProgressForward = std::function<void(const ProgressEvent&)>;

// Consumes the connection and closes both of its ends before it returns, on every path.
// A progress path holding a NUL is a protocol failure, as a node's is.
std::expected<ElevatedResults, ElevationError> run_helper_session(
    PipeConnection connection, const ElevatedScanRequest& request, std::int32_t helper_process_id,
    const ProgressForward& progress);

}  // namespace tallowbee::elevation
