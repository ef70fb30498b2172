/*
 * Drives the update check, download and install functions against a test server, with the real
 * updater from build_updater behind them. UpdateFlow owns one UpdateState whose subscriber, sink_,
 * records each published status as JSON, so a test can compare three things: the returned result,
 * the statuses heard and the lines kept by SpyUpdateTelemetry. A test that needs a pending release
 * calls find_release first, then points /installer.exe at a reply and downloads it. InstallRace
 * needs no server: it fills the state by hand and holds one install open in HeldInstaller while a
 * second is tried.
 */
#include "tallowbee/update/checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tallowbee/update/downloads.h"
#include "tallowbee/update/spy_update_telemetry.h"
#include "update_fixture.h"

namespace tallowbee::update {
namespace {

using namespace std::chrono_literals;
using commands::RecordingChannelSink;
using commands::UpdateFailureReason;
using commands::UpdateStage;
using commands::UpdateStatus;
using commands::UpdateTrigger;
using testing::http_reply;
using testing::Reply;

// Dereferences the encoding result without a test, so it is only for statuses that are known to
// encode.
std::string json(const UpdateStatus& status) { return *commands::encode(status); }

UpdateStatus failed(UpdateStage stage, UpdateFailureReason reason, std::string message) {
  return UpdateStatus{UpdateStatus::Failed{stage, reason, std::move(message)}};
}

class UpdateFlow : public testing::UpdateServerTest {
 protected:
  // The real facility, its request bound cut to `bound`: short for a case that waits for a
  // time-out, generous otherwise, as a handshake on a busy machine may take seconds.
  UpdaterFactory factory(UpdaterConfig config, std::chrono::milliseconds bound = 20'000ms) {
    return [this, config = std::move(config), bound](UpdaterOptions options) {
      // Noted before the cap below and before build_updater can fail, so a test sees the time-out
      // that was asked for: the slow case asks for 15s but runs with 1500ms.
      requested_timeout_ = options.timeout;
      options.timeout = std::min(options.timeout, bound);
      return build_updater(config, std::move(options));
    };
  }

  std::expected<UpdateStatus, commands::CommandError> check(UpdaterConfig config) {
    return run_update_check(UpdateTrigger::Manual, false, state_, telemetry_,
                            factory(std::move(config)));
  }

  // A check that leaves 1.2.0 pending, its installer signed over `installer`.
  void find_release(const std::string& installer,
                    std::uint64_t max_installer_bytes = kMaxInstallerBytes) {
    server_.route("/updates/stable.json", http_reply(200, catalogue("1.2.0", installer)));
    auto bounded = config();
    // The size limit has to be set before the check, because the Release found keeps the services
    // built from this configuration and its later download obeys their limit.
    bounded.max_installer_bytes = max_installer_bytes;
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(check(bounded));
  }

  std::vector<std::string> heard_from(std::size_t first) const {
    auto all = sink_->messages();
    // first is capped at the number of messages, so a position past the end gives an empty list
    // instead of an invalid range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  UpdateState state_;
  SpyUpdateTelemetry telemetry_;
  // Subscribes while the fixture is being built, so state_ must stay declared above it.
  // Subscribing sends the current status at once, which makes message 0 the subscription's own and
  // the first one a test causes message 1.
  std::shared_ptr<RecordingChannelSink> sink_ = [this] {
    auto sink = std::make_shared<RecordingChannelSink>(7);
    commands::update::subscribe_update_progress(commands::ChannelSender<UpdateStatus>(sink),
                                                state_);
    return sink;
  }();
  std::chrono::milliseconds requested_timeout_{};
};

TEST_F(UpdateFlow, CheckOutcomes) {
  // The installer bytes "x" are only there to be signed; this test never downloads them.
  server_.route("/current.json", http_reply(200, catalogue("1.0.0", "x")));
  server_.route("/newer.json", http_reply(200, catalogue("1.2.0", "x")));
  server_.route("/busy.json", http_reply(503, "busy"));
  // The first byte is held back for 30s, far beyond the 1500ms bound of the case that uses it, so
  // the request ends by time-out and not by an answer.
  server_.route("/slow.json", Reply{{{30'000ms, "HTTP/1.1 200 OK\r\n\r\n{}"}}});
  server_.route("/mac.json", http_reply(200, catalogue("1.2.0", "x", "darwin-aarch64")));
  server_.route("/html.json", http_reply(200, "<html>"));
  // One byte more than the 1048576 allowed, the smallest body that must be refused.
  server_.route("/huge.json", http_reply(200, std::string(1'048'577, ' ')));
  auto unconfigured = config();
  unconfigured.endpoints.clear();

  struct Case {
    const char* name;
    UpdaterConfig config;
    UpdateStatus outcome;  // the result, or the failed status whose message is the error
    std::vector<std::string> telemetry;
    std::chrono::milliseconds bound = 20'000ms;  // short only where a time-out is the point
  };
  const std::string slow_prefix = "The update server did not answer in time";
  // In failed cases the message is only a prefix, since the text after it may come from libcurl
  // and vary. All cases share state_, and an offered version is reported once per state, so a
  // second case offering 1.2.0 would have to leave out "update_offered manual".
  const Case cases[] = {
      {"up to date", config("/current.json"), UpdateStatus{UpdateStatus::UpToDate{}},
       {"update.check"}},
      {"available", config("/newer.json"), UpdateStatus{UpdateStatus::Available{"1.2.0"}},
       {"update.check", "update_offered manual"}},
      {"server error", config("/busy.json"),
       failed(UpdateStage::Check, UpdateFailureReason::EndpointUnreachable,
              "No update endpoint gave a valid release catalogue (status: 503 Service "
              "Unavailable)"),
       {"update.check", "dependency_failure update_check update_server provider_non_2xx"}},
      {"time-out", config("/slow.json"),
       failed(UpdateStage::Check, UpdateFailureReason::EndpointUnreachable, slow_prefix),
       {"update.check", "dependency_failure update_check update_server provider_timeout"}, 1500ms},
      {"no entry for this platform", config("/mac.json"),
       failed(UpdateStage::Check, UpdateFailureReason::PlatformMissing,
              "The release catalogue has no installer for windows-x86_64-nsis or windows-x86_64"),
       {"update.check", "command_failure update_check check_for_update platform_missing"}},
      {"not a catalogue", config("/html.json"),
       failed(UpdateStage::Check, UpdateFailureReason::ManifestInvalid,
              "The release catalogue is not valid"),
       {"update.check", "command_failure update_check check_for_update manifest_invalid"}},
      {"catalogue over a megabyte", config("/huge.json"),
       failed(UpdateStage::Check, UpdateFailureReason::ManifestInvalid,
              "The release catalogue is larger than the 1048576 bytes allowed"),
       {"update.check", "command_failure update_check check_for_update manifest_invalid"}},
      {"no endpoint configured", unconfigured,
       failed(UpdateStage::Check, UpdateFailureReason::Other, "No update endpoint is configured"),
       {"update.check", "dependency_failure update_check update_server updater_unclassified"}},
  };
  for (const auto& c : cases) {
    // A fresh spy for each case, so its calls need no clearing and the lists compare whole.
    SpyUpdateTelemetry telemetry;
    const std::size_t before = sink_->messages().size();
    const auto result = run_update_check(UpdateTrigger::Manual, false, state_, telemetry,
                                         factory(c.config, c.bound));
    EXPECT_EQ(requested_timeout_, 15s) << c.name;
    EXPECT_EQ(telemetry.calls(), c.telemetry) << c.name;

    const auto heard = heard_from(before);
    // Every check publishes exactly two statuses, "checking" and its outcome. ASSERT is needed
    // here because the lines below index both.
    ASSERT_EQ(heard.size(), 2u) << c.name;
    EXPECT_EQ(heard[0], R"({"status":"checking"})") << c.name;
    if (const auto* expected = std::get_if<UpdateStatus::Failed>(&c.outcome.value)) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().message.starts_with(expected->message))
          << c.name << ": " << result.error().message;
      // The prefix is swapped for the full message that was returned, so the published status can
      // be compared exactly and must carry the same text as the error.
      auto published = c.outcome;
      std::get<UpdateStatus::Failed>(published.value).message = result.error().message;
      EXPECT_EQ(heard[1], json(published)) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(*result, c.outcome) << c.name;
      EXPECT_EQ(heard[1], json(c.outcome)) << c.name;
    }
  }
}

TEST_F(UpdateFlow, DemoModeAndReadyAnswerWithoutAsking) {
  server_.route("/updates/stable.json", http_reply(200, catalogue("1.2.0", "x")));
  const auto demo =
      run_update_check(UpdateTrigger::Launch, true, state_, telemetry_, factory(config()));
  // Comparing the result with a plain status holds only if the call succeeded, so this also rules
  // out an error.
  EXPECT_EQ(demo, UpdateStatus{});

  const UpdateStatus ready{UpdateStatus::Ready{"1.1.0", commands::UpdateInstaller::Nsis}};
  // Written straight into the state, without publishing, so the sink hears nothing of it. The lock
  // ends with this statement, before the check below needs it.
  state_.lock()->status = ready;
  EXPECT_EQ(check(config()), ready);
  EXPECT_EQ(download_pending_update(state_, telemetry_), ready);

  // The route above would offer 1.2.0, so an empty request list shows that neither demo mode nor a
  // ready update asked the server.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(telemetry_.calls().empty());
  EXPECT_EQ(sink_->messages().size(), 1u);  // only the subscription's own status
}

TEST_F(UpdateFlow, AVersionIsOfferedToAnalyticsOnce) {
  server_.route("/updates/stable.json", http_reply(200, catalogue("1.2.0", "x")));
  ASSERT_TRUE(check(config()));
  ASSERT_TRUE(check(config()));
  // Both checks are timed, but the second finds 1.2.0 already among the offered versions and adds
  // no offer line.
  EXPECT_EQ(telemetry_.calls(), (std::vector<std::string>{"update.check", "update_offered manual",
                                                          "update.check"}));
  EXPECT_EQ(heard_from(1).size(), 4u);  // checking, available, checking, available
}

TEST_F(UpdateFlow, FailedCheckKeepsTheReleaseAndNothingFoundDropsIt) {
  const std::string installer = "installer bytes";
  find_release(installer);
  // Replaces the catalogue route, so the next check fails after the first one has already stored a
  // release.
  server_.route("/updates/stable.json", http_reply(503, ""));
  ASSERT_FALSE(check(config()));
  // A server that is down for a moment must not cost the user an update that was already found.
  ASSERT_TRUE(state_.lock()->pending_update.has_value());

  server_.route("/installer.exe", http_reply(200, installer));
  ASSERT_TRUE(download_pending_update(state_, telemetry_));  // from failed, as from available
  ASSERT_FALSE(install_ready_update(state_, telemetry_));   // failed, bytes still stored
  // The bytes are needed here so that the last check has both a release and a download to drop.
  ASSERT_NE(state_.lock()->downloaded_bytes, nullptr);

  // 1.0.0 counts as up to date, as in CheckOutcomes: the server did answer and has nothing to
  // offer, unlike the 503 above.
  server_.route("/updates/stable.json", http_reply(200, catalogue("1.0.0", "x")));
  ASSERT_TRUE(check(config()));
  auto fields = state_.lock();
  EXPECT_FALSE(fields->pending_update.has_value());
  EXPECT_EQ(fields->downloaded_bytes, nullptr);
}

TEST_F(UpdateFlow, DownloadPublishesEveryChunkAndKeepsVerifiedBytes) {
  const std::string installer(30000, 'I');
  find_release(installer, installer.size());  // exactly at the size bound is still taken
  server_.route("/installer.exe", http_reply(200, installer, "auto", 3, 50ms));
  const std::size_t before = sink_->messages().size();
  // Removes the lines left by find_release, so the list compared below holds the download's alone.
  telemetry_.clear();

  const UpdateStatus ready{UpdateStatus::Ready{"1.2.0", commands::UpdateInstaller::Nsis}};
  EXPECT_EQ(download_pending_update(state_, telemetry_), ready);

  const auto heard = heard_from(before);
  // Four messages are the opening one, at least two progress reports and the final status. The
  // exact number is left open because libcurl decides how the body is split into pieces.
  ASSERT_GE(heard.size(), 4u);
  // Published before any header has arrived, so the total is still unknown; the later reports take
  // it from the announced size.
  EXPECT_EQ(heard.front(), R"({"status":"downloading","received":0,"total":null})");
  // The last progress report has to account for all 30000 bytes before the ready status follows.
  EXPECT_EQ(heard[heard.size() - 2], R"({"status":"downloading","received":30000,"total":30000})");
  EXPECT_EQ(heard.back(), json(ready));
  EXPECT_EQ(telemetry_.calls(),
            (std::vector<std::string>{"update.download", "update_download_finished completed"}));
  EXPECT_EQ(server_.requests().back().accept, "application/octet-stream");
  auto fields = state_.lock();
  ASSERT_NE(fields->downloaded_bytes, nullptr);
  EXPECT_EQ(std::string(fields->downloaded_bytes->begin(), fields->downloaded_bytes->end()),
            installer);
  // The stored release allows 120s for a download, although the check that found it asked for only
  // 15s.
  EXPECT_EQ(fields->pending_update->timeout(), 120s);
}

TEST_F(UpdateFlow, WithoutAPlainSizeTheTotalStaysUnknown) {
  const std::string installer(5000, 'I');
  find_release(installer);
  server_.route("/installer.exe", http_reply(200, installer, "", 2, 30ms));
  const std::size_t before = sink_->messages().size();
  ASSERT_TRUE(download_pending_update(state_, telemetry_));
  const auto heard = heard_from(before);
  // The last message is the ready status, which has no total, so the loop stops one short. Writing
  // i + 1 < size() also avoids the wrap that size() - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
    EXPECT_TRUE(heard[i].ends_with(R"("total":null})")) << heard[i];
  }
}

TEST_F(UpdateFlow, DownloadFailures) {
  const std::string installer = "installer bytes";
  // Small enough that 4097 bytes already go over it; the default limit would need a far bigger
  // reply.
  constexpr std::uint64_t kBound = 4096;
  const std::string too_large = "The update installer is larger than the 4096 bytes allowed";
  const std::string too_large_report =
      "dependency_failure update_download update_server updater_unclassified";
  struct Case {
    const char* name;
    Reply reply;
    UpdateFailureReason reason;
    std::string message;  // a prefix of it
    std::string report;
    // Only the slow case has a short bound: a handshake on a busy machine may take longer.
    std::chrono::milliseconds timeout = 20'000ms;
  };
  // "short body" announces 1000 bytes but carries 15, so it counts as a broken transfer and not as
  // a bad signature. "other bytes" is 15 bytes long, just like the signed installer, so only the
  // signature can tell them apart. The last two cases pass the limit by one byte, one stopped by
  // on_header and the other by on_write.
  const Case cases[] = {
      {"not found", http_reply(404, "gone"), UpdateFailureReason::EndpointUnreachable,
       "Download request failed with status: 404 Not Found",
       "dependency_failure update_download update_server provider_non_2xx"},
      {"short body", http_reply(200, installer, "1000"), UpdateFailureReason::EndpointUnreachable,
       "Could not reach the update server",
       "dependency_failure update_download update_server provider_unreachable"},
      {"other bytes", http_reply(200, "tampered bytes!"), UpdateFailureReason::SignatureInvalid,
       "The installer's signature does not verify",
       "command_failure update_download download_update signature_invalid"},
      {"too slow", http_reply(200, installer, "auto", 3, 400ms),
       UpdateFailureReason::EndpointUnreachable, "The update server did not answer in time",
       "dependency_failure update_download update_server provider_timeout", 600ms},
      // Refused at the headers: the body, sent only after the request's bound, is never awaited.
      {"announced over the bound", http_reply(200, "x", std::to_string(kBound + 1), 1, 30'000ms),
       UpdateFailureReason::Other, too_large, too_large_report},
      {"grows past the bound unannounced",
       http_reply(200, std::string(kBound + 1, 'I'), "", 4, 20ms), UpdateFailureReason::Other,
       too_large, too_large_report},
  };
  // Called once for all cases: a failed download leaves the release pending, so the next case can
  // use it again.
  find_release(installer, kBound);
  // Kept for the end of each round, to show that the time-out passed in applies to that download
  // only and is not written into the stored release.
  const auto checked_timeout = state_.lock()->pending_update->timeout();
  for (const auto& c : cases) {
    server_.route("/installer.exe", c.reply);
    SpyUpdateTelemetry telemetry;
    const auto result = download_pending_update(state_, telemetry, c.timeout);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.message))
        << c.name << ": " << result.error().message;
    EXPECT_EQ(sink_->messages().back(),
              json(failed(UpdateStage::Download, c.reason, result.error().message)))
        << c.name;
    // The order counts: the duration comes first, then the failed outcome, then the one report
    // that says whose failure it was.
    EXPECT_EQ(telemetry.calls(), (std::vector<std::string>{"update.download",
                                                           "update_download_finished failed",
                                                           c.report}))
        << c.name;
    // The lock ends with the loop body, so it is free again before the next case starts a
    // download.
    auto fields = state_.lock();
    EXPECT_EQ(fields->downloaded_bytes, nullptr) << c.name;
    ASSERT_TRUE(fields->pending_update) << c.name;
    EXPECT_EQ(fields->pending_update->timeout(), checked_timeout) << c.name;  // untouched
  }
}

TEST_F(UpdateFlow, NothingToDownloadBeforeAnyRelease) {
  const auto result = download_pending_update(state_, telemetry_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No update is available");
  // Asking too early is answered with an error but is not a failed update: the status stays at its
  // default, and nothing is published or reported.
  EXPECT_EQ(snapshot_update_status(state_), UpdateStatus{});
  EXPECT_TRUE(telemetry_.calls().empty());
  EXPECT_EQ(sink_->messages().size(), 1u);
}

TEST_F(UpdateFlow, InstallFailsHonestlyAndOnlyOnce) {
  const std::string installer = "installer bytes";
  find_release(installer);
  server_.route("/installer.exe", http_reply(200, installer));
  ASSERT_TRUE(download_pending_update(state_, telemetry_));
  // Messages up to here come from the subscription, the check and the download; the expectations
  // below cover only what the install adds.
  const std::size_t before = sink_->messages().size();
  telemetry_.clear();

  const auto result = install_ready_update(state_, telemetry_);
  ASSERT_FALSE(result);
  const std::string message = "Installing an update package is not supported on this system";
  EXPECT_EQ(result.error().message, message);
  // The attempt is announced before the installer is called, so subscribers hear "installing" even
  // though it then fails.
  EXPECT_EQ(heard_from(before),
            (std::vector<std::string>{
                R"({"status":"installing"})",
                json(failed(UpdateStage::Install, UpdateFailureReason::InstallerLaunchFailed,
                            message))}));
  EXPECT_EQ(telemetry_.calls(),
            (std::vector<std::string>{
                "update_install_started nsis",
                "command_failure update_install install_update installer_launch_failed"}));

  const auto again = install_ready_update(state_, telemetry_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "The update is not ready to install");
  // Still the two messages of the first attempt: the failure left the status no longer ready, and
  // the second call is turned away without publishing.
  EXPECT_EQ(heard_from(before).size(), 2u);
}

// Installs that wait until the test lets them go, and count how many started.
class HeldInstaller final : public ReleaseServices {
 public:
  std::expected<std::vector<std::uint8_t>, UpdaterError> download(
      const Release&, const ChunkCallback&) const override {
    // Only there to satisfy the interface; the race test puts its bytes into the state itself.
    return std::vector<std::uint8_t>{};
  }
  std::expected<void, UpdaterError> install(const Release&,
                                            std::span<const std::uint8_t>) const override {
    // Counted before the wait, so a nonzero value tells the test that an install is inside and
    // held there.
    ++started;
    release.wait();
    return {};
  }
  // mutable because install is const, and atomic because the test thread reads it while an install
  // thread counts.
  mutable std::atomic<int> started{0};
  // Shared so that, if a second install did get through, both could wait on it and both would be
  // let go.
  std::shared_future<void> release;
};

TEST(InstallRace, OnlyOneOfTwoInstallsStartsTheInstaller) {
  UpdateState state;
  SpyUpdateTelemetry telemetry;
  std::promise<void> go;
  auto services = std::make_shared<HeldInstaller>();
  services->release = go.get_future().share();
  {
    auto fields = state.lock();
    // Built by hand, with HeldInstaller as its services; the address is never fetched because the
    // download is skipped.
    fields->pending_update.emplace("1.2.0", "https://127.0.0.1/i.exe", "", services,
                                   UpdaterOptions{});
    fields->downloaded_bytes = std::make_shared<const std::vector<std::uint8_t>>(4, 1);
    // All three fields are set under one lock that ends with this block, before the first install
    // needs the state.
    fields->status = UpdateStatus{UpdateStatus::Ready{"1.2.0", commands::UpdateInstaller::Msi}};
  }
  // launch::async forces a separate thread. A deferred call would not start until get(), and the
  // loop below would wait for it forever.
  auto first = std::async(std::launch::async, [&] { return install_ready_update(state, telemetry); });
  while (services->started == 0) std::this_thread::sleep_for(1ms);

  // Runs while the first install is still held, so it has to be refused by the state alone. If it
  // waited for the first, the test would hang, as go is set only afterwards.
  const auto second = install_ready_update(state, telemetry);
  // Comes before the assertions because a failing ASSERT returns at once, and the destructor of
  // first waits for its thread, which would still be held in install.
  go.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "The update is not ready to install");
  EXPECT_TRUE(first.get());
  EXPECT_EQ(services->started, 1);
  // One line shows that the refused call reported neither a start nor a failure.
  EXPECT_EQ(telemetry.calls(), std::vector<std::string>{"update_install_started msi"});
}

}  // namespace
}  // namespace tallowbee::update
