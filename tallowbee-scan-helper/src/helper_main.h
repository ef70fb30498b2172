// The scan helper's whole run: arguments, the pipe, one request, the scans, the exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tallowbee/elevation/messages.h"
#include "tallowbee/elevation/pipe.h"

namespace tallowbee::scan_helper {

inline constexpr const char* kUsageText = "usage: tallowbee-scan-helper --pipe <name>";

// `arguments` follow the program name. Returns the exit code: 0 after "complete" was
// written, 1 after writing the failure's one line to standard error.
int helper_main(const std::vector<std::string>& arguments);

// Points in one target's turn where a test may change the disk, by target index.
struct TargetHooks {
  std::function<void(std::size_t)> before_open;  // after the request was validated
  std::function<void(std::size_t)> before_scan;  // after the folder was opened and checked
};

// The run after the request was read: its validation, the scans, the streamed answers.
int serve_request(elevation::PipeConnection& connection, elevation::ElevatedScanRequest request,
                  const TargetHooks& hooks = {});

}  // namespace tallowbee::scan_helper
