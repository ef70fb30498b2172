/*
 * Pins down the worker's wire format from both sides. Requests are decoded from accepted and
 * refused texts, and requests and responses are encoded and compared with the exact JSON expected.
 * The data URL encoder is checked against known Base64 pairs.
 */
#include "tallowbee/inspection_worker/protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowbee::inspection_worker {
namespace {

struct DecodeCase {
  std::string text;
  std::optional<Request> expected;  // none: refused
};

// The accepted rows show that keys may come in any order, unknown keys are skipped and trailing
// white space is allowed. The refused rows include repeated keys, a key in the wrong case, a
// missing field and text after the object.
TEST(DecodeRequest, AcceptsTheObjectFormAndRefusesEverythingElse) {
  const Request pdf{Request::Pdf{"C:\\a.pdf", 10}};
  // Sizes must be plain unsigned 64-bit integers: 18446744073709551615 is the largest and passes,
  // one more is refused, and so is 1e1 although it equals 10.
  const DecodeCase cases[] = {
      {R"({"kind":"pdf","path":"C:\\a.pdf","expected_bytes":10})", pdf},
      {R"({"path":"C:\\a.pdf","expected_bytes":10,"kind":"pdf"})", pdf},
      {"{\"kind\":\"pdf\",\"path\":\"C:\\\\a.pdf\",\"expected_bytes\":10}\n \t\r", pdf},
      {R"({"kind":"pdf","size":3,"path":"C:\\a.pdf","expected_bytes":10})", pdf},
      {R"({"kind":"audio","path":"C:\\a.mp3"})", Request{Request::Audio{"C:\\a.mp3"}}},
      {R"({"kind":"track","path":"p","media_kind":"audio"})",
       Request{Request::Track{"p", MediaKind::Audio}}},
      {R"({"kind":"pdf","path":"p","expected_bytes":18446744073709551615})",
       Request{Request::Pdf{"p", UINT64_MAX}}},
      {"", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":10}x)", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":10}{})", std::nullopt},
      {R"({"kind":"zip","path":"p"})", std::nullopt},
      {R"({"kind":"pdf","path":"p"})", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":-1})", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":1.5})", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":1e1})", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":"10"})", std::nullopt},
      {R"({"kind":"pdf","path":"p","expected_bytes":18446744073709551616})", std::nullopt},
      {R"({"kind":"track","path":"p","media_kind":"image"})", std::nullopt},
      {R"({"kind":"audio","path":"p","path":"q"})", std::nullopt},
      {R"({"kind":"audio","kind":"audio","path":"p"})", std::nullopt},
      {R"({"kind":"audio","path":7})", std::nullopt},
      {R"({"Kind":"audio","path":"p"})", std::nullopt},
      {R"(["audio","p"])", std::nullopt},
      {R"("audio")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_request(c.text);
    if (c.expected) {
      // The message calls error(), which is valid only on a refused request; the streamed text is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

TEST(EncodeRequest, WritesTheExactCompactForm) {
  struct Case {
    Request request;
    std::string expected;
  };
  const Case cases[] = {
      {Request{Request::Pdf{"C:\\Users\\\"q\"\\a.pdf", 8388608}},
       R"({"kind":"pdf","path":"C:\\Users\\\"q\"\\a.pdf","expected_bytes":8388608})"},
      {Request{Request::Audio{"C:\\tab\there\x01\x7F\xC3\xA9"}},
       "{\"kind\":\"audio\",\"path\":\"C:\\\\tab\\there\\u0001\x7F\xC3\xA9\"}"},
      // A lone surrogate, as a host name that is not UTF-8 maps to, arrives as U+FFFD.
      {Request{Request::Track{"C:\\\xED\xB2\x80.mkv", MediaKind::Video}},
       "{\"kind\":\"track\",\"path\":\"C:\\\\\xEF\xBF\xBD.mkv\",\"media_kind\":\"video\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_request(c.request), c.expected);
}

TEST(EncodeResponse, WritesEveryEntryInOrder) {
  // Absent properties are written as null rather than left out, so an empty Audio still shows its
  // full set of keys.
  EXPECT_EQ(encode_response({Failed{}}), R"({"kind":"failed"})");
  EXPECT_EQ(encode_response({MediaMetadata{MediaMetadata::Audio{}}}),
            R"({"kind":"media","value":{"kind":"audio","durationMillis":null,)"
            R"("overallBitrateKbps":null,"sampleRateHz":null,"bitDepth":null,"channels":null,)"
            R"("title":null,"artist":null,"album":null}})");
  EXPECT_EQ(encode_response({ItemPreview{ItemPreview::Unavailable{
                PreviewUnavailableReason::Changed, 8388608}}}),
            R"({"kind":"preview","value":{"kind":"unavailable","reason":"changed",)"
            R"("maxBytes":8388608}})");
}

// Inputs of one, two and three bytes cover two, one and no padding characters. The bytes FB FF
// give the six-bit values 62, 63 and 60, so "+/8=" proves the standard alphabet and not the URL
// variant.
TEST(DataUrl, IsStandardPaddedBase64) {
  // RFC 4648's test vectors.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [bytes, base64] : cases) {
    EXPECT_EQ(data_url("image/png", bytes), "data:image/png;base64," + base64);
  }
}

}  // namespace
}  // namespace tallowbee::inspection_worker
