/*
 * Checks how the worker's JSON answer is read into a Response, and which texts are refused. A
 * table pairs texts with the expected value or with none, running from the outer answer object
 * through the tagged objects inside it to the grammar of strings and numbers. A second test finds
 * the permitted nesting depth by building arrays on either side of it. Both go through
 * parse_worker_response alone, so no process is involved.
 */
#include "tallowbee/inspection/worker_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowbee::inspection {
namespace {

using inspection_worker::Failed;
using inspection_worker::ItemPreview;
using inspection_worker::MediaKind;
using inspection_worker::MediaMetadata;
using inspection_worker::PreviewUnavailableReason;

// A depth of 2 gives "[[]]". A depth of 0 gives an empty text, which is no JSON value, so callers
// need at least 1.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Case {
  std::string text;
  std::optional<Response> expected;  // none: refused
};

TEST(ParseWorkerResponse, ReadsTheAnswerStrictly) {
  const Response failed{Failed{}};
  // 65535 is the largest width a PDF answer may carry; a row below refuses 65536.
  const Response pdf{ItemPreview{ItemPreview::Pdf{"data:x", 5, 2, 65535, 1}}};
  const Response unavailable{
      ItemPreview{ItemPreview::Unavailable{PreviewUnavailableReason::TooLarge, std::nullopt}}};
  const Response bare_audio{MediaMetadata{MediaMetadata::Audio{}}};
  // The other fields stay empty, so the comparison also proves that the parser fills in nothing
  // the text left out.
  MediaMetadata::Audio channels;
  channels.channels = 255;
  // This is a complete object, so its rows add just the outer closing brace. The media text below
  // stops inside the answer object, which is why its rows end with two braces.
  const std::string pdf_value =
      R"({"kind":"pdf","dataUrl":"data:x","bytesRead":5,"pageCount":2,"widthPixels":65535,"heightPixels":1})";
  const std::string media = R"({"kind":"media","value":)";
  // Members may come in any order. Unknown ones are skipped, even when repeated, but a known one
  // given twice is refused. What is known depends on the kind: dataUrl may appear twice in an
  // unavailable preview, since that kind does not read it. For an optional field null equals
  // absence, while an empty title is a value of its own. Integers must be plain digits within the
  // field's range, so 1.0, "5", -0 and 01 are refused, and channels stops at 255. Names and kinds
  // match by case, and just whitespace may follow the answer.
  const Case cases[] = {
      // The answer object.
      {R"({"kind":"failed"})", failed},
      {R"({"kind":"failed","value":null})", failed},
      {R"({"value":null,"kind":"failed"})", failed},
      {R"({"kind":"failed","value":{}})", std::nullopt},
      {R"({"kind":"failed","value":[]})", std::nullopt},
      {R"({"kind":"preview"})", std::nullopt},
      {R"({"kind":"preview","value":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("failed")", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {R"({"kind":"failed")", std::nullopt},
      {R"({"kind":"preview","value":)" + pdf_value + "}", pdf},
      {R"({"value":)" + pdf_value + R"(,"kind":"preview"})", pdf},
      {R"({"x":[1,{"y":2}],"kind":"preview","value":)" + pdf_value + "}", pdf},
      {R"({"kind":"preview","x":1,"value":)" + pdf_value + "}", pdf},
      {R"({"kind":"preview","value":)" + pdf_value + R"(,"x":"y","x":"z"})", pdf},
      {R"({"kind":"failed","kind":"failed"})", std::nullopt},
      {R"({"kind":"preview","value":)" + pdf_value + R"(,"value":)" + pdf_value + "}",
       std::nullopt},
      {R"({"Kind":"failed"})", std::nullopt},
      {R"({"kind":"Failed"})", std::nullopt},
      {R"({"kind":7})", std::nullopt},
      {R"({"kind":"failed"} )" "\t\r\n", failed},
      {R"({"kind":"failed"}x)", std::nullopt},
      {R"({"kind":"failed"}{})", std::nullopt},
      // Tagged objects.
      {R"({"kind":"preview","value":{"dataUrl":"data:x","bytesRead":5,"pageCount":2,"widthPixels":65535,"heightPixels":1,"kind":"pdf"}})",
       pdf},
      {R"({"kind":"preview","value":{"kind":"pdf","dataUrl":"d","bytesRead":5,"pageCount":2,"widthPixels":65536,"heightPixels":1}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"pdf","dataUrl":"d","bytesRead":5,"pageCount":-1,"widthPixels":1,"heightPixels":1}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"pdf","dataUrl":"d","bytesRead":5,"pageCount":1,"widthPixels":1}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"pdf","dataUrl":"d","bytesRead":1.0,"pageCount":1,"widthPixels":1,"heightPixels":1}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"pdf","dataUrl":"d","bytesRead":"5","pageCount":1,"widthPixels":1,"heightPixels":1}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"unavailable","reason":"tooLarge"}})", unavailable},
      {R"({"kind":"preview","value":{"kind":"unavailable","reason":"tooLarge","maxBytes":null}})",
       unavailable},
      {R"({"kind":"preview","value":{"kind":"unavailable","maxBytes":3}})", std::nullopt},
      {R"({"kind":"preview","value":{"kind":"unavailable","reason":"TooLarge"}})", std::nullopt},
      {R"({"kind":"preview","value":{"kind":"unavailable","reason":"tooLarge","maxBytes":null,"maxBytes":null}})",
       std::nullopt},
      {R"({"kind":"preview","value":{"kind":"unavailable","reason":"tooLarge","dataUrl":1,"dataUrl":2}})",
       unavailable},
      {R"({"kind":"preview","value":"text"})", std::nullopt},
      {R"({"kind":"preview","value":{"reason":"tooLarge"}})", std::nullopt},
      {R"({"kind":"preview","value":{"kind":"audio"}})", std::nullopt},
      {media + R"({"kind":"audio"}})", bare_audio},
      {media + R"({"kind":"audio","channels":255}})", Response{MediaMetadata{channels}}},
      {media + R"({"kind":"audio","bitDepth":256}})", std::nullopt},
      {media + R"({"kind":"audio","title":7}})", std::nullopt},
      {media + R"({"kind":"audio","title":""}})",
       Response{MediaMetadata{MediaMetadata::Audio{{}, {}, {}, {}, {}, "", {}, {}}}}},
      {media + R"({"kind":"video","widthPixels":4294967295}})",
       Response{MediaMetadata{MediaMetadata::Video{{}, 4294967295u, {}, {}}}}},
      {media + R"({"kind":"video","widthPixels":4294967296}})", std::nullopt},
      {media + R"({"kind":"video","durationMillis":18446744073709551616}})", std::nullopt},
      {media + R"({"kind":"pdf"}})", std::nullopt},
      {media + R"({"kind":"unavailable","mediaKind":"video","reason":"changed"}})",
       Response{MediaMetadata{MediaMetadata::Unavailable{MediaKind::Video,
                                                         PreviewUnavailableReason::Changed, {}}}}},
      {media + R"({"kind":"demoPlaceholder","mediaKind":"image"}})", std::nullopt},
      // Strings and numbers by the grammar.
      {media + R"({"kind":"audio","title":"\ud83d\udcc1\n"}})",
       Response{MediaMetadata{MediaMetadata::Audio{{}, {}, {}, {}, {}, "\xF0\x9F\x93\x81\n", {}, {}}}}},
      {media + R"({"kind":"audio","title":"\ud83d"}})", std::nullopt},
      {media + R"({"kind":"audio","title":"\x"}})", std::nullopt},
      {media + "{\"kind\":\"audio\",\"title\":\"a\x01\"}}", std::nullopt},
      {media + R"({"kind":"audio","channels":01}})", std::nullopt},
      {media + R"({"kind":"audio","channels":+1}})", std::nullopt},
      {media + R"({"kind":"audio","channels":-0}})", std::nullopt},
      {media + R"({"kind":"audio","channels":1.}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_worker_response(c.text);
    if (c.expected) {
      // Asserted, not merely expected, because the next line dereferences the result. The message
      // reads the error only when the assertion fails, which is when there is one.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      // Only the refusal is checked, not its wording, so error texts can change without touching
      // the table.
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(ParseWorkerResponse, CountsNestingOnlyWhereTheAnswerIsRead) {
  // The answer object is the first level, its value the second.
  const auto inside_value = [](std::size_t levels) {
    // The arrays sit in an unknown member of the value, where depth counts although the content is
    // dropped.
    return R"({"kind":"media","value":{"kind":"audio","x":)" + nested_arrays(levels) + "}}";
  };
  // The two outer objects use up two levels. With a limit of 10, eight arrays would reach level 10
  // and be accepted, and nine would reach level 11 and be refused.
  EXPECT_TRUE(parse_worker_response(inside_value(kMaxAnswerDepth - 2)).has_value());
  EXPECT_FALSE(parse_worker_response(inside_value(kMaxAnswerDepth - 1)).has_value());
  // These depths all pass the limit once the answer object is added, and 1000 tries one chosen
  // apart from it.
  for (std::size_t levels : {kMaxAnswerDepth, kMaxAnswerDepth + 1, std::size_t{1000}}) {
    // Here the arrays belong to an unknown member of the answer object itself, which is skipped
    // without counting its depth. It comes before the kind, so the skipping cannot depend on
    // knowing what sort of answer follows.
    const std::string skipped = R"({"x":)" + nested_arrays(levels) + R"(,"kind":"failed"})";
    EXPECT_TRUE(parse_worker_response(skipped).has_value()) << levels;
  }
}

}  // namespace
}  // namespace tallowbee::inspection
