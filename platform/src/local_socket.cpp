/*
 * Gives two local processes a byte stream over a Unix socket that lives in a folder of its own
 * under /tmp/. LocalServer::create claims the name by making the folder, then binds and listens;
 * accept turns the server into a LocalStream for one connection. connect_local builds the same
 * path from the name and retries while it is refused. Server-side objects share one
 * EndpointFolder, whose destructor removes the socket and folder, so the name stays taken until
 * the last of them is gone.
 */
#include "tallowbee/platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tallowbee::platform {

namespace detail {

// The endpoint's private folder and its socket; both go when the last holder does.
struct EndpointFolder {
  std::string folder;
  std::string socket_path;

  EndpointFolder(std::string folder_path, std::string socket)
      : folder(std::move(folder_path)), socket_path(std::move(socket)) {}
  // A copy would remove the same socket and folder a second time, perhaps after someone else had
  // claimed the name. Sharing goes through a shared_ptr instead.
  EndpointFolder(const EndpointFolder&) = delete;
  EndpointFolder& operator=(const EndpointFolder&) = delete;
  // The socket goes first, because rmdir removes only an empty folder.
  ~EndpointFolder() {
    ::unlink(socket_path.c_str());
    ::rmdir(folder.c_str());
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kBase = "/tmp/";
constexpr std::string_view kSocketName = "/pipe";
constexpr auto kBusyRetry = std::chrono::milliseconds(20);

std::unexpected<HostError> errno_error(const char* call) {
  return std::unexpected(HostError::from_errno(errno, call));
}

// The name becomes one path component, so no separator may pass, and refusing a leading dot rules
// out "." and "..". The length limit also keeps the socket path inside sun_path: 5 + 64 + 5 = 74
// bytes and a terminator, where Linux has room for 108.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string folder_of(std::string_view name) { return std::string(kBase).append(name); }

// Copies the terminator too and checks no length, so the path must come from a name that
// valid_name accepted.
sockaddr_un address_of(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  return address;
}

}  // namespace

LocalStream::LocalStream(UniqueFd fd, std::shared_ptr<detail::EndpointFolder> folder)
    : fd_(std::move(fd)), folder_(std::move(folder)) {}

LocalStream::~LocalStream() = default;

// Returns 0 at the end of the stream. An empty buffer also gives 0, so a caller that looks for the
// end must pass room for at least one byte.
std::expected<std::size_t, HostError> LocalStream::read_some(std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A peer that closed with our bytes unread resets the connection; for a pipe that is
    // the end of the stream like any other close.
    if (errno == ECONNRESET) return 0;
    if (errno != EINTR) return errno_error("recv");
  }
}

// May take fewer bytes than given; the caller sends the rest.
std::expected<std::size_t, HostError> LocalStream::write_some(std::string_view bytes) {
  while (true) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a process-ending SIGPIPE.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error("send");
  }
}

// Both streams use the same connection, so bytes read through one are gone for the other. The copy
// also shares folder_, which keeps the endpoint's name claimed until both are destroyed.
std::expected<LocalStream, HostError> LocalStream::duplicate() const {
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno_error("fcntl");
  return LocalStream(UniqueFd(copy), folder_);
}

// The kernel records these credentials when the connection is set up, so they name the process
// that connected or listened, even if the socket was passed on later. A pid of 0 means that the
// peer has no number visible from here.
std::optional<std::int32_t> LocalStream::peer_process_id() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  if (credentials.pid <= 0) return std::nullopt;
  return credentials.pid;
}

LocalServer::LocalServer(UniqueFd listener, std::shared_ptr<detail::EndpointFolder> folder)
    : listener_(std::move(listener)), folder_(std::move(folder)) {}

LocalServer::~LocalServer() = default;

std::expected<LocalServer, HostError> LocalServer::create(std::string_view name) {
  if (!valid_name(name)) {
    return std::unexpected(HostError::from_win32(win32::kInvalidName, "LocalServer::create"));
  }
  const std::string folder = folder_of(name);
  // mkdir is the claim on the name: it fails when anyone, of any user, holds it already.
  if (::mkdir(folder.c_str(), 0700) != 0) return errno_error("mkdir");
  // From here on the holder owns the folder, so each early return below also gives the name back.
  // The error is built from errno before the holder's destructor runs, so its unlink and rmdir
  // cannot change what is reported.
  auto holder = std::make_shared<detail::EndpointFolder>(folder, folder + std::string(kSocketName));
  {
    // The umask may only have taken bits away; make it exactly owner-only regardless.
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened || ::fchmod(opened.get(), 0700) != 0) return errno_error("mkdir");
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return errno_error("socket");
  const sockaddr_un address = address_of(holder->socket_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error("bind");
  }
  if (::listen(listener.get(), 1) != 0) return errno_error("listen");
  return LocalServer(std::move(listener), std::move(holder));
}

// Uses up the server. If it fails, the listener and the folder stay with the server object until
// that is destroyed.
std::expected<LocalStream, HostError> LocalServer::accept() && {
  int fd = -1;
  do {
    fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error("accept4");
  listener_.reset();  // one instance: whoever comes next finds the endpoint busy
  return LocalStream(UniqueFd(fd), std::move(folder_));
}

// The deadline is checked only after a refused attempt, so a wait of zero still tries once.
std::expected<LocalStream, HostError> connect_local(std::string_view name,
                                                    std::chrono::milliseconds wait) {
  if (!valid_name(name)) {
    return std::unexpected(HostError::from_win32(win32::kInvalidName, "connect_local"));
  }
  const sockaddr_un address = address_of(folder_of(name) + std::string(kSocketName));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Each round takes a new socket, since POSIX leaves the state of a socket unspecified after a
    // failed connect.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno_error("socket");
    int result = 0;
    do {
      result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // The connecting side holds no folder; removing the endpoint is up to the server's side.
    if (result == 0) return LocalStream(std::move(fd), nullptr);
    // A missing name is reported at once, not waited for. This also covers the short time when a
    // server has made its folder but not yet bound the socket.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::unexpected(HostError::from_win32(win32::kFileNotFound, "connect"));
    }
    // Refused: the name exists but its one instance is taken (or not yet listening).
    if (errno != ECONNREFUSED && errno != EAGAIN) return errno_error("connect");
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(HostError::from_win32(win32::kSemTimeout, "connect"));
    }
    std::this_thread::sleep_for(kBusyRetry);
  }
}

}  // namespace tallowbee::platform
