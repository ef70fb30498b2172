/*
 * Carries one request through the worker: the input is read up to a limit, decoded, handed to the
 * PDF, audio or track reader by its type, and the answer is written as one marked line. Input that
 * cannot be read or decoded becomes Failed, while trouble with the file itself comes back inside
 * the reader's own result.
 */
#include "run_inspection.h"

#include "media_metadata.h"
#include "pdf_preview.h"
#include "tallowbee/platform/standard_streams.h"

namespace tallowbee::inspection_worker {

Response answer(const std::expected<std::string, platform::HostError>& input) {
  // Reaching the limit means the input is at least one byte longer than the largest request.
  if (!input || input->size() >= kInputReadLimit) return {Failed{}};
  auto request = decode_request(*input);
  if (!request) return {Failed{}};
  return std::visit(
      [](const auto& r) -> Response {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::same_as<R, Request::Pdf>) {
          return {render_pdf_preview(r.path, r.expected_bytes)};
        } else if constexpr (std::same_as<R, Request::Audio>) {
          return {read_audio_metadata(r.path)};
        } else {
          return {read_track_metadata(r.path, r.media_kind)};
        }
      },
      request->value);
}

std::string result_line(const Response& response) {
  auto json = encode_response(response);
  std::string line;
  // The view points into `json`, so that object must live until the line has been built.
  const std::string_view body = json ? std::string_view(*json) : R"({"kind":"failed"})";
  line.reserve(kResultMarker.size() + body.size() + 1);
  line.append(kResultMarker).append(body).push_back('\n');
  return line;
}

void run_inspection() {
  const std::string line = result_line(answer(platform::read_standard_input(kInputReadLimit)));
  // Nothing is left to tell anyone when standard output is gone.
  static_cast<void>(platform::write_standard_output(line));
}

}  // namespace tallowbee::inspection_worker
