/*
 * Each test plays a whole helper conversation from a string: the helper's lines go into an
 * in-memory connection, run_helper_session runs against it, and the result, the bytes written and
 * the progress events are checked together. The tests pin the order of the session: client
 * identity first, then the request, then frames until completion or the first failure. Error texts
 * are compared in full, so a change of wording in the session fails here.
 */
#include "tallowbee/elevation/session.h"

#include <gtest/gtest.h>

#include "memory_pipe.h"

namespace tallowbee::elevation {
namespace {

constexpr std::int32_t kHelper = 4242;

ElevatedScanRequest top_up(std::size_t targets) {
  ElevatedScanRequest request;
  request.root = R"(C:\Data)";
  for (std::size_t i = 0; i < targets; ++i) request.targets.push_back(R"(C:\Data\T)" + std::to_string(i));
  return request;
}

// The path goes into the JSON as it stands, so callers pass it already escaped: C:\\Data\\T1 here
// is read back as C:\Data\T1. The last two braces close the event and then the message, and the
// newline ends the frame.
std::string progress_frame(std::uint64_t target, std::string_view path) {
  return R"({"type":"event","event":{"type":"progress","targetIndex":)" + std::to_string(target) +
         R"(,"currentPath":")" + std::string(path) +
         R"(","filesDiscovered":1,"foldersDiscovered":2,"bytesMeasured":3,)"
         R"("inaccessibleItemCount":0,"elapsedMillis":4,"status":"running"})" "}\n";
}

struct SessionRun {
  std::expected<ElevatedResults, ElevationError> result;
  std::string written;
  std::vector<ProgressEvent> progress;
};

// An empty client stands for a pipe that reports no process id. The end of incoming acts as the
// helper closing the pipe. The written bytes sit behind a shared pointer so that they can still be
// read after the connection has been handed over.
SessionRun run(std::optional<std::int32_t> client, std::string incoming, std::size_t targets = 1) {
  auto written = std::make_shared<std::string>();
  SessionRun out{std::unexpected(ElevationError::helper("not run")), {}, {}};
  out.result = run_helper_session(testing::memory_connection(client, std::move(incoming), written),
                                  top_up(targets), kHelper,
                                  [&](const ProgressEvent& event) { out.progress.push_back(event); });
  out.written = *written;
  return out;
}

// The empty written text is the point: a stranger must be turned away before the request, with its
// paths, goes out.
TEST(HelperSession, OnlyTheLaunchedHelperIsSpokenTo) {
  for (const auto& [client, text] :
       {std::pair{std::optional<std::int32_t>{}, "named pipe client process mismatch, expected 4242, received None"},
        std::pair{std::optional<std::int32_t>{77}, "named pipe client process mismatch, expected 4242, received Some(77)"}}) {
    const SessionRun session = run(client, "{\"type\":\"complete\"}\n");
    ASSERT_FALSE(session.result);
    EXPECT_EQ(session.result.error().message(), text);
    EXPECT_EQ(session.written, "");
  }
}

// Both targets are reported unavailable, which accounts for them and lets complete succeed with no
// trees. The line after complete is not JSON, so reading one frame too many would turn this
// success into an error.
TEST(HelperSession, SendsTheRequestThenReadsToCompleteAndNoFurther) {
  const SessionRun session =
      run(kHelper, progress_frame(0, R"(C:\\Data\\T0)") + progress_frame(1, R"(C:\\Data\\T1)") +
                       "{\"type\":\"targetUnavailable\",\"targetIndex\":0}\n"
                       "{\"type\":\"targetUnavailable\",\"targetIndex\":1}\n"
                       "{\"type\":\"complete\"}\nnot a frame at all\n",
          2);
  ASSERT_TRUE(session.result) << session.result.error().message();
  EXPECT_TRUE(session.result->trees.empty());
  EXPECT_EQ(session.written, *encode_message(HostMessage{ScanMessage{top_up(2)}}) + "\n");
  ASSERT_EQ(session.progress.size(), 2u);
  EXPECT_EQ(session.progress[1].target_index, 1u);
  EXPECT_EQ(session.progress[1].current_path, R"(C:\Data\T1)");
  EXPECT_EQ(session.progress[1].status, WireScanStatus::Running);
}

TEST(HelperSession, EndsAtTheFirstFailureWithItsText) {
  const struct {
    std::string incoming;
    std::string message;
    // Events delivered before the failure still count. The NUL case expects 0 because its event is
    // refused before the callback sees it.
    std::size_t progress;
  } cases[] = {
      {progress_frame(0, "x") + "{\"type\":\"failure\",\"message\":\"boom\"}\n", "scan helper failed: boom", 1},
      {progress_frame(0, "x"), "named pipe failed: named pipe closed before the next frame", 1},
      {"{\"type\":\"treeStart\",\"targetIndex\":0,\"fileSystem\":null}\n",
       "named pipe failed: named pipe closed before the next frame", 0},
      {"{\"type\":\"nodes\"}\n",
       "named pipe failed: unknown variant `nodes`, expected one of `event`, `treeStart`, `node`, "
       "`treeEnd`, `targetUnavailable`, `complete`, `failure` at line 1 column 15", 0},
      {"{\"type\":\"treeEnd\",\"targetIndex\":0}\n",
       "scan helper protocol failed: a result tree ended before it started", 0},
      {"{\"type\":\"complete\"}\n", "scan helper protocol failed: the helper returned 0 of 1 result trees", 0},
      {progress_frame(0, "C:\\\\a\\u0000b"),
       "scan helper protocol failed: a progress event has a NUL character in its path", 0},
  };
  for (const auto& c : cases) {
    const SessionRun session = run(kHelper, c.incoming);
    ASSERT_FALSE(session.result) << c.incoming;
    EXPECT_EQ(session.result.error().message(), c.message) << c.incoming;
    EXPECT_EQ(session.progress.size(), c.progress) << c.incoming;
  }
}

}  // namespace
}  // namespace tallowbee::elevation
