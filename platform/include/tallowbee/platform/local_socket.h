// Private local endpoints: this host's form of a named pipe with one instance. The endpoint
// of a name is a Unix-domain socket in a folder of its own below /tmp, made owner-only
// before the socket exists, so only its owner and the administrator can reach it. A fixed
// base is used because an elevated process starts with a cleared environment.
//
//   auto server = LocalServer::create("tallowbee-elevation-0a1b...");   // the owner
//   auto stream = std::move(*server).accept();                          // one client
//   auto client = connect_local("tallowbee-elevation-0a1b...", 10s);    // elsewhere
//
// The name of an accepted endpoint stays taken while a stream of it lives, so another
// client waits as for a busy pipe; it is removed when the last stream goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

namespace detail {
struct EndpointFolder;
}  // namespace detail

// One connected end. Reads and writes block; a write to a closed peer fails with
// ERROR_BROKEN_PIPE instead of raising a signal.
class LocalStream {
 public:
  LocalStream(LocalStream&&) noexcept = default;
  LocalStream& operator=(LocalStream&&) noexcept = default;
  ~LocalStream();

  // Up to `buffer.size()` bytes; 0 at the end of the stream, also when the peer went
  // away without reading what was sent to it.
  std::expected<std::size_t, HostError> read_some(std::span<char> buffer);
  // At least one byte of `bytes` (which must not be empty), or the failure.
  std::expected<std::size_t, HostError> write_some(std::string_view bytes);
  // A second, non-inheritable descriptor of the same connection.
  std::expected<LocalStream, HostError> duplicate() const;
  // The process at the other end as the kernel recorded it: the client for an accepted
  // stream, the server (the process that listened) for a connected one.
  std::optional<std::int32_t> peer_process_id() const;

 private:
  friend class LocalServer;
  friend std::expected<LocalStream, HostError> connect_local(std::string_view,
                                                             std::chrono::milliseconds);
  LocalStream(UniqueFd fd, std::shared_ptr<detail::EndpointFolder> folder);

  UniqueFd fd_;
  std::shared_ptr<detail::EndpointFolder> folder_;
};

// The listening end of one name, for one client.
class LocalServer {
 public:
  // A name is a plain file name of letters, digits, '-', '_' and '.'; anything else is
  // ERROR_INVALID_NAME. A name already taken fails with ERROR_ALREADY_EXISTS from the
  // call "mkdir"; any other failure names its call ("mkdir", "socket", "bind", "listen").
  static std::expected<LocalServer, HostError> create(std::string_view name);

  LocalServer(LocalServer&&) noexcept = default;
  LocalServer& operator=(LocalServer&&) noexcept = default;
  ~LocalServer();

  // Blocks until a client connects, then stops listening: later clients find the name busy.
  std::expected<LocalStream, HostError> accept() &&;

 private:
  LocalServer(UniqueFd listener, std::shared_ptr<detail::EndpointFolder> folder);

  UniqueFd listener_;
  std::shared_ptr<detail::EndpointFolder> folder_;
};

// Connects to the server of `name`. A name nobody serves fails at once with
// ERROR_FILE_NOT_FOUND; a server that is busy with its one client is waited for until
// `wait` has passed, then ERROR_SEM_TIMEOUT.
std::expected<LocalStream, HostError> connect_local(std::string_view name,
                                                    std::chrono::milliseconds wait);

}  // namespace tallowbee::platform
