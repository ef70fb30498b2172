#include "tallowbee/inspection/worker_response.h"

#include <algorithm>

#include "tallowbee/json/reader.h"

namespace tallowbee::inspection {
namespace {

using inspection_worker::Failed;
using inspection_worker::ItemPreview;
using inspection_worker::MediaMetadata;
using inspection_worker::strict_decode;

// Levels of arrays and objects in `value`, itself included.
std::size_t depth_of(const json::Value& value) {
  std::size_t inner = 0;
  for (const json::Value& element : value.elements()) inner = std::max(inner, depth_of(element));
  for (const json::Member& member : value.members()) {
    inner = std::max(inner, depth_of(member.value));
  }
  return value.is_array() || value.is_object() ? inner + 1 : 0;
}

template <class T>
std::expected<Response, Refusal> content(const json::Value& value) {
  auto decoded = strict_decode<T>(value);
  if (!decoded) return std::unexpected("value: " + decoded.error());
  return Response{std::move(*decoded)};
}

}  // namespace

std::expected<Response, Refusal> parse_worker_response(std::string_view text) {
  // Members the answer skips do not count towards its nesting limit, however deep they
  // are; the reader still stops far below where its recursion could run out of stack.
  auto parsed = json::parse(text, kMaxSkippedNestingDepth);
  if (!parsed) return std::unexpected(std::move(parsed).error().message);
  const json::Value& answer = *parsed;
  if (!answer.is_object()) return std::unexpected(Refusal("the answer is not an object"));
  if (answer.count("kind") != 1) return std::unexpected(Refusal("expected one `kind`"));
  if (answer.count("value") > 1) return std::unexpected(Refusal("duplicate `value`"));
  // Skipped members do not count towards the nesting limit.
  std::size_t depth = 1;
  for (const json::Member& member : answer.members()) {
    if (member.key == "kind" || member.key == "value") {
      depth = std::max(depth, 1 + depth_of(member.value));
    }
  }
  if (depth > kMaxAnswerDepth) return std::unexpected(Refusal("nested too deeply"));

  const json::Value& kind = *answer.find_first("kind");
  const json::Value* value = answer.find_first("value");
  if (!kind.is_string()) return std::unexpected(Refusal("`kind` is not a string"));
  if (kind.as_string() == "failed") {
    if (value != nullptr && !value->is_null()) {
      return std::unexpected(Refusal("a failed answer has no value"));
    }
    return Response{Failed{}};
  }
  if (kind.as_string() != "preview" && kind.as_string() != "media") {
    return std::unexpected("unknown kind `" + kind.as_string() + "`");
  }
  if (value == nullptr) return std::unexpected(Refusal("missing `value`"));
  if (kind.as_string() == "preview") return content<ItemPreview>(*value);
  return content<MediaMetadata>(*value);
}

}  // namespace tallowbee::inspection
