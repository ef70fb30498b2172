/*
 * Runs the inspection worker as a confined child process, one process for each request, and turns
 * its output into a typed response. run_inspection_worker locates the program and
 * run_worker_program drives it: encode, start, write, wait, collect, parse. The preview and media
 * functions take the run as a parameter, time it and turn any error into an Unavailable value, so
 * their callers get a usable value together with the error to report.
 */
#include "tallowbee/inspection/worker_client.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "tallowbee/inspection/worker_response.h"
#include "tallowbee/platform/confined_child.h"
#include "tallowbee/base/text.h"
#include "tallowbee/platform/host_folders.h"

namespace tallowbee::inspection {
namespace {

using inspection_worker::Failed;
using inspection_worker::kMaxRequestBytes;
using inspection_worker::kResultMarker;
using inspection_worker::PreviewUnavailableReason;
using Error = InspectionWorkerError;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeLimit = std::chrono::seconds(10);
// The pause between two looks at the worker, so its end is noticed up to about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// One byte past the accepted output, so a longer output is told apart.
constexpr std::size_t kOutputReadLimit = kMaxWorkerOutputBytes + 1;

// The job limits: 256 MiB of memory. CPU time and descriptors are bounded as a backstop to
// the deadline and to the one file a worker reads.
constexpr platform::ChildLimits kWorkerLimits{
    .address_space_bytes = 268'435'456,
    .cpu_seconds = 15,
    .open_files = 64,
};

std::unexpected<Error> failed(Error error) { return std::unexpected(error); }

std::expected<Response, Error> read_answer(std::string_view output) {
  // Covers the whole output and not just the result line: one bad byte in an earlier line makes a
  // good answer fail.
  if (!base::is_strict_utf8(output)) return failed(Error::ProtocolFailed);
  const auto line = find_result_line(output);
  if (!line) return failed(Error::ProtocolFailed);
  auto response = parse_worker_response(*line);
  if (!response) return failed(Error::ProtocolFailed);  // the refusal's text goes nowhere
  return std::move(*response);
}

// Whole seconds and the remaining nanoseconds are converted apart and then joined: 1.25 s is 1 +
// 250,000,000 / 1e9, which gives 1250.
double millis_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000;
}

WorkerOutcome<MediaMetadata> media_outcome(const Request& request, MediaKind kind,
                                           const WorkerRun& run) {
  const auto start = Clock::now();
  auto response = run(request);
  WorkerOutcome<MediaMetadata> outcome;
  outcome.elapsed_millis = millis_since(start);
  if (response) {
    if (auto* media = std::get_if<MediaMetadata>(&response->value)) {
      outcome.value = std::move(*media);
      return outcome;
    }
    // The run worked but did not bring media metadata. A worker that answers "failed" ends up here
    // as well, since that answer is a Failed value.
    outcome.error = Error::ProtocolFailed;
  } else {
    outcome.error = response.error();
  }
  outcome.value = {MediaMetadata::Unavailable{kind, PreviewUnavailableReason::Unavailable, {}}};
  return outcome;
}

}  // namespace

std::string_view code_text(InspectionWorkerError error) {
  switch (error) {
    case Error::NotFound: return "worker_not_found";
    case Error::SpawnFailed: return "worker_spawn_failed";
    case Error::LimitFailed: return "worker_limit_failed";
    case Error::InputFailed: return "worker_input_failed";
    case Error::Timeout: return "worker_timeout";
    case Error::ExitFailed: return "worker_exit_failed";
    case Error::OutputFailed: return "worker_output_failed";
    case Error::ProtocolFailed: return "worker_protocol_failed";
  }
  // Reached only by a value outside the enumeration.
  return "worker_protocol_failed";
}

// The first line that begins with the marker wins, and lines before it are skipped. A last line
// without a line feed counts too. The result is the text after the marker, a view into `output`.
std::optional<std::string_view> find_result_line(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    // A carriage return belongs to the ending only before a line feed.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kResultMarker)) return line.substr(kResultMarker.size());
  }
  return std::nullopt;
}

std::expected<Response, InspectionWorkerError> run_inspection_worker(const Request& request) {
  auto executable = platform::running_program_path();
  if (!executable) return failed(Error::NotFound);
  // The path is in Windows spelling. Keeping the separator turns "C:\app\main.exe" into "C:\app\",
  // to which the worker's file name is added.
  const std::size_t separator = executable->rfind('\\');
  if (separator == std::string::npos) return failed(Error::NotFound);
  std::string program = executable->substr(0, separator + 1);
  program.append(kWorkerFileName);
  return run_worker_program(program, request);
}

std::expected<Response, InspectionWorkerError> run_worker_program(std::string_view program,
                                                                   const Request& request) {
  // Done before the start, so a request that cannot be sent costs no process.
  auto encoded = inspection_worker::encode_request(request);
  if (!encoded || encoded->size() > kMaxRequestBytes) return failed(Error::InputFailed);

  auto started = platform::ConfinedChild::start(program, kWorkerLimits);
  if (!started) {
    return failed(started.error().stage == platform::SpawnError::Stage::Confinement
                      ? Error::LimitFailed
                      : Error::SpawnFailed);
  }
  platform::ConfinedChild& worker = *started;

  // Writing the request and waiting for the worker share one deadline: a worker that never
  // reads its input cannot hold the write any longer than one that never ends.
  const platform::Deadline deadline = Clock::now() + kTimeLimit;
  // Empty until the reader stores a result, which may itself be a stream error. The reader thread
  // writes this and `reader_failed`; both are read only after the join, so they need no lock.
  std::optional<std::expected<std::string, platform::StreamError>> output;
  bool reader_failed = false;
  // Reads while the request is still being written: with nobody emptying the pipe, a worker with
  // much to say would block, and the write could block with it. An exception must not leave the
  // thread, as that would end the program.
  std::thread reader([&, pipe = worker.take_output()]() mutable {
    try {
      output = pipe.read_all(kOutputReadLimit, deadline);
    } catch (...) {
      reader_failed = true;
    }
  });
  // Killing the group ends the output pipe, so the reader always finishes soon after.
  struct JoinReader {
    platform::ConfinedChild& worker;
    std::thread& reader;
    // Covers the early returns below. This object is declared last, so it is destroyed before
    // `reader` and the variables the thread refers to; destroying a thread that is still joinable
    // would end the program.
    ~JoinReader() {
      worker.kill_group();
      if (reader.joinable()) reader.join();
    }
  } join_reader{worker, reader};

  if (auto written = worker.write_input(*encoded, deadline); !written) {
    worker.kill_and_wait();
    return failed(written.error().timed_out ? Error::Timeout : Error::InputFailed);
  }
  // Gives the worker the end of its input, without which one that reads to the end would wait on.
  worker.close_input();

  int exit_code = 0;
  // The exit is looked at before the clock, so a worker found finished is accepted even if the
  // deadline has just passed.
  while (true) {
    auto ended = worker.poll_exit();
    if (!ended) return failed(Error::ExitFailed);
    // An empty optional means that the worker is still running.
    if (ended->has_value()) {
      exit_code = **ended;
      break;
    }
    if (Clock::now() >= deadline) {
      worker.kill_and_wait();
      return failed(Error::Timeout);
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // Whatever the worker left running goes now, as closing a job would take it.
  worker.kill_group();
  // Has to follow the kill: a process left behind could hold the pipe open and keep the reader
  // waiting. It also has to come before `output` is touched.
  reader.join();
  // A failed read is reported ahead of a bad exit code when both happened.
  if (reader_failed || !output || !*output) return failed(Error::OutputFailed);
  if (exit_code != 0) return failed(Error::ExitFailed);
  const std::string& bytes = **output;
  // The reader takes at most one byte more than is accepted, so a full buffer means too much
  // output and not a cut answer.
  if (bytes.size() > kMaxWorkerOutputBytes) return failed(Error::OutputFailed);
  return read_answer(bytes);
}

WorkerOutcome<ItemPreview> run_pdf_preview(std::string_view path, std::uint64_t expected_bytes,
                                           const WorkerRun& run) {
  // Too large a file is an ordinary refusal: no worker starts, the duration is 0 and no error is
  // set.
  if (expected_bytes > kMaxPdfPreviewBytes) {
    return {{ItemPreview::Unavailable{PreviewUnavailableReason::TooLarge, kMaxPdfPreviewBytes}},
            0,
            std::nullopt};
  }
  const auto start = Clock::now();
  auto response = run(Request{Request::Pdf{std::string(path), expected_bytes}});
  WorkerOutcome<ItemPreview> outcome;
  outcome.elapsed_millis = millis_since(start);
  if (response) {
    if (auto* preview = std::get_if<ItemPreview>(&response->value)) {
      outcome.value = std::move(*preview);
      return outcome;
    }
    outcome.error = Error::ProtocolFailed;
  } else {
    outcome.error = response.error();
  }
  outcome.value = {ItemPreview::Unavailable{PreviewUnavailableReason::Unavailable, {}}};
  return outcome;
}

WorkerOutcome<MediaMetadata> run_audio_metadata(std::string_view path, const WorkerRun& run) {
  return media_outcome(Request{Request::Audio{std::string(path)}}, MediaKind::Audio, run);
}

// The kind goes out with the request and also labels the Unavailable value if the run fails.
WorkerOutcome<MediaMetadata> run_track_metadata(std::string_view path, MediaKind media_kind,
                                                const WorkerRun& run) {
  return media_outcome(Request{Request::Track{std::string(path), media_kind}}, media_kind, run);
}

// The duration is reported for failed runs too; the failure code comes on top of it.
void record_worker_outcome(InspectionReports& reports, std::optional<InspectionWorkerError> error,
                           double elapsed_millis) {
  reports.worker_duration(elapsed_millis);
  if (error) reports.worker_failure(code_text(*error));
}

}  // namespace tallowbee::inspection
