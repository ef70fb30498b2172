// The real helper program under a test server: its command line, its checks of the pipe
// and the request, and the streams it sends for a temporary tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "disk_fixture.h"
#include "program_fixture.h"
#include "tallowbee/elevation/pipe.h"
#include "tallowbee/elevation/protocol.h"

namespace tallowbee::scan_helper {
namespace {

using namespace std::chrono_literals;
using elevation::ElevatedScanMode;
using elevation::ElevatedScanRequest;
using elevation::HelperMessage;
using elevation::PipeConnection;
using elevation::testing::TempTree;
using testing::accept_within;
using testing::ProgramRun;

// Spelled out with the newline that fail adds, not built from kUsageText, so a change to the usage
// text shows up here.
constexpr const char* kUsage = "usage: tallowbee-scan-helper --pipe <name>\n";

TEST(HelperProgram, ACommandLineOtherThanOnePipeIsRefusedBeforeAnyPipe) {
  const std::string name = elevation::create_pipe_name();
  // The rows also fix the order of the checks: with three arguments an invalid byte in the name
  // still gives the usage text, because the count is tested before the name.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, kUsage},
      {{"--pipe"}, kUsage},
      {{"--PIPE", name}, kUsage},
      {{"--pipe", name, "extra"}, kUsage},
      {{"--pipe", "\xFF", "extra"}, kUsage},
      {{"--pipe", "name\xFF"}, "pipe name must be Unicode\n"},
      // Only a name of the form the main program makes is opened at all.
      {{"--pipe", R"(\\.\pipe\other)"}, "named pipe operation failed (2)\n"},
      {{"--pipe", "/tmp/x"}, "named pipe operation failed (2)\n"},
      {{"--pipe", name}, "named pipe operation failed (2)\n"},  // nobody serves it
  };
  for (const auto& c : cases) {
    ProgramRun helper(TALLOWBEE_SCAN_HELPER_PROGRAM, c.arguments);
    const auto [code, output] = helper.finish();
    EXPECT_EQ(code, 1) << c.error;
    // The whole output is compared, so an extra line would fail the row as well.
    EXPECT_EQ(output, c.error);
  }
}

// A server, the helper started by this process on it, the accepted connection.
struct Served {
  // Held by pointer because ProgramRun's destructor kills an unfinished process and removes its
  // error file, which must not happen to a copy. Declared first, it is destroyed last, after the
  // connection has closed.
  std::unique_ptr<ProgramRun> helper;
  std::optional<PipeConnection> connection;
};

Served serve(bool through_shell = false) {
  const std::string name = elevation::create_pipe_name();
  // The server has to exist before the helper starts, since a helper that finds none ends with an
  // error instead of connecting.
  auto server = elevation::create_pipe_server(name);
  EXPECT_TRUE(server);
  Served served;
  served.helper = std::make_unique<ProgramRun>(TALLOWBEE_SCAN_HELPER_PROGRAM,
                                        std::vector<std::string>{"--pipe", name}, through_shell);
  // A checked build of the helper on a loaded machine may take seconds to start.
  served.connection = accept_within(std::move(*server), 30s);
  // A fatal assertion needs a void function, so this one only records the failure and callers must
  // test the connection before using it.
  EXPECT_TRUE(served.connection);
  return served;
}

// Reads until no further message can be had, whether the pipe closed or a frame was unreadable;
// the error itself is dropped. Callers read before they call finish, because a helper whose
// answers fill the pipe would wait on its write while the test waited for its exit.
std::vector<HelperMessage> read_to_end(PipeConnection& connection) {
  std::vector<HelperMessage> messages;
  while (auto message = elevation::read_pipe_frame<HelperMessage>(connection.reader())) {
    messages.push_back(std::move(*message));
  }
  return messages;
}

// A failed assertion leaves only this function, and the calling test goes on.
void send(PipeConnection& connection, ElevatedScanRequest request) {
  ASSERT_TRUE(elevation::write_pipe_frame(connection.writer(),
                                          elevation::HostMessage{elevation::ScanMessage{std::move(request)}}));
}

TEST(HelperProgram, GoesOnOnlyWhenThePipesServerIsItsParent) {
  // The shell becomes the helper's parent, while the pipe's server is still this test process, so
  // the two ids the helper compares differ.
  Served served = serve(/*through_shell=*/true);
  ASSERT_TRUE(served.connection);
  EXPECT_NE(served.connection->client_process_id(), served.helper->pid());  // the shell's child
  // The helper connects before it compares the ids, so the connection is accepted and then ends
  // without a message.
  EXPECT_TRUE(read_to_end(*served.connection).empty());
  const auto [code, output] = served.helper->finish();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, "the pipe's server is not the process that started the scan helper\n");
}

TEST(HelperProgram, AnUnreadableRequestEndsTheRunWithNothingWritten) {
  Served served = serve();
  ASSERT_TRUE(served.connection);
  // Started without a shell, the helper is this process's own child, so it passes the parent check
  // and goes on to read the request.
  EXPECT_EQ(served.connection->client_process_id(), served.helper->pid());
  // Written as raw bytes, since write_pipe_frame takes a typed message and this type is not one of
  // them.
  ASSERT_TRUE(served.connection->writer().write_some("{\"type\":\"rescan\"}\n"));
  EXPECT_TRUE(read_to_end(*served.connection).empty());
  const auto [code, output] = served.helper->finish();
  EXPECT_EQ(code, 1);
  // Column 16 is the closing quote of the value: the brace takes column 1, the quoted key 2 to 7,
  // the colon 8 and the quoted value 9 to 16.
  EXPECT_EQ(output, "unknown variant `rescan`, expected `scan` at line 1 column 16\n");
}

TEST(HelperProgram, AValidationErrorIsTheOnlyMessage) {
  TempTree tree;
  Served served = serve();
  ASSERT_TRUE(served.connection);
  // Root and target are the same folder, which validation refuses for a top-up before a scan
  // starts.
  send(*served.connection, {ElevatedScanMode::RestrictedTopUp, tree.windows(), {tree.windows()}, std::nullopt});
  const auto messages = read_to_end(*served.connection);
  const std::string text = "a Restricted top-up cannot request the full root";
  EXPECT_EQ(messages, std::vector<HelperMessage>{elevation::helper::Failure{text}});
  const auto [code, output] = served.helper->finish();
  EXPECT_EQ(code, 1);
  // send_failure delivers the text twice: in the failure message and, with a newline, on standard
  // error.
  EXPECT_EQ(output, text + "\n");
}

TEST(HelperProgram, AFullRootStreamsProgressThenTheTreeThenComplete) {
  TempTree tree;
  tree.folder("a/b");
  tree.file("a/b/f", 3000);
  tree.file("top", 10);
  Served served = serve();
  ASSERT_TRUE(served.connection);
  send(*served.connection, {ElevatedScanMode::FullRoot, tree.windows(), {tree.windows()}, std::nullopt});
  const auto messages = read_to_end(*served.connection);
  const auto [code, output] = served.helper->finish();
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "");

  // This position walks the stream in its expected order: events, tree start, nodes, tree end,
  // complete. Each loop stops at the first message of another type, so one out of place fails the
  // checks that follow.
  std::size_t at = 0;
  ASSERT_TRUE(std::holds_alternative<elevation::helper::Event>(messages.at(at)));
  EXPECT_EQ(std::get<elevation::ProgressEvent>(std::get<elevation::helper::Event>(messages[0]).event).status,
            elevation::WireScanStatus::Queued);
  // Every progress line shows the path as the rest of the program does, the first ones too.
  for (; at < messages.size() && std::holds_alternative<elevation::helper::Event>(messages[at]); ++at) {
    const auto& event = std::get<elevation::ProgressEvent>(std::get<elevation::helper::Event>(messages[at]).event);
    EXPECT_TRUE(event.current_path.starts_with(tree.windows())) << event.current_path;
  }
  // The index at - 1 is the last event. It exists because message 0 was asserted to be an event.
  EXPECT_EQ(std::get<elevation::ProgressEvent>(std::get<elevation::helper::Event>(messages[at - 1]).event).status,
            elevation::WireScanStatus::Completed);
  // Without the volume's facts the root is a folder, and a folder names no file system.
  const auto& start = std::get<elevation::helper::TreeStart>(messages.at(at));
  EXPECT_EQ(start.target_index, 0u);
  EXPECT_EQ(start.file_system, std::nullopt);
  std::map<std::string, elevation::WireNode> nodes;
  for (++at; at < messages.size() && std::holds_alternative<elevation::helper::Node>(messages[at]); ++at) {
    const auto& node = std::get<elevation::helper::Node>(messages[at]).node;
    nodes.emplace(node.path, node);
  }
  // The root, a, a/b, a/b/f and top make five.
  ASSERT_EQ(nodes.size(), 5u);
  const elevation::WireNode& root = nodes.at(tree.windows());
  EXPECT_EQ(root.id, 0u);
  EXPECT_EQ(root.kind, elevation::WireNodeKind::Folder);
  EXPECT_EQ(nodes.at(tree.windows("a/b/f")).logical_bytes, 3000u);
  EXPECT_TRUE(nodes.at(tree.windows("a/b/f")).identity);
  EXPECT_EQ(nodes.at(tree.windows("a/b")).logical_bytes, 0u);  // never a subtree total
  // The file was made moments ago, so its time in seconds must lie above this bound; a time left
  // at zero would fail.
  EXPECT_GT(nodes.at(tree.windows("top")).modified_at_epoch_seconds, 1'600'000'000u);
  // Exactly two messages may follow the last node. The assertion also keeps the two indexes below
  // in range.
  ASSERT_EQ(messages.size(), at + 2);
  EXPECT_EQ(messages[at], (HelperMessage{elevation::helper::TreeEnd{0}}));
  EXPECT_EQ(messages[at + 1], (HelperMessage{elevation::helper::Complete{}}));
}

TEST(HelperProgram, AVolumeRootWithItsFactsNamesTheirFileSystem) {
  TempTree tree;
  tree.file("f", 10);
  Served served = serve();
  ASSERT_TRUE(served.connection);
  send(*served.connection, {ElevatedScanMode::FullRoot, tree.windows(), {tree.windows()},
                            elevation::ElevatedVolume{1 << 20, elevation::WireFileSystem::ReFs}});
  const auto messages = read_to_end(*served.connection);
  EXPECT_EQ(served.helper->finish().first, 0);
  const auto start = std::find_if(messages.begin(), messages.end(), [](const HelperMessage& m) {
    return std::holds_alternative<elevation::helper::TreeStart>(m);
  });
  ASSERT_NE(start, messages.end());
  // The answer must repeat the file system named in the request, whatever the temporary folder
  // really lies on.
  EXPECT_EQ(std::get<elevation::helper::TreeStart>(*start).file_system, elevation::WireFileSystem::ReFs);
}

TEST(HelperProgram, AVanishedTopUpTargetIsAnsweredAloneAndTheOthersStream) {
  TempTree tree;
  tree.folder("one");
  tree.folder("three");
  tree.file("three/f");
  Served served = serve();
  ASSERT_TRUE(served.connection);
  // The folder two is never made. Its place in the middle shows that a later target is still
  // scanned and keeps its own index.
  send(*served.connection, {ElevatedScanMode::RestrictedTopUp, tree.windows(),
                            {tree.windows("one"), tree.windows("two"), tree.windows("three")},
                            std::nullopt});
  std::vector<std::string> outline;  // message types with their targets, runs collapsed
  for (const auto& message : read_to_end(*served.connection)) {
    if (const auto* start = std::get_if<elevation::helper::TreeStart>(&message)) {
      EXPECT_EQ(start->file_system, std::nullopt);  // a top-up's folders name none
    }
    std::string entry = std::visit(
        [](const auto& m) -> std::string {
          using M = std::remove_cvref_t<decltype(m)>;
          // An event's target is read from the progress event inside it. Other messages with a
          // target_index give it directly, and complete is left with its bare tag.
          if constexpr (std::is_same_v<M, elevation::helper::Event>) {
            return "event " + std::to_string(std::get<elevation::ProgressEvent>(m.event).target_index);
          } else if constexpr (requires { m.target_index; }) {
            return std::string(elevation::PipeShape<M>::tag) + " " + std::to_string(m.target_index);
          } else {
            return std::string(elevation::PipeShape<M>::tag);
          }
        },
        message);
    // The number of events and nodes can vary, so a repeat of the last entry is skipped: event 0,
    // event 0, treeStart 0 becomes event 0, treeStart 0.
    if (outline.empty() || outline.back() != entry) outline.push_back(entry);
  }
  const std::vector<std::string> expected = {
      "event 0", "treeStart 0", "node 0", "treeEnd 0", "targetUnavailable 1",
      "event 2", "treeStart 2", "node 2", "treeEnd 2", "complete"};
  EXPECT_EQ(outline, expected);
  EXPECT_EQ(served.helper->finish().first, 0);
}

TEST(HelperProgram, AServerThatGoesAwayDuringATreeEndsTheRun) {
  TempTree tree;
  // The names alone come to nearly 98,000 bytes (29 letters and up to 4 digits each), so the
  // helper should still have nodes to write when the connection closes after the first.
  for (int i = 0; i < 3000; ++i) tree.file("file-with-a-rather-long-name-" + std::to_string(i));
  Served served = serve();
  ASSERT_TRUE(served.connection);
  send(*served.connection, {ElevatedScanMode::FullRoot, tree.windows(), {tree.windows()}, std::nullopt});
  // Read up to the first node, then close both ends of the connection.
  while (auto message = elevation::read_pipe_frame<HelperMessage>(served.connection->reader())) {
    if (std::holds_alternative<elevation::helper::Node>(*message)) break;
  }
  // The helper's next write now fails; encode_result_tree returns that error and scan_targets ends
  // through fail.
  served.connection.reset();
  const auto [code, output] = served.helper->finish();
  // Code 1 shows that the helper handled the failed write itself, since finish gives -1 for a
  // process ended by a signal such as SIGPIPE.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(output.ends_with(")\n")) << output;  // one OS error line
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

}  // namespace
}  // namespace tallowbee::scan_helper
