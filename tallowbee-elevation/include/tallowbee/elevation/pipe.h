// The elevation pipe below the message layer: its random name, the one server instance,
// starting the helper with administrator rights, the wait for its connection, and the
// client-side open. On this host the pipe is a private local socket (platform/
// local_socket.h); the helper is started through the elevation prompt, or directly when
// this process already has administrator rights.
//
// The main program's order of use:
//   auto name = create_pipe_name();
//   auto server = create_pipe_server(name);
//   auto helper = launch_helper_on_sta_thread(helper_path, name, launcher);  // none: declined
//   auto connection = wait_for_helper_connection(std::move(*server), **helper);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/elevation/errors.h"
#include "tallowbee/elevation/protocol.h"
#include "tallowbee/platform/child_process.h"
#include "tallowbee/platform/local_socket.h"

namespace tallowbee::elevation {

inline constexpr std::string_view kPipeNamePrefix = R"(\\.\pipe\tallowbee-elevation-)";

// "\\.\pipe\tallowbee-elevation-" and 32 lowercase hex digits of 16 random bytes.
std::string create_pipe_name();

// True for exactly the names create_pipe_name makes.
bool is_elevation_pipe_name(std::string_view name);

// One open end of the pipe: the client's process id (server side only, when known), a
// buffered reader and a writer over a second descriptor of the same connection.
class PipeConnection {
 public:
  PipeConnection(std::optional<std::int32_t> client_process_id, FrameReader reader,
                 std::unique_ptr<ByteSink> writer)
      : client_process_id_(client_process_id),
        reader_(std::move(reader)),
        writer_(std::move(writer)) {}

  std::optional<std::int32_t> client_process_id() const { return client_process_id_; }
  FrameReader& reader() { return reader_; }
  ByteSink& writer() { return *writer_; }
  // The server process as the connection records it; client side only.
  std::optional<std::int32_t> server_process_id() const { return server_process_id_; }

 private:
  friend std::expected<PipeConnection, PipeError> open_pipe_client(std::string_view);
  std::optional<std::int32_t> client_process_id_;
  std::optional<std::int32_t> server_process_id_;
  FrameReader reader_;
  std::unique_ptr<ByteSink> writer_;
};

// The one server instance of a name. It owns the endpoint until an accept takes it.
class PipeServer {
 public:
  const std::string& name() const { return name_; }

 private:
  friend std::expected<PipeServer, PipeServerError> create_pipe_server(std::string_view);
  friend std::expected<PipeConnection, PipeError> accept_helper_connection(PipeServer);
  PipeServer(std::string name, platform::LocalServer server)
      : name_(std::move(name)), server_(std::move(server)) {}

  std::string name_;
  platform::LocalServer server_;
};

// Creates the single instance, reachable only by this user and the administrator. A name
// in use fails with FirstInstanceUnavailable (231, "pipe busy"); a name not of the pipe
// form with Create.
std::expected<PipeServer, PipeServerError> create_pipe_server(std::string_view name);

// Blocks until a client connects; records its process id when the system tells it.
std::expected<PipeConnection, PipeError> accept_helper_connection(PipeServer server);

// Opens the client end, waiting up to 10 s while the one instance is busy. Only a name of
// the pipe form is opened: any other is "not found" (2), so an elevated helper never opens a
// path it was handed unchecked.
std::expected<PipeConnection, PipeError> open_pipe_client(std::string_view name);

// The started helper; its process id is never 0.
struct LaunchedHelper {
  platform::ChildProcess process;

  std::int32_t process_id() const { return process.pid(); }
};

// Starts the helper with administrator rights. The real one uses the host's prompt; tests
// put in their own.
class HelperLauncher {
 public:
  virtual ~HelperLauncher() = default;
  // The helper, or none when the user declined the prompt.
  virtual std::expected<std::optional<LaunchedHelper>, ElevationError> launch(
      const std::string& helper_path, const std::string& pipe_name) = 0;
};

// The system's launcher: "--pipe <name>" through the elevation prompt, which it waits for
// the user to answer, or directly when this process has administrator rights already.
std::shared_ptr<HelperLauncher> system_helper_launcher();

// The body of the launch thread: the launcher's answer, with its failures as
// "ShellExecuteExW failed (<code>)".
std::expected<std::optional<LaunchedHelper>, ElevationError> launch_scan_helper(
    HelperLauncher& launcher, const std::string& helper_path, const std::string& pipe_name);

// Runs launch_scan_helper on the thread "tallowbee-elevation-launch" and joins it.
std::expected<std::optional<LaunchedHelper>, ElevationError> launch_helper_on_sta_thread(
    HelperLauncher& launcher, const std::string& helper_path, const std::string& pipe_name);

// How long the wait lasts and how often it looks at the helper. Only tests shorten it.
struct ConnectionWait {
  std::chrono::milliseconds limit{30'000};
  std::chrono::milliseconds pass{100};
};

// Accepts on the detached thread "tallowbee-elevation-pipe" while watching the helper (never
// reaping it): the connection, or "the scan helper exited before connecting" or "the scan
// helper did not connect within 30 seconds" after releasing the pending accept by
// connecting itself.
std::expected<PipeConnection, ElevationError> wait_for_helper_connection(
    PipeServer server, const LaunchedHelper& helper, ConnectionWait wait = {});

}  // namespace tallowbee::elevation
