// Drives the shell in-process as a transport would: a page in a virtual window, whose
// answers and channel messages the test reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/json/reader.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/shell/app.h"
#include "tallowbee/shell/dispatcher.h"
#include "tallowbee/shell/page.h"
#include "tallowbee/shell/virtual_window.h"
#include "tallowbee/shell/telemetry_services.h"
#include "tallowbee/update/update_state.h"
#include "tallowbee/shell/window_layout.h"

namespace tallowbee::shell::testing {

// The answers one invocation got, with the thread each came from.
struct Answers {
  // Guards both vectors. They are filled together under one lock, so threads[i] belongs to
  // replies[i].
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<commands::Reply> replies;
  std::vector<std::string> threads;

  // The first answer, waiting for it at most 10 s.
  commands::Reply wait() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !replies.empty(); })) {
      ADD_FAILURE() << "no answer";
      // A failed reply in place of a crash or an endless wait: the test goes on, and its
      // comparison with the expected answer fails too.
      return {false, "<no answer>"};
    }
    return replies.front();
  }
  // Gives the number so far without waiting, so a reply still on its way is not counted.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
};

// The receiving end of one invocation. It shares ownership of the Answers, so a reply that comes
// after the test has stopped waiting still has a place to go.
class RecordingTarget final : public ReplyTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
  void deliver(commands::Reply reply) override {
    {
      std::lock_guard lock(answers_->mutex);
      answers_->replies.push_back(std::move(reply));
      // deliver() runs on the replying thread, so this is the name of the thread that answered.
      answers_->threads.push_back(platform::current_thread_name());
    }
    // Notified after the lock is released, so the woken thread need not wait for it. The shared
    // pointer keeps the condition variable alive meanwhile.
    answers_->arrived.notify_all();
  }

 private:
  std::shared_ptr<Answers> answers_;
};

struct Message {
  std::uint32_t channel;
  std::uint64_t index;
  std::string text;
};

// A page that keeps what is transmitted to it, in the order of the transmit() calls, instead of
// passing it on.
class TestPage final : public PageLink {
 public:
  using PageLink::PageLink;
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // transmitting.
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 protected:
  void transmit(std::uint32_t channel, std::uint64_t index, std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({channel, index, std::move(message)});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// The true marks the origin as local. The permission check refuses app commands from a remote one.
inline const Origin kAppOrigin{true, "tallowbee://localhost"};

// Text that does not parse records a test failure and yields a default payload, so the error
// result is never dereferenced.
inline commands::Payload payload_of(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  EXPECT_TRUE(parsed.has_value()) << json_text;
  return parsed ? commands::Payload{std::move(*parsed)} : commands::Payload{};
}

// A body of raw bytes instead of JSON, for trying a command with the other kind of payload.
inline const commands::Payload kBytes = commands::RawBytes{{1, 2, 3}};

// A whole shell in one object. The order of the members matters: the app is built from the
// context, the router from the app, and the page from the window.
struct Harness {
  AppContext context;
  App app;
  CommandRouter router{app};
  std::shared_ptr<VirtualWindow> window = std::make_shared<VirtualWindow>("main");
  std::shared_ptr<TestPage> page = std::make_shared<TestPage>(window, kAppOrigin);

  // The back end of these tests never built: its commands answer kNoBackendText. A test that
  // needs a working one registers its own state first. Telemetry has no consent and no
  // service address, so nothing leaves the machine.
  explicit Harness(const AssetTable& assets, bool with_backend_state = true,
                   std::vector<std::string> arguments = {})
      : context(*build_app_context(assets)), app(context, std::move(arguments)) {
    app.states().manage(std::make_shared<TelemetryServices>(
        telemetry::TelemetryState::create({}, std::nullopt, false, {})));
    app.states().manage(std::make_shared<update::UpdateState>());
    app.states().manage(std::make_shared<WindowLayoutState>());
    // Leaves the back-end state out, so that a test can register its own on the same app, as
    // IntegrationHarness does after this constructor has run.
    if (!with_backend_state) return;
    backend::BackendFactories factories;
    // The factory reports an error instead of building anything, and that text is what the
    // commands answer.
    factories.real = [] {
      return std::expected<std::unique_ptr<backend::StorageBackend>, std::string>(
          std::unexpected(std::string(kNoBackendText)));
    };
    std::shared_ptr<backend::BackendState> state =
        backend::BackendState::create({false, std::nullopt}, std::nullopt,
                                      std::move(factories));
    app.states().manage(std::move(state));
  }
  static constexpr std::string_view kNoBackendText = "No storage back end in this test";

  // Sends a command and returns at once, perhaps before any reply. Without a page in "from", the
  // harness's own page is the sender.
  std::shared_ptr<Answers> send(std::string command, commands::Payload payload,
                                std::shared_ptr<TestPage> from = nullptr) {
    auto answers = std::make_shared<Answers>();
    // The command name is used twice here, for the invocation and for its resolver, so it is
    // copied and not moved.
    router.handle(Invocation{command, std::move(payload), from ? from : page,
                             Resolver(command, std::make_unique<RecordingTarget>(answers))});
    return answers;
  }
  // Sends a command with its arguments as JSON text and blocks for the first reply. Tests that
  // need the thread or the number of replies use send().
  commands::Reply call(std::string command, std::string_view args = "{}",
                       std::shared_ptr<TestPage> from = nullptr) {
    return send(std::move(command), payload_of(args), std::move(from))->wait();
  }
};

}  // namespace tallowbee::shell::testing
