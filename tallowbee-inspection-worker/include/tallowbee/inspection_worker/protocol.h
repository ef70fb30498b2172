// What the main program and the inspection worker say to each other: one Request on the
// worker's standard input, one result line on its standard output. The preview and media
// values inside the answer are the page's own wire types (commands/preview.h), written here by
// the same writers, so the worker's bytes pass through the main program unchanged.
//
//   auto line = result_line(Response{preview});        // the worker's one output line
//   auto request = decode_request(stdin_bytes);        // the worker's reading of its input
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/preview.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::inspection_worker {

using commands::ItemPreview;
using commands::MediaKind;
using commands::MediaMetadata;
using commands::PreviewKind;
using commands::PreviewUnavailableReason;

// The start of the worker's result line.
inline constexpr std::string_view kResultMarker = "TALLOWBEE_INSPECTION_RESULT:";
// The longest request, in bytes.
inline constexpr std::size_t kMaxRequestBytes = 262'144;
// The largest PDF the worker reads, and the read budget of the media parsers; also the
// maxBytes of every unavailable answer the worker gives.
inline constexpr std::uint64_t kMaxWorkerReadBytes = 8'388'608;

namespace request {
struct Pdf {
  std::string path{};
  std::uint64_t expected_bytes = 0;  // the size the main program measured
  friend bool operator==(const Pdf&, const Pdf&) = default;
};
struct Audio {
  std::string path{};
  friend bool operator==(const Audio&, const Audio&) = default;
};
struct Track {
  std::string path{};
  MediaKind media_kind = MediaKind::Video;
  friend bool operator==(const Track&, const Track&) = default;
};
}  // namespace request

struct Request {
  using Pdf = request::Pdf;
  using Audio = request::Audio;
  using Track = request::Track;
  std::variant<Pdf, Audio, Track> value{};
  friend bool operator==(const Request&, const Request&) = default;
};

// The answer to a request that could not be read.
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct Response {
  std::variant<ItemPreview, MediaMetadata, Failed> value{};
  friend bool operator==(const Response&, const Response&) = default;
};

// The writers of the protocol values, shared by the worker's answer and the page's results.
commands::WriteResult serialize_item_preview(json::Writer& out, const ItemPreview& preview);
commands::WriteResult serialize_media_metadata(json::Writer& out, const MediaMetadata& media);
commands::WriteResult serialize_preview_unavailable_reason(json::Writer& out,
                                                           PreviewUnavailableReason reason);

// The request as the main program sends it: compact, "kind" first, snake_case keys.
std::expected<std::string, commands::WriteError> encode_request(const Request& request);

// The compact JSON of a Response: {"kind":...,"value":...}, or {"kind":"failed"}.
std::expected<std::string, commands::WriteError> encode_response(const Response& response);

// Why a request was refused; the worker answers Failed and keeps the text to itself.
struct RequestError {
  std::string message{};
};

// The worker's reading of its whole input as one Request object: strict JSON with only
// blanks around it, unknown keys skipped, a repeated or missing field, a wrong type or an
// unknown kind refused.
std::expected<Request, RequestError> decode_request(std::string_view text);

// "data:" + the MIME type + ";base64," + the bytes in standard Base64 with padding.
std::string data_url(std::string_view mime_type, std::string_view bytes);

}  // namespace tallowbee::inspection_worker

namespace tallowbee::commands {

template <>
struct WireShape<inspection_worker::Request> {
  using R = inspection_worker::Request;
  static constexpr TypeInfo info{"Request", declared_here(kWorkerModule)};
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = json::FieldList{
      alternative<R::Pdf>("pdf", field("path", &R::Pdf::path),
                          field("expected_bytes", &R::Pdf::expected_bytes)),
      alternative<R::Audio>("audio", field("path", &R::Audio::path)),
      alternative<R::Track>("track", field("path", &R::Track::path),
                            field("media_kind", &R::Track::media_kind)),
  };
};

}  // namespace tallowbee::commands
