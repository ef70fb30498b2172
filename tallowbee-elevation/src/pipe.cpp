/*
 * Builds both ends of the local pipe between the main program and its helper, and starts that
 * helper. The main program makes a random name, creates the server, launches the helper with the
 * name, then waits for it to connect; the helper opens the same name as a client. Either way the
 * stream is split into a frame reader and a byte sink. Launching and accepting each run on a
 * thread of their own, the first joined and the second detached, and their results come back
 * through a local variable and a channel.
 */
#include "tallowbee/elevation/pipe.h"

#include <array>
#include <system_error>
#include <thread>

#include "tallowbee/platform/random_bytes.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/base/thread_channel.h"

namespace tallowbee::elevation {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPipeFolder = R"(\\.\pipe\)";
constexpr auto kClientWait = 10'000ms;
// Bounds each of the two steps that free the accepting thread after the wait has been given up.
constexpr auto kReleaseWait = 1'000ms;

// Owns its stream and passes short reads on as they are; gathering whole frames is left to the
// reader above it.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(platform::LocalStream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, PipeError> read_some(std::span<char> buffer) override {
    auto read = stream_.read_some(buffer);
    if (!read) return std::unexpected(PipeError::io(read.error()));
    return *read;
  }

 private:
  platform::LocalStream stream_;
};

class StreamSink final : public ByteSink {
 public:
  explicit StreamSink(platform::LocalStream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, PipeError> write_some(std::string_view bytes) override {
    auto written = stream_.write_some(bytes);
    if (!written) return std::unexpected(PipeError::io(written.error()));
    return *written;
  }

 private:
  platform::LocalStream stream_;
};

// The endpoint name of a pipe: what follows "\\.\pipe\".
std::string_view endpoint_of(std::string_view pipe_name) {
  // A name without the prefix passes through unchanged.
  if (pipe_name.starts_with(kPipeFolder)) pipe_name.remove_prefix(kPipeFolder.size());
  return pipe_name;
}

// A reader over the stream and a writer over a second descriptor of it.
std::expected<std::pair<FrameReader, std::unique_ptr<ByteSink>>, PipeError> split(
    platform::LocalStream stream) {
  // The copy must be made before the stream is moved into the reader. Reader and writer then own
  // one descriptor each, so both have to go before the connection closes on this side.
  auto copy = stream.duplicate();
  if (!copy) return std::unexpected(PipeError::io(copy.error()));
  return std::pair{FrameReader(std::make_unique<StreamSource>(std::move(stream))),
                   std::unique_ptr<ByteSink>(std::make_unique<StreamSink>(std::move(*copy)))};
}

std::string thread_start_text(const std::system_error& error) {
  return platform::HostError::from_errno(error.code().value(), "pthread_create").os_error_message();
}

class SystemLauncher final : public HelperLauncher {
 public:
  // Keeps three outcomes apart: an error when the start failed, an empty optional when the user
  // declined, and otherwise the running helper.
  std::expected<std::optional<LaunchedHelper>, ElevationError> launch(
      const std::string& helper_path, const std::string& pipe_name) override {
    auto child = platform::spawn_with_administrator_rights(helper_path, {"--pipe", pipe_name});
    if (!child) {
      return std::unexpected(
          ElevationError::helper("ShellExecuteExW failed (" + std::to_string(child.error().code()) + ")"));
    }
    if (!*child) return std::optional<LaunchedHelper>{};  // declined
    return std::optional(LaunchedHelper{std::move(**child)});
  }
};

}  // namespace

std::string create_pipe_name() {
  // 16 random bytes become 32 lowercase digits, high half first, so 0xA3 is written "a3".
  // is_elevation_pipe_name accepts exactly this form, and the two must change together.
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random_bytes(bytes);
  constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPipeNamePrefix);
  for (const std::uint8_t byte : bytes) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name;
}

// Uppercase digits are refused too, because create_pipe_name never writes them.
bool is_elevation_pipe_name(std::string_view name) {
  if (!name.starts_with(kPipeNamePrefix)) return false;
  const std::string_view digits = name.substr(kPipeNamePrefix.size());
  if (digits.size() != 32) return false;
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<PipeServer, PipeServerError> create_pipe_server(std::string_view name) {
  auto server = platform::LocalServer::create(endpoint_of(name));
  if (!server) {
    const platform::HostError& error = server.error();
    // An endpoint that already exists means someone else holds the name. It is reported with the
    // pipe-busy code, not the code the host gave.
    if (error.code() == platform::win32::kAlreadyExists) {
      return std::unexpected(PipeServerError::first_instance_unavailable(platform::win32::kPipeBusy));
    }
    // The private folder is what secures the endpoint.
    if (std::string_view(error.call()) == "mkdir") {
      return std::unexpected(PipeServerError::security(error.os_error_message()));
    }
    return std::unexpected(PipeServerError::create(error.code()));
  }
  return PipeServer(std::string(name), std::move(*server));
}

// Blocks until a client connects and has no time limit of its own, which is why
// wait_for_helper_connection runs it on a separate thread. The server is consumed, so it serves
// one connection.
std::expected<PipeConnection, PipeError> accept_helper_connection(PipeServer server) {
  auto stream = std::move(server.server_).accept();
  if (!stream) return std::unexpected(PipeError::windows(stream.error().code()));
  // Read before the split, which moves the stream away. It may be absent, and is then passed on as
  // absent.
  const std::optional<std::int32_t> client = stream->peer_process_id();
  auto ends = split(std::move(*stream));
  if (!ends) return std::unexpected(std::move(ends).error());
  return PipeConnection(client, std::move(ends->first), std::move(ends->second));
}

std::expected<PipeConnection, PipeError> open_pipe_client(std::string_view name) {
  // The name is checked before any connection attempt, and a malformed one is answered like a pipe
  // that does not exist.
  if (!is_elevation_pipe_name(name)) {
    return std::unexpected(PipeError::windows(platform::win32::kFileNotFound));
  }
  auto stream = platform::connect_local(endpoint_of(name), kClientWait);
  if (!stream) return std::unexpected(PipeError::windows(stream.error().code()));
  const std::optional<std::int32_t> server = stream->peer_process_id();
  auto ends = split(std::move(*stream));
  if (!ends) return std::unexpected(std::move(ends).error());
  // This side is the client, so the client id stays empty and the server's id is filled in
  // afterwards.
  PipeConnection connection(std::nullopt, std::move(ends->first), std::move(ends->second));
  connection.server_process_id_ = server;
  return connection;
}

std::shared_ptr<HelperLauncher> system_helper_launcher() {
  return std::make_shared<SystemLauncher>();
}

std::expected<std::optional<LaunchedHelper>, ElevationError> launch_scan_helper(
    HelperLauncher& launcher, const std::string& helper_path, const std::string& pipe_name) {
  auto launched = launcher.launch(helper_path, pipe_name);
  if (!launched) return std::unexpected(std::move(launched).error());
  // An id of 0 could not be matched against the client that connects later. An empty optional, the
  // declined prompt, passes through untouched.
  if (*launched && (*launched)->process_id() == 0) {
    return std::unexpected(ElevationError::helper("the scan helper process has no process identifier"));
  }
  return launched;
}

std::expected<std::optional<LaunchedHelper>, ElevationError> launch_helper_on_sta_thread(
    HelperLauncher& launcher, const std::string& helper_path, const std::string& pipe_name) {
  // The outer optional tells whether the thread delivered anything; empty means the launch threw.
  // The thread writes it through a reference, which is sound because join() comes before every
  // read.
  std::optional<std::expected<std::optional<LaunchedHelper>, ElevationError>> result;
  try {
    std::thread thread([&] {
      platform::set_current_thread_name("tallowbee-elevation-launch");
      // An exception leaving a thread's function would end the whole program, so it is caught here
      // and turned into an empty result. The outer try covers the failure to create the thread.
      try {
        result = launch_scan_helper(launcher, helper_path, pipe_name);
      } catch (...) {
        result.reset();
      }
    });
    thread.join();
  } catch (const std::system_error& error) {
    return std::unexpected(ElevationError::start(thread_start_text(error)));
  }
  if (!result) return std::unexpected(ElevationError::helper("elevation launch thread panicked"));
  return std::move(*result);
}

std::expected<PipeConnection, ElevationError> wait_for_helper_connection(
    PipeServer server, const LaunchedHelper& helper, ConnectionWait wait) {
  // Copied first, because the server is moved into the thread while the name is still needed to
  // release the accept.
  const std::string name = server.name();
  auto [sender, receiver] = base::bounded_channel<std::expected<PipeConnection, PipeError>>(1);
  try {
    // Detached, since a blocked accept cannot be joined in bounded time. The thread owns the
    // server and the sender, so it refers to nothing in this function and may outlive it.
    std::thread([server = std::move(server), sender = std::move(sender)]() mutable {
      platform::set_current_thread_name("tallowbee-elevation-pipe");
      // A result nobody waits for any more is dropped, which closes what was accepted.
      sender.send(accept_helper_connection(std::move(server)));
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(ElevationError::start(thread_start_text(error)));
  }

  const auto start = std::chrono::steady_clock::now();
  bool exited = false;
  while (true) {
    auto received = receiver.recv_for(wait.pass);
    // The channel is asked before the process, so a connection that has already arrived counts
    // even if the helper has since ended.
    if (auto* arrived = std::get_if<0>(&received)) {
      if (!*arrived) return std::unexpected(ElevationError::pipe(arrived->error()));
      return std::move(**arrived);
    }
    if (std::get<1>(received) == base::RecvStatus::Disconnected) {
      return std::unexpected(ElevationError::helper("the scan helper pipe thread stopped"));
    }
    if (helper.process.has_exited()) {
      exited = true;
      break;
    }
    // Tested after a full pass, so the wait can run past the limit by about one pass.
    if (std::chrono::steady_clock::now() - start >= wait.limit) break;
  }

  // The accept can only end by a connection: make it, and drop it with the result. Not
  // through open_pipe_client's 10 s wait: a helper that connected just now holds the one
  // instance, and its connection is then what arrives.
  static_cast<void>(platform::connect_local(endpoint_of(name), kReleaseWait));
  static_cast<void>(receiver.recv_for(kReleaseWait));
  return std::unexpected(ElevationError::helper(exited ? "the scan helper exited before connecting"
                                                       : "the scan helper did not connect within 30 seconds"));
}

}  // namespace tallowbee::elevation
