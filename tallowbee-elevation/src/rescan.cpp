/*
 * Gets a scan done by a separate helper process and returns its results. The steps depend on each
 * other: the pipe exists before the helper is launched with its name, the connection is awaited
 * before the session runs, and the exit code is checked last. A launch that yields no helper is
 * the ordinary outcome HelperDeclined, not an error.
 */
#include "tallowbee/elevation/rescan.h"

#include <cstdint>
#include <limits>

#include "tallowbee/platform/host_folders.h"

namespace tallowbee::elevation {

std::expected<std::string, ElevationError> scan_helper_path() {
  auto executable = platform::running_program_path();
  if (!executable) return std::unexpected(ElevationError::start(executable.error().os_error_message()));
  // Only a backslash counts as a separator. The cut keeps it, so "C:\App\x.exe" gives "C:\App\"
  // followed by the helper's file name.
  const std::size_t separator = executable->rfind('\\');
  if (separator == std::string::npos) {
    return std::unexpected(ElevationError::protocol("the app executable has no parent directory"));
  }
  return executable->substr(0, separator + 1) + std::string(kScanHelperFileName);
}

std::expected<HelperOutcome, ElevationError> elevated_rescan_task(
    std::string helper_path, ElevatedScanRequest request, ProgressForward progress,
    HelperLauncher& launcher, ConnectionWait wait) {
  const std::string name = create_pipe_name();
  auto server = create_pipe_server(name);
  if (!server) return std::unexpected(ElevationError::pipe(server.error().message()));

  auto launched = launch_helper_on_sta_thread(launcher, helper_path, name);
  if (!launched) return std::unexpected(std::move(launched).error());
  if (!*launched) return HelperDeclined{};  // the server is dropped, which closes the pipe
  LaunchedHelper& helper = **launched;

  auto connection = wait_for_helper_connection(std::move(*server), helper, wait);
  if (!connection) return std::unexpected(std::move(connection).error());

  auto results = run_helper_session(std::move(*connection), request,
                                    helper.process_id(), progress);
  if (!results) return std::unexpected(std::move(results).error());

  // Results are held back until the process has ended, so a complete session followed by a nonzero
  // exit code still returns an error.
  auto status = helper.process.wait();
  if (!status) {
    return std::unexpected(ElevationError::helper(
        "waiting for the scan helper failed (" + std::to_string(status.error().code()) + ")"));
  }
  if (status->code == 0) return std::move(*results);
  // A helper ended by a signal has no exit code, as a crash code beyond 2^31 has none.
  return std::unexpected(ElevationError::exit(status->code));
}

}  // namespace tallowbee::elevation
