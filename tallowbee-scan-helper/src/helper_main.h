// The scan helper's whole run: arguments, the pipe, one request, the scans, the exit code.
#pragma once

#include <string>
#include <vector>

namespace tallowbee::scan_helper {

inline constexpr const char* kUsageText = "usage: tallowbee-scan-helper --pipe <name>";

// `arguments` follow the program name. Returns the exit code: 0 after "complete" was
// written, 1 after writing the failure's one line to standard error.
int helper_main(const std::vector<std::string>& arguments);

}  // namespace tallowbee::scan_helper
