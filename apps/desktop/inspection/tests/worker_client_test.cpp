/*
 * Checks the client that runs the inspection worker as a child process, from finding the result
 * line in its output to turning the answer into a preview or metadata. The first tests start no
 * process: ScriptedRun hands back a fixed answer and keeps the requests it was given. The
 * FakeWorker tests start a child whose behaviour is chosen by the end of the requested path or by
 * the program's own name, and the fixture then checks that the recorded processes have ended. The
 * last test sends one request to the real worker.
 */
#include "tallowbee/inspection/worker_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "inspection_fixture.h"
#include "tallowbee/platform/confined_child.h"

namespace tallowbee::inspection {
namespace {

using inspection_worker::Failed;
using inspection_worker::PreviewUnavailableReason;
using testing::all_ended;
using testing::recorded_pids;
using testing::RecordedReports;
using testing::Scratch;
using testing::ScriptedRun;
using Error = InspectionWorkerError;

// The result is what follows the marker up to the line feed, and a return just before that feed is
// dropped with it. The marker must open a line and match in case, so a leading space or letter
// hides it. Nothing after the marker is still a result, an empty one, which differs from finding
// no marker.
TEST(FindResultLine, TakesTheFirstLineThatStartsWithTheMarker) {
  struct Case {
    std::string output;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"TALLOWBEE_INSPECTION_RESULT:{}\n", "{}"},
      {"TALLOWBEE_INSPECTION_RESULT:{}\r\n", "{}"},
      {"TALLOWBEE_INSPECTION_RESULT:{}", "{}"},
      {"TALLOWBEE_INSPECTION_RESULT:{}\r", "{}\r"},  // no line feed: the return stays
      {"noise\n\nTALLOWBEE_INSPECTION\nTALLOWBEE_INSPECTION_RESULT:1\nTALLOWBEE_INSPECTION_RESULT:2\n",
       "1"},
      {"TALLOWBEE_INSPECTION_RESULT:", ""},
      {" TALLOWBEE_INSPECTION_RESULT:{}\n", std::nullopt},
      {"xTALLOWBEE_INSPECTION_RESULT:{}\n", std::nullopt},
      {"tallowbee_inspection_result:{}\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = find_result_line(c.output);
    // The found line is copied into a string so that both sides of the comparison are the same
    // optional type.
    EXPECT_EQ(line ? std::optional<std::string>(*line) : std::nullopt, c.expected) << c.output;
  }
}

// Gives one answer to three operations in turn. An answer of the wrong family becomes
// ProtocolFailed with an Unavailable value of the requested kind, and a failed run keeps its own
// error with that same fallback.
TEST(WorkerEntryOperations, MapAnswersThatDoNotFitTheirRequest) {
  const ItemPreview pdf_unavailable{ItemPreview::Unavailable{PreviewUnavailableReason::Unavailable, {}}};
  const auto media_unavailable = [](MediaKind kind) {
    return MediaMetadata{MediaMetadata::Unavailable{kind, PreviewUnavailableReason::Unavailable, {}}};
  };
  // An Unavailable preview is a proper answer to a PDF request, so it passes through unchanged,
  // reason and limit included, and sets no error.
  const ItemPreview passed_on{ItemPreview::Unavailable{PreviewUnavailableReason::Changed, 8388608}};
  const MediaMetadata video{MediaMetadata::Video{1, 2, 3, "a"}};
  struct Case {
    std::expected<Response, Error> answer;
    ItemPreview pdf;
    MediaMetadata audio, track;
    std::optional<Error> pdf_error, media_error;
  };
  // A media answer is not matched against the kind asked for: in the third row the Video value
  // also comes back from the audio operation without an error.
  const Case cases[] = {
      {Response{Failed{}}, pdf_unavailable, media_unavailable(MediaKind::Audio),
       media_unavailable(MediaKind::Video), Error::ProtocolFailed, Error::ProtocolFailed},
      {Response{passed_on}, passed_on, media_unavailable(MediaKind::Audio),
       media_unavailable(MediaKind::Video), std::nullopt, Error::ProtocolFailed},
      {Response{video}, pdf_unavailable, video, video, Error::ProtocolFailed, std::nullopt},
      {std::unexpected(Error::Timeout), pdf_unavailable, media_unavailable(MediaKind::Audio),
       media_unavailable(MediaKind::Video), Error::Timeout, Error::Timeout},
  };
  for (const auto& c : cases) {
    ScriptedRun worker{c.answer, {}};
    const auto pdf = run_pdf_preview("C:\\a.pdf", 8388608, worker.run());
    EXPECT_EQ(pdf.value, c.pdf);
    EXPECT_EQ(pdf.error, c.pdf_error);
    const auto audio = run_audio_metadata("C:\\a.mp3", worker.run());
    EXPECT_EQ(audio.value, c.audio);
    EXPECT_EQ(audio.error, c.media_error);
    const auto track = run_track_metadata("C:\\a.mkv", MediaKind::Video, worker.run());
    EXPECT_EQ(track.value, c.track);
    EXPECT_EQ(track.error, c.media_error);
    // The requests must match in order and number, which also shows that an error does not lead to
    // a second attempt.
    EXPECT_EQ(worker.requests, (std::vector<Request>{
                                   Request{Request::Pdf{"C:\\a.pdf", 8388608}},
                                   Request{Request::Audio{"C:\\a.mp3"}},
                                   Request{Request::Track{"C:\\a.mkv", MediaKind::Video}},
                               }));
  }
}

// The limit of 8388608 bytes (8 * 1024 * 1024) is inclusive: the test above sends that very size
// to the worker, while one byte more is answered here as TooLarge without a run.
TEST(WorkerEntryOperations, APdfOverTheLimitStartsNoWorker) {
  ScriptedRun worker{Response{Failed{}}, {}};
  const auto outcome = run_pdf_preview("C:\\big.pdf", 8388609, worker.run());
  EXPECT_EQ(outcome.value,
            (ItemPreview{ItemPreview::Unavailable{PreviewUnavailableReason::TooLarge, 8388608}}));
  EXPECT_EQ(outcome.elapsed_millis, 0);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_TRUE(worker.requests.empty());

  // A duration is recorded with or without an error, a failure code only with one: two outcomes
  // leave two durations but a single code.
  RecordedReports reports;
  record_worker_outcome(reports, outcome.error, outcome.elapsed_millis);
  record_worker_outcome(reports, Error::OutputFailed, 12.5);
  EXPECT_EQ(reports.durations, (std::vector<double>{0, 12.5}));
  EXPECT_EQ(reports.failures, std::vector<std::string>{"worker_output_failed"});
}

TEST(WorkerErrors, HaveTheirStableCodes) {
  const std::pair<Error, std::string_view> codes[] = {
      {Error::NotFound, "worker_not_found"},       {Error::SpawnFailed, "worker_spawn_failed"},
      {Error::LimitFailed, "worker_limit_failed"}, {Error::InputFailed, "worker_input_failed"},
      {Error::Timeout, "worker_timeout"},          {Error::ExitFailed, "worker_exit_failed"},
      {Error::OutputFailed, "worker_output_failed"},
      {Error::ProtocolFailed, "worker_protocol_failed"},
  };
  for (const auto& [error, code] : codes) EXPECT_EQ(code_text(error), code);
}

// Runs of the fake worker program; after each, none of the processes it started may live.
class FakeWorker : public ::testing::Test {
 protected:
  // Runs while dir still exists, since members are destroyed only after TearDown, and the process
  // ids are looked up in that folder.
  void TearDown() override {
    EXPECT_TRUE(all_ended(recorded_pids(dir.host()))) << "a worker process outlived its run";
  }

  // The build supplies a host path, but run_worker_program takes the Windows form.
  static std::string fake_program() {
    return *platform::host_path_to_windows(TALLOWBEE_FAKE_WORKER_PROGRAM);
  }

  // The mode goes in as the file name of the audio request, inside the scratch folder.
  std::expected<Response, Error> run(const std::string& mode) {
    return run_worker_program(fake_program(), Request{Request::Audio{dir.windows(mode)}});
  }

  // The fake under another name, so that it knows its part before reading anything.
  std::string fake_named(const std::string& name) {
    // This overload throws if the name already exists, so a name can be used once per scratch
    // folder.
    std::filesystem::create_symlink(TALLOWBEE_FAKE_WORKER_PROGRAM, dir.host(name));
    return dir.windows(name);
  }

  // A request that cannot fit into a pipe's buffer.
  Request large_request() const {
    // The size has two bounds. It must exceed the pipe's buffer so that the write depends on the
    // reader, yet encode to no more than the 262,144 bytes a request may have, or it would be
    // refused before the worker's behaviour mattered.
    return Request{Request::Audio{"C:\\" + std::string(200'000, 'a') + "\\answer"}};
  }

  Scratch dir;
};

TEST_F(FakeWorker, EveryWayOfFailingHasItsCode) {
  const Response audio{MediaMetadata{MediaMetadata::Audio{}}};
  struct Case {
    std::string mode;
    std::expected<Response, Error> expected;
  };
  // Output past the limit is OutputFailed. A run that ends well but leaves no readable result line
  // is ProtocolFailed, whether it wrote bad UTF-8, no marker or nothing. A nonzero exit and a
  // crash share ExitFailed.
  const Case cases[] = {
      {"answer", audio},
      {"failed", Response{Failed{}}},  // a well-formed answer; the entry operations refuse it
      {"limit", audio},                // exactly the largest output
      {"flood", std::unexpected(Error::OutputFailed)},
      {"badutf8", std::unexpected(Error::ProtocolFailed)},
      {"nomarker", std::unexpected(Error::ProtocolFailed)},
      {"silent", std::unexpected(Error::ProtocolFailed)},
      {"exit1", std::unexpected(Error::ExitFailed)},
      {"crash", std::unexpected(Error::ExitFailed)},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.mode), c.expected) << c.mode;
}

TEST_F(FakeWorker, RunsAloneInItsGroupWithItsLimitsAndThreeStreams) {
  // In this mode the fake describes its own surroundings and sends the text back as the audio
  // title.
  const auto answer = run("report");
  ASSERT_TRUE(answer.has_value());
  const auto* media = std::get_if<MediaMetadata>(&answer->value);
  ASSERT_NE(media, nullptr);
  const auto* audio = std::get_if<MediaMetadata::Audio>(&media->value);
  ASSERT_NE(audio, nullptr);
  // 268435456 is 256 * 1024 * 1024 bytes. Where the address-space limit does not apply, the fake
  // sees none, but the other limits are still expected.
  const std::string as = platform::child_address_space_limit_applies() ? "268435456" : "unlimited";
  EXPECT_EQ(audio->title, "fds=0,1,2 group=own as=" + as +
                              " cpu=15 nofile=64 fsize=0 core=0 stderr=/dev/null");
}

TEST_F(FakeWorker, AllocatingPastTheMemoryLimitEndsTheRun) {
  if (!platform::child_address_space_limit_applies()) {
    GTEST_SKIP() << "the checkers' shadow memory rules out an address-space limit";
  }
  EXPECT_EQ(run("allocate"), std::unexpected(Error::ExitFailed));
}

TEST_F(FakeWorker, TheRequestIsSentWholeUpToItsLimit) {
  const auto request_of_length = [](std::size_t length) {
    const auto with_folder = [](std::size_t n) {
      return Request{Request::Audio{"C:\\" + std::string(n, 'a') + "\\size"}};
    };
    // Each added 'a' lengthens the encoding by one byte, so the letters needed are the wanted
    // length less that of the request with an empty folder. If that one took 50 bytes, 262,144
    // would need 262,094 letters.
    const std::size_t shortest = inspection_worker::encode_request(with_folder(0))->size();
    return with_folder(length - shortest);
  };
  const Request exact = request_of_length(262'144);
  // Asserted first, because the two runs below prove something about the limit only if the length
  // is exact.
  ASSERT_EQ(inspection_worker::encode_request(exact)->size(), 262'144u);
  MediaMetadata::Audio received;
  received.duration_millis = 262'144;  // the fake answers with the length it read
  EXPECT_EQ(run_worker_program(fake_program(), exact), Response{MediaMetadata{received}});
  EXPECT_EQ(run_worker_program(fake_program(), request_of_length(262'145)),
            std::unexpected(Error::InputFailed));
}

TEST_F(FakeWorker, AWorkerThatEndsWithoutReadingFailsTheWrite) {
  // With a small request the pipe could take everything before the worker ended and the write
  // would succeed. This one cannot be buffered whole, so the write fails, and that is reported
  // rather than the way the worker exited.
  EXPECT_EQ(run_worker_program(fake_named("worker-noread"), large_request()),
            std::unexpected(Error::InputFailed));
}

// The bounds below are the 10 s limit's, and under twice it: a second wait of the limit after
// the first would pass it, and a loaded machine has the rest.
TEST_F(FakeWorker, AWorkerThatNeverReadsIsKilledAtTheTimeLimit) {
  // Timed here because run_worker_program returns no duration.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_worker_program(fake_named("worker-noreadhang"), large_request()),
            std::unexpected(Error::Timeout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(FakeWorker, AHangingWorkerIsKilledAtTheTimeLimit) {
  // Goes through the entry operation so that the measured time and the fallback value are checked
  // along with the error.
  const auto outcome = run_audio_metadata(dir.windows("hang"), [](const Request& request) {
    return run_worker_program(fake_program(), request);
  });
  EXPECT_EQ(outcome.error, Error::Timeout);
  EXPECT_EQ(outcome.value, (MediaMetadata{MediaMetadata::Unavailable{
                               MediaKind::Audio, PreviewUnavailableReason::Unavailable, {}}}));
  EXPECT_GE(outcome.elapsed_millis, 10'000);
  EXPECT_LT(outcome.elapsed_millis, 20'000);
  // Shows that the hanging worker did start a process of its own, so the check in TearDown covers
  // that one too and not just the direct child.
  EXPECT_EQ(recorded_pids(dir.host()).size(), 2u);  // the worker and the process it started
}

TEST_F(FakeWorker, AMissingWorkerFileFailsToSpawn) {
  // Nothing was put at this path in the scratch folder. The client reports the failed start as
  // SpawnFailed, not NotFound.
  EXPECT_EQ(run_worker_program(dir.windows("tallowbee-inspection-worker.exe"),
                               Request{Request::Audio{"C:\\a.mp3"}}),
            std::unexpected(Error::SpawnFailed));
}

TEST(RealWorker, AnswersThroughTheClient) {
  Scratch dir;
  // A missing file is a regular Unavailable answer, not an error of the run. The request allows 10
  // bytes, yet the answer carries 8388608, so the reported limit is not the one that was asked
  // for.
  const auto answer = run_worker_program(*platform::host_path_to_windows(TALLOWBEE_WORKER_PROGRAM),
                                         Request{Request::Pdf{dir.windows("missing.pdf"), 10}});
  EXPECT_EQ(answer, (Response{ItemPreview{ItemPreview::Unavailable{
                        PreviewUnavailableReason::Unavailable, 8388608}}}));
}

}  // namespace
}  // namespace tallowbee::inspection
