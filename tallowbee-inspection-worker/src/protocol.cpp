/*
 * Turns requests and responses into JSON text and back, and builds data URLs. encode_response
 * writes the outer object itself and lets the serialize functions append the inner value to the
 * same writer. decode_request works in two stages, JSON first and then the strict match to a
 * Request, and reports a failure of either as a RequestError.
 */
#include "tallowbee/inspection_worker/protocol.h"

#include <sodium.h>

#include "tallowbee/inspection_worker/strict_decode.h"
#include "tallowbee/json/reader.h"

namespace tallowbee::inspection_worker {

commands::WriteResult serialize_item_preview(json::Writer& out, const ItemPreview& preview) {
  return commands::write_value(out, preview);
}

commands::WriteResult serialize_media_metadata(json::Writer& out, const MediaMetadata& media) {
  return commands::write_value(out, media);
}

commands::WriteResult serialize_preview_unavailable_reason(json::Writer& out,
                                                           PreviewUnavailableReason reason) {
  return commands::write_value(out, reason);
}

std::expected<std::string, commands::WriteError> encode_request(const Request& request) {
  return commands::encode(request);
}

std::expected<std::string, commands::WriteError> encode_response(const Response& response) {
  json::Writer out;
  out.begin_object();
  out.key("kind");
  // A failed answer has no value to write, so this keeps its default, which counts as success.
  commands::WriteResult written;
  if (const auto* preview = std::get_if<ItemPreview>(&response.value)) {
    out.string("preview");
    out.key("value");
    written = serialize_item_preview(out, *preview);
  } else if (const auto* media = std::get_if<MediaMetadata>(&response.value)) {
    out.string("media");
    out.key("value");
    written = serialize_media_metadata(out, *media);
  } else {
    out.string("failed");
  }
  // Returning here drops the half-written object together with the writer.
  if (!written) return std::unexpected(std::move(written).error());
  out.end_object();
  return std::move(out).take();
}

std::expected<Request, RequestError> decode_request(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(RequestError{parsed.error().message});
  auto request = strict_decode<Request>(*parsed);
  if (!request) return std::unexpected(RequestError{std::move(request).error()});
  return std::move(*request);
}

std::string data_url(std::string_view mime_type, std::string_view bytes) {
  constexpr std::string_view kBase64 = ";base64,";
  // The macro counts the terminating NUL too: one byte encodes to 4 characters, so it gives 5, and
  // no bytes at all give 1.
  const std::size_t encoded =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string url;
  // The 5 is the length of "data:".
  url.reserve(5 + mime_type.size() + kBase64.size() + encoded);
  url.append("data:").append(mime_type).append(kBase64);
  const std::size_t at = url.size();
  url.resize(at + encoded);  // the encoder writes a terminating NUL, dropped below
  sodium_bin2base64(url.data() + at, encoded, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  url.resize(url.size() - 1);
  return url;
}

}  // namespace tallowbee::inspection_worker
