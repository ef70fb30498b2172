// A stand-in for the scan helper that misbehaves on purpose:
//   elevation_fake_helper --pipe <name> exit-after-complete <code>
//   elevation_fake_helper --pipe <name> killed-after-complete
//   elevation_fake_helper --pipe <name> node-first
//   elevation_fake_helper --pipe <name> gone-unread
// It reads the request, answers every target as unavailable (or sends a stray node), then
// ends as asked; "gone-unread" ends once the request has arrived, leaving it unread.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tallowbee/elevation/pipe.h"

using namespace tallowbee::elevation;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  auto connection = open_pipe_client(argv[2]);
  if (!connection) return 2;
  if (std::string(argv[3]) == "gone-unread") {
    // The connection is the only socket this process holds.
    std::vector<pollfd> sockets;
    for (int fd = 3; fd < 64; ++fd) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) sockets.push_back({fd, POLLIN, 0});
    }
    ::poll(sockets.data(), sockets.size(), 10'000);
    return 1;
  }
  auto message = read_pipe_frame<HostMessage>(connection->reader());
  if (!message) return 2;
  const ElevatedScanRequest& request = std::get<ScanMessage>(*message).request;
  const std::string behaviour = argv[3];
  if (behaviour == "node-first") {
    WireNode node;
    node.path = request.root;
    write_pipe_frame(connection->writer(), HelperMessage{helper::Node{0, node}});
    return 0;
  }
  for (std::size_t i = 0; i < request.targets.size(); ++i) {
    write_pipe_frame(connection->writer(), HelperMessage{helper::TargetUnavailable{i}});
  }
  write_pipe_frame(connection->writer(), HelperMessage{helper::Complete{}});
  if (behaviour == "killed-after-complete") ::raise(SIGKILL);
  return argc > 4 ? std::atoi(argv[4]) : 0;
}
