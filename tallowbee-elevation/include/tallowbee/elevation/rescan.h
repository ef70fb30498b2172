// The whole helper conversation of one elevated rescan, as the command runs it on a
// blocking task: the pipe, the elevated launch, the connection wait, the session and the
// helper's exit code. The stored scan is never touched here; the results are merged later.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tallowbee/elevation/errors.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/elevation/pipe.h"
#include "tallowbee/elevation/results.h"
#include "tallowbee/elevation/session.h"

namespace tallowbee::elevation {

// The host's programs carry no ".exe" suffix.
inline constexpr std::string_view kScanHelperFileName = "tallowbee-scan-helper";

// The user declined the elevation prompt.
struct HelperDeclined {};
using HelperOutcome = std::variant<HelperDeclined, ElevatedResults>;

// The helper beside the running executable; formed, not checked for existence.
std::expected<std::string, ElevationError> scan_helper_path();

// Results only when the helper also ended with exit code 0; a helper still running when
// the task gives up is neither waited for nor stopped.
std::expected<HelperOutcome, ElevationError> elevated_rescan_task(
    std::string helper_path, ElevatedScanRequest request, ProgressForward progress,
    HelperLauncher& launcher, ConnectionWait wait = {});

}  // namespace tallowbee::elevation
