/*
 * Checks which asset answers a request path, how the script hash enters the document policy, which
 * version texts parse, and when the live verification script joins the initialisation script. The
 * asset and context tests start from the table of fixture_assets, and build_app_context turns it
 * into the context whose policy header is examined. Hash length, header text and window values are
 * pinned exactly, so a change to the fixture or the constants shows up here.
 */
#include "tallowbee/shell/assets.h"

#include <gtest/gtest.h>

#include "tallowbee/shell/app_context.h"
#include "tallowbee/shell/page_script.h"

namespace tallowbee::shell {
namespace {

TEST(Assets, PathsThatAreNoAssetAreAnsweredWithTheDocument) {
  const AssetTable& table = fixture_assets();
  struct Case {
    std::string_view path, key;
  };
  // Matching is exact: a trailing slash or different letter case misses the script and yields the
  // document, just as a page route such as /scan/x does.
  constexpr Case kCases[] = {
      {"/index.html", "/index.html"},
      {"/assets/fixture.js", "/assets/fixture.js"},
      {"/", "/index.html"},
      {"/scan/x", "/index.html"},
      {"/assets/nope", "/index.html"},
      {"/assets/fixture.js/", "/index.html"},
      {"/ASSETS/fixture.js", "/index.html"},
  };
  for (const Case& c : kCases) {
    const ServedAsset served = serve_asset(table, c.path);
    EXPECT_EQ(served.key, c.key) << c.path;
    EXPECT_FALSE(served.body.empty()) << c.path;
  }
  const ServedAsset document = serve_asset(table, "/scan/x");
  EXPECT_TRUE(document.html);
  EXPECT_NE(document.body.find("<div id=\"root\"></div>"), std::string::npos);
  const ServedAsset script = serve_asset(table, "/assets/fixture.js");
  EXPECT_EQ(script.mime, "text/javascript");
  EXPECT_FALSE(script.html);
  // Both the query and the fragment are cut off, leaving only the path.
  EXPECT_EQ(request_path("/scan/x?node=3#top"), "/scan/x");
}

TEST(Assets, ScriptHashesGoIntoTheDocumentPolicy) {
  const AssetTable& table = fixture_assets();
  ASSERT_EQ(table.script_hashes.size(), 1u);
  // The opening quote and sha256- take 8 characters, the base64 form of a 32-byte digest takes 44,
  // and the closing quote makes 53.
  EXPECT_EQ(table.script_hashes[0].size(), 53u);
  EXPECT_TRUE(table.script_hashes[0].starts_with("'sha256-"));
  const auto context = build_app_context(table);
  ASSERT_TRUE(context);
  const std::string header = document_policy_header(*context);
  // The semicolon in the searched text requires the hash to be the last source of its directive.
  EXPECT_NE(header.find("script-src 'self' " + std::string(table.script_hashes[0]) + ";"),
            std::string::npos)
      << header;
  EXPECT_TRUE(header.starts_with("base-uri 'none'; connect-src ipc: http://ipc.localhost"));
  EXPECT_NE(header.find("; frame-ancestors 'none'; "), std::string::npos);
  EXPECT_TRUE(header.ends_with("; worker-src 'self' blob:"));
}

TEST(Assets, DamagedStreamsAreRefused) {
  std::string out;
  EXPECT_FALSE(brotli_decompress("not brotli at all", out));
  // Empty input must count as damaged, not as a stream with empty output.
  EXPECT_FALSE(brotli_decompress("", out));
}

TEST(AppContext, ConstantsParse) {
  const auto context = build_app_context(fixture_assets());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->version, (SemanticVersion{1, 2, 0}));
  EXPECT_EQ(context->window.width, 720.0);
  EXPECT_FALSE(context->window.decorations);
  EXPECT_EQ(context->development_policy.size(), 10u);
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The refused rows cover a missing part, an extra part, a leading zero, a minus sign and empty
  // text.
  constexpr Case kVersions[] = {{"1.2.0", true}, {"10.0.1", true}, {"1.2", false},
                                {"1.2.0.1", false}, {"01.2.0", false}, {"1.-2.0", false}, {"", false}};
  for (const Case& c : kVersions) EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
}

}  // namespace
}  // namespace tallowbee::shell

namespace tallowbee::shell {
namespace {

TEST(PageScript, OnlyExactlyOneTurnsLiveVerificationOn) {
  EXPECT_EQ(kLiveVerificationScript.size(), 124u);
  struct Case {
    const char* value;
    bool on;
  };
  // The null pointer is the unset case, kept apart from an empty string; both leave verification
  // off.
  const Case cases[] = {{"1", true},    {"true", false}, {"01", false}, {" 1", false},
                        {"1 ", false},  {"", false},     {nullptr, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(live_verification_requested(c.value), c.on) << (c.value ? c.value : "(unset)");
    const std::string script = initialisation_script(Transport::loopback, live_verification_requested(c.value));
    // The script text must be present exactly when the request is on, so both directions are
    // checked.
    EXPECT_EQ(script.find(kLiveVerificationScript) != std::string::npos, c.on);
  }
}

}  // namespace
}  // namespace tallowbee::shell
