// Shared pieces of the telemetry tests: a transport that keeps every envelope, the envelope's
// parts read back, a settable clock and the page's event sink.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/json/reader.h"
#include "tallowbee/json/value.h"
#include "tallowbee/telemetry/crash_report.h"
#include "tallowbee/telemetry/telemetry_state.h"

namespace tallowbee::telemetry::testing {

inline constexpr std::string_view kTestKey = "0123456789abcdef0123456789abcdef";

// Shared by the test and the transport, so the test can read envelopes while the transport's owner
// still sends. The mutex guards the fields beside it.
struct SentEnvelopes {
  std::mutex mutex;
  std::vector<std::string> envelopes;
  bool accept = true;
  // Counts refused envelopes too, so with `accept` false it grows while `envelopes` does not.
  std::size_t offered = 0;

  // Returns a copy, so the caller can go through it without holding the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return envelopes;
  }
};

class RecordingTransport final : public crash::Transport {
 public:
  explicit RecordingTransport(std::shared_ptr<SentEnvelopes> sent) : sent_(std::move(sent)) {}
  bool send(std::string envelope) override {
    std::lock_guard lock(sent_->mutex);
    ++sent_->offered;
    if (!sent_->accept) return false;
    sent_->envelopes.push_back(std::move(envelope));
    return true;
  }
  // `send` stores the envelope before it returns, so flush and close have nothing to wait for.
  bool flush(std::chrono::milliseconds) override { return true; }
  bool close(std::chrono::milliseconds) override { return true; }

 private:
  std::shared_ptr<SentEnvelopes> sent_;
};

// An envelope's item type and its payload.
struct EnvelopeItem {
  std::string type;
  json::Value payload;
};

// Expects an envelope header, one item header and one payload, each ending in a line break. If the
// item header or the payload does not parse, the item comes back with an empty type.
inline EnvelopeItem read_envelope(std::string_view envelope) {
  const auto first = envelope.find('\n');
  const auto second = envelope.find('\n', first + 1);
  const auto item_header = json::parse(envelope.substr(first + 1, second - first - 1));
  // Leaves out the final line break. With the second line break at 19 and a size of 23, the
  // payload is the 2 characters from position 20.
  const auto payload = json::parse(envelope.substr(second + 1, envelope.size() - second - 2));
  EnvelopeItem item;
  if (item_header && payload) {
    item.type = item_header->find_last("type")->as_string();
    item.payload = *payload;
  }
  return item;
}

// The time point is held by shared pointer, so copies of the clock and the readers made from it
// all see each advance.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  void advance(std::chrono::seconds by) const { *now += by; }
  auto reader() const {
    // Captures the pointer and not the clock, so a reader stays valid after the ManualClock is
    // gone.
    return [now = now] { return *now; };
  }
};

// What the page received over the analytics event.
struct EmittedEvents {
  std::mutex mutex;
  std::vector<std::string> payloads;
  bool accept = true;

  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(json::parse(p)->find_last("name")->as_string());
    return out;
  }
};

inline ApplicationHandle recording_handle(const std::shared_ptr<EmittedEvents>& emitted) {
  ApplicationHandle handle;
  // The lambda holds its own reference to `emitted`, which therefore lives as long as the handle.
  // Another event name, or `accept` set to false, answers false and keeps nothing.
  handle.emit = [emitted](std::string_view event, std::string payload) {
    std::lock_guard lock(emitted->mutex);
    if (event != kAnalyticsEventName || !emitted->accept) return false;
    emitted->payloads.push_back(std::move(payload));
    return true;
  };
  return handle;
}

inline persistence::TelemetryConsent consent(bool analytics, bool diagnostics,
                                             std::uint32_t schema_version = 1) {
  using D = persistence::TelemetryConsentDecision;
  return {schema_version, analytics ? D::granted : D::refused, diagnostics ? D::granted : D::refused,
          1'700'000'000};
}

// A telemetry state whose page events are kept.
struct Fixture {
  // Must stay declared before `state`, whose initializer passes it to recording_handle.
  std::shared_ptr<EmittedEvents> emitted = std::make_shared<EmittedEvents>();
  TelemetryState state;

  explicit Fixture(std::optional<persistence::TelemetryConsent> stored, bool demo = false,
                   DiagnosticsSettings settings = {})
      : state(TelemetryState::create(recording_handle(emitted), stored, demo,
                                     std::move(settings))) {}

  // Needs a healthy lock: after a poisoning native_telemetry_state answers an error and there is
  // no snapshot to dereference.
  commands::NativeTelemetrySnapshot snapshot() const { return *state.native_telemetry_state(); }
};

}  // namespace tallowbee::telemetry::testing
