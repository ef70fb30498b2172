/*
 * Checks the updater from its text parsers up to whole update checks against a local server. The
 * first tests feed version and length strings straight to the parsers, and the next builds
 * updaters from configurations that must be refused. The fixture tests put a catalogue or a broken
 * reply on the server, build an updater from the fixture's configuration, run its check and
 * compare the outcome. A check has three outcomes: an error with a kind, success without a
 * release, or success with one.
 */
#include "tallowbee/update/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "update_fixture.h"

namespace tallowbee::update {
namespace {

using namespace std::chrono_literals;
using testing::http_reply;
using testing::UpdateServerTest;

TEST(ReleaseVersion, Precedence) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  // Number parts compare as numbers, so 1.10.0 is above 1.9.9 and alpha.2 below alpha.10. A
  // pre-release ranks below its release, a numeric identifier below a textual one, and a shorter
  // identifier list below a longer one that starts the same. A leading v and build metadata do not
  // count.
  constexpr Case kCases[] = {
      {"1.0.0", "1.0.0", 0},           {"1.0.1", "1.0.0", 1},
      {"1.10.0", "1.9.9", 1},          {"v2.0.0", "1.99.99", 1},
      {"1.0.0-beta", "1.0.0", -1},     {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : kCases) {
    const auto a = parse_release_version(c.a), b = parse_release_version(c.b);
    // Both must have parsed before they are dereferenced below; the failed assertion ends the
    // whole test, not just this row.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_release_versions(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  // Exactly three number parts are required, without leading zeros, and a hyphen must be followed
  // by identifiers that are not empty. The zero rule holds for numeric pre-release identifiers
  // too, hence 1.0.0-01.
  for (std::string_view bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-a..b",
                               "1.0.0-01", "-1.0.0"}) {
    EXPECT_FALSE(parse_release_version(bad)) << bad;
  }
}

TEST(ContentLength, OnlyPlainDecimals) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> total;
  };
  // 18446744073709551615 is the largest 64-bit value, and one more must give no length instead of
  // wrapping to 0. A single plus sign may lead the digits but is not a number by itself.
  const Case cases[] = {
      {"1024", 1024},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.total) << c.value;
}

TEST(BuildUpdater, RefusesWhatItCannotVerify) {
  const auto key = testing::TestSigningKey::make();
  struct Case {
    const char* name;
    UpdaterConfig config;
    std::string message;
  };
  // The first row lacks both endpoint and key and must report the endpoint, which fixes the order
  // of those two checks. The plain http row carries a real key, so the address alone can be the
  // reason for its refusal.
  const Case cases[] = {
      {"empty defaults", {.current_version = "1.0.0"}, "No update endpoint is configured"},
      {"no key",
       {.endpoints = {"https://example.invalid/updates/stable.json"}, .current_version = "1.0.0"},
       "No update signature key is configured"},
      {"plain http",
       {.endpoints = {"http://example.invalid/updates/stable.json"},
        .public_key = key.public_key_line,
        .current_version = "1.0.0"},
       "The update endpoint is not HTTPS: http://example.invalid/updates/stable.json"},
      {"bad key",
       {.endpoints = {"https://example.invalid/updates/stable.json"},
        .public_key = "RWQ",
        .current_version = "1.0.0"},
       "The update signature key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    const auto built = build_updater(c.config, {});
    ASSERT_FALSE(built) << c.name;
    // The kind is the same in all four rows, so the message is what tells one refusal from
    // another.
    EXPECT_EQ(built.error(), (UpdaterError{UpdaterFailure::other, c.message})) << c.name;
  }
}

class UpdaterCheck : public UpdateServerTest {};

TEST_F(UpdaterCheck, Catalogues) {
  struct Case {
    const char* name;
    testing::Reply reply;
    std::optional<UpdaterFailure> failure;  // none: a release or none, as `offered`
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {"same version", http_reply(200, catalogue("1.0.0", "x")), {}, {}},
      {"older version", http_reply(200, catalogue("0.9.0", "x")), {}, {}},
      {"newer version", http_reply(200, catalogue("1.2.0", "x")), {}, "1.2.0"},
      {"fallback platform", http_reply(200, catalogue("1.2.0", "x", "windows-x86_64")), {},
       "1.2.0"},
      {"other platform only", http_reply(200, catalogue("1.2.0", "x", "darwin-aarch64")),
       UpdaterFailure::platform_missing, {}},
      {"invalid version", http_reply(200, catalogue("one", "x")), UpdaterFailure::invalid_version,
       {}},
      {"not JSON", http_reply(200, "<html>"), UpdaterFailure::invalid_catalogue, {}},
      {"no platforms", http_reply(200, R"({"version":"1.2.0"})"),
       UpdaterFailure::invalid_catalogue, {}},
      {"server error", http_reply(503, "busy"), UpdaterFailure::no_valid_catalogue, {}},
  };
  for (const auto& c : cases) {
    // Each row replaces the reply at the same path, so the updater's address stays the same while
    // the catalogue changes.
    server_.route("/updates/stable.json", c.reply);
    const auto found = build_updater(config(), {})->check();
    if (c.failure) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().kind, *c.failure) << c.name << ": " << found.error().message;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().message;
    // The outer result says whether the check worked, the inner optional whether there is a
    // release to offer. An up-to-date program is a success with an empty inner value.
    ASSERT_EQ(found->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*found)->version(), *c.offered) << c.name;
    }
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/updates/stable.json");
  EXPECT_EQ(requests[0].user_agent, "tallowbee-updater/1.0.0");
}

TEST_F(UpdaterCheck, TransportFailures) {
  // The 2000 ms of this reply lie far beyond the 300 ms limit of the time-out row, so that check
  // gives up first.
  server_.route("/slow.json", testing::Reply{{{2000ms, "HTTP/1.1 200 OK\r\n\r\n{}"}}});
  // The catalogue itself arrives over HTTPS and offers a newer version; the installer's http
  // address is what must make the check fail.
  server_.route("/plain-installer.json",
                http_reply(200, R"({"version":"2.0.0","platforms":{"windows-x86_64":)"
                                R"({"url":"http://127.0.0.1/i.exe","signature":"x"}}})"));
  auto untrusted = config();
  // Without the fixture's certificate authority the server's certificate has no trusted issuer, so
  // the connection fails before a catalogue is read.
  untrusted.ca_file.clear();
  auto refused = config();
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  refused.endpoints = {"https://127.0.0.1:1/updates/stable.json"};

  // Only the time-out case has a short limit: a handshake on a busy machine may take longer.
  struct Case {
    const char* name;
    UpdaterConfig config;
    UpdaterFailure failure;
    std::chrono::milliseconds timeout = 20'000ms;
  };
  const Case cases[] = {
      {"time-out", config("/slow.json"), UpdaterFailure::timeout, 300ms},
      {"unknown certificate authority", untrusted, UpdaterFailure::transport},
      {"connection refused", refused, UpdaterFailure::transport},
      {"installer over http", config("/plain-installer.json"), UpdaterFailure::other},
  };
  for (const auto& c : cases) {
    const auto found = build_updater(c.config, {.timeout = c.timeout})->check();
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().kind, c.failure) << c.name << ": " << found.error().message;
  }
}

}  // namespace
}  // namespace tallowbee::update
