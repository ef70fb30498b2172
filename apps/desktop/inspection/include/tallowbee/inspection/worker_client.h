// Runs the inspection worker for one item under its limits and maps its answer. The main
// program never parses a PDF, audio or video file itself: it writes one Request to a fresh
// confined worker (256 MiB of address space, one 10 s deadline over writing the request and
// waiting for the end, at most 8 MiB of output read) and takes the first output line that
// starts with the result marker. Every failure is one of eight stable codes, which go to
// diagnostics only; the inspector shows an unavailable value.
//
//   WorkerOutcome<ItemPreview> pdf = run_pdf_preview(path, size);
//   record_worker_outcome(reports, pdf.error, pdf.elapsed_millis);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"

namespace tallowbee::inspection {

using inspection_worker::ItemPreview;
using inspection_worker::MediaKind;
using inspection_worker::MediaMetadata;
using inspection_worker::Request;
using inspection_worker::Response;

inline constexpr std::string_view kWorkerFileName = "tallowbee-inspection-worker.exe";
inline constexpr std::size_t kMaxWorkerOutputBytes = 8'388'608;
inline constexpr std::uint64_t kMaxPdfPreviewBytes = 8'388'608;

// Why a worker run failed, in declared order.
enum class InspectionWorkerError : std::uint8_t {
  NotFound,
  SpawnFailed,
  LimitFailed,
  InputFailed,
  Timeout,
  ExitFailed,
  OutputFailed,
  ProtocolFailed,
};

// The stable code of a failure ("worker_timeout"), its only text.
std::string_view code_text(InspectionWorkerError error);

// Where inspections report worker runs; the command hands in the telemetry state's side.
class InspectionReports {
 public:
  virtual ~InspectionReports() = default;
  // The measurement "inspection.worker".
  virtual void worker_duration(double elapsed_millis) = 0;
  // A failed run, by its stable code.
  virtual void worker_failure(std::string_view code) = 0;
};

// What one worker-backed step gives the inspector: the value to show (never empty), how long
// the step took, and why the run failed, if it did.
template <class Value>
struct WorkerOutcome {
  Value value{};
  double elapsed_millis = 0;
  std::optional<InspectionWorkerError> error{};
};

// One complete run of a worker; the real one starts the program beside the running
// executable. Tests pass their own.
using WorkerRun = std::function<std::expected<Response, InspectionWorkerError>(const Request&)>;

std::expected<Response, InspectionWorkerError> run_inspection_worker(const Request& request);

// The same with the worker program named by its Windows path.
std::expected<Response, InspectionWorkerError> run_worker_program(std::string_view program,
                                                                   const Request& request);

// A PDF's first page; a file above 8 MiB is refused before any worker starts.
WorkerOutcome<ItemPreview> run_pdf_preview(std::string_view path, std::uint64_t expected_bytes,
                                           const WorkerRun& run = run_inspection_worker);
WorkerOutcome<MediaMetadata> run_audio_metadata(std::string_view path,
                                                const WorkerRun& run = run_inspection_worker);
WorkerOutcome<MediaMetadata> run_track_metadata(std::string_view path, MediaKind media_kind,
                                                const WorkerRun& run = run_inspection_worker);

// The duration always, the failure code when there is one.
void record_worker_outcome(InspectionReports& reports, std::optional<InspectionWorkerError> error,
                           double elapsed_millis);

// The text after the marker on the first line of `output` that starts with it, without the
// line's ending (a line feed, and one carriage return before it); none without such a line.
std::optional<std::string_view> find_result_line(std::string_view output);

}  // namespace tallowbee::inspection
