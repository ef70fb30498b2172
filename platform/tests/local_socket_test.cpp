/*
 * Drives a named local socket from both ends inside one test process: a server is created under a
 * random name, connect_local reaches it, and accept consumes the server and yields the stream.
 * Clients connect before accept runs on the same thread, so the cases rely on a connection
 * completing while it still waits to be accepted. Failures are checked by their Win32 codes
 * although the socket lives in a folder under /tmp. Overwriting an expected with an error, or
 * resetting an optional, ends a stream at a chosen moment.
 */
#include "tallowbee/platform/local_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace tallowbee::platform {
namespace {

// Two random numbers keep runs side by side from meeting on one name under /tmp, where the name is
// shared by the whole machine.
std::string fresh_name() {
  std::random_device random;
  return "tallowbee-socket-test-" + std::to_string(random()) + std::to_string(random());
}

// Loops because a stream may hand over fewer bytes than were sent at once. An error or an end of
// stream returns what came so far, so a short result shows up as a mismatch in the caller.
std::string read_all(LocalStream& stream, std::size_t count) {
  std::string out;
  char buffer[64];
  while (out.size() < count) {
    auto n = stream.read_some(buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

TEST(LocalSocket, OneClientTalksBothWaysAndEachSideKnowsTheOther) {
  const std::string name = fresh_name();
  auto server = LocalServer::create(name);
  ASSERT_TRUE(server) << server.error().message();
  struct stat folder {};
  ASSERT_EQ(::stat(("/tmp/" + name).c_str(), &folder), 0);
  // The mask 07777 also covers the set-id and sticky bits, so the folder must be exactly 0700.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  auto client = connect_local(name, 1000ms);
  ASSERT_TRUE(client) << client.error().message();
  auto accepted = std::move(*server).accept();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->peer_process_id(), ::getpid());
  EXPECT_EQ(client->peer_process_id(), ::getpid());

  // The copy writes and the original reads, which shows that both stand for the same connection.
  auto copy = accepted->duplicate();
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->write_some("hello"), 5u);
  EXPECT_EQ(read_all(*client, 5), "hello");
  ASSERT_EQ(client->write_some("back"), 4u);
  EXPECT_EQ(read_all(*accepted, 4), "back");
}

TEST(LocalSocket, ANameIsHeldOnceAndWhileItsStreamLives) {
  const std::string name = fresh_name();
  auto server = LocalServer::create(name);
  ASSERT_TRUE(server);
  auto second = LocalServer::create(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), win32::kAlreadyExists);

  auto client = connect_local(name, 1000ms);
  ASSERT_TRUE(client);
  auto accepted = std::move(*server).accept();
  ASSERT_TRUE(accepted);
  // The one instance is taken: the next client waits for it, then gives up.
  auto busy = connect_local(name, 100ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), win32::kSemTimeout);

  // Assigning an error destroys the value held before. Once stream and server are both gone, the
  // name must be free: connecting reports not found instead of timing out, and the folder is
  // removed.
  accepted = std::unexpected(HostError::from_win32(0, "drop"));
  server = std::unexpected(HostError::from_win32(0, "drop"));
  auto gone = connect_local(name, 1000ms);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), win32::kFileNotFound);
  EXPECT_NE(::access(("/tmp/" + name).c_str(), F_OK), 0);
}

TEST(LocalSocket, AnUnservedNameFailsAtOnce) {
  // Long before the time it may wait, with room for a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  auto client = connect_local(fresh_name(), 60s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code(), win32::kFileNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(LocalSocket, NamesThatAreNotPlainFileNamesAreRefused) {
  // Both ends must apply the same rule, so a name refused by create is also refused by
  // connect_local, even with no time to wait.
  for (const char* name : {"", ".hidden", "a/b", "..", "x\\y", "tab\tname"}) {
    auto server = LocalServer::create(name);
    ASSERT_FALSE(server) << name;
    EXPECT_EQ(server.error().code(), win32::kInvalidName) << name;
    EXPECT_EQ(connect_local(name, 0ms).error().code(), win32::kInvalidName) << name;
  }
}

TEST(LocalSocket, WritingToAGonePeerIsAnErrorNotASignal) {
  const std::string name = fresh_name();
  auto server = LocalServer::create(name);
  ASSERT_TRUE(server);
  std::optional<LocalStream> client;
  {
    auto connected = connect_local(name, 1000ms);
    ASSERT_TRUE(connected);
    client.emplace(std::move(*connected));
  }
  auto accepted = std::move(*server).accept();
  ASSERT_TRUE(accepted);
  client.reset();
  // Starts as a success so that the loop is entered; the first failed write ends it.
  std::expected<std::size_t, HostError> written = 0;
  // The first write may still land in the socket buffer before the reset is seen.
  for (int i = 0; i < 100 && written; ++i) written = accepted->write_some("data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), win32::kBrokenPipe);
  char byte;
  // The fallback 99 keeps an error apart from the end of the stream: only a successful read of
  // zero bytes passes.
  EXPECT_EQ(accepted->read_some({&byte, 1}).value_or(99), 0u);
}

// A helper that ends before reading the request leaves it unread: the kernel then resets
// the connection, which is the end of the stream all the same, as for a pipe.
TEST(LocalSocket, APeerGoneWithOurBytesUnreadIsTheEndOfTheStream) {
  const std::string name = fresh_name();
  auto server = LocalServer::create(name);
  ASSERT_TRUE(server);
  auto client = connect_local(name, 1000ms);
  ASSERT_TRUE(client);
  auto accepted = std::move(*server).accept();
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->write_some("request\n"), 8u);
  client = std::unexpected(HostError::from_win32(0, "drop"));
  char byte;
  auto read = accepted->read_some({&byte, 1});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, 0u);
}

}  // namespace
}  // namespace tallowbee::platform
