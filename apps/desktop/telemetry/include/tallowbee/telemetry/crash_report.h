// Our own client for the crash-report service: events with a message, level, fingerprint,
// tags and extra data, performance transactions, breadcrumbs, a before-send and a
// before-breadcrumb callback, and flushing and closing within a time limit. Envelopes go to
// the service's ingest endpoint over HTTPS (libcurl, certificates verified) from one
// background thread; nothing here blocks a caller on the network except flush and close.
//
//   auto dsn = parse_dsn(text);
//   std::shared_ptr<Client> client = init(ClientOptions{.dsn = *dsn, ...});  // bound to the hub
//   client->capture_event(event, Hub::main().breadcrumbs());
//   client->flush(std::chrono::seconds(1));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallowbee/json/value.h"

namespace tallowbee::telemetry::crash {

// The service address: "https://<public key>@<host>[:port][/<prefix>]/<project id>".
struct Dsn {
  std::string public_key;   // 32 lower-case hexadecimal digits
  std::string host;         // with its port, when one was given
  std::string path_prefix;  // "" or "/a/b"
  std::string project_id;   // decimal digits
  std::string envelope_url() const;
};

// None for anything but an https address of that form.
std::optional<Dsn> parse_dsn(std::string_view text);

enum class Level : std::uint8_t { debug, info, warning, error, fatal };

struct Breadcrumb {
  double timestamp = 0;  // seconds since the Unix epoch
  std::string category;
  std::string message;
  Level level = Level::info;
  json::Value data = json::Value::from_object({});
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits; the client sets it
  double timestamp = 0;  // the client sets it
  std::string message;
  Level level = Level::error;
  std::vector<std::string> fingerprint;
  std::vector<std::pair<std::string, std::string>> tags;
  json::Value extra = json::Value::from_object({});
  // Set by the client from its options, its scope and the stack it was called on.
  std::string release;
  std::string environment;
  std::vector<Breadcrumb> breadcrumbs;
  json::Value threads;     // null, or the current thread with its stack trace
  json::Value debug_meta;  // null, or the code modules the stack trace runs through
};

// An event's JSON, as it is sent, and the way back. The way back refuses a value whose known
// members do not have their types (a redaction may have cut an object to a text).
json::Value to_value(const Event& event);
std::optional<Event> event_from_value(const json::Value& value);
json::Value to_value(const Breadcrumb& breadcrumb);
std::optional<Breadcrumb> breadcrumb_from_value(const json::Value& value);

struct Transaction {
  std::string name;
  std::string op;
  std::string trace_id;  // 32 hex digits
  std::string span_id;   // 16 hex digits
  double start_timestamp = 0;
  bool sampled = false;  // decided when it starts
  std::vector<std::pair<std::string, std::string>> tags;
  json::Value data = json::Value::from_object({});
};

// Carries finished envelopes to the service.
class Transport {
 public:
  virtual ~Transport() = default;
  // Queues one envelope; false when the queue is full or the transport closed.
  virtual bool send(std::string envelope) = 0;
  // Waits until everything queued was sent, at most `timeout`; true when it was.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
  // Sends what it can within `timeout`, then drops the rest and stops; true when nothing was
  // dropped. Later calls do nothing.
  virtual bool close(std::chrono::milliseconds timeout) = 0;
};

struct HttpTransportOptions {
  std::string ca_file;  // empty: the system's certificate store
};

// The HTTPS transport; none when its thread or its HTTP handle cannot be made.
std::unique_ptr<Transport> make_http_transport(const Dsn& dsn, HttpTransportOptions options);

struct ClientOptions {
  Dsn dsn;
  std::string release;
  std::string environment;
  double sample_rate = 1.0;         // share of events sent
  double traces_sample_rate = 0.0;  // share of transactions kept
  bool attach_stacktrace = false;
  std::size_t max_breadcrumbs = 100;
  std::chrono::milliseconds shutdown_timeout{2000};
  std::function<std::optional<Event>(Event)> before_send;
  std::function<std::optional<Breadcrumb>(Breadcrumb)> before_breadcrumb;
  // A uniform number in [0, 1) for the sampling decisions; empty: a seeded generator.
  std::function<double()> random;
  // Empty: the HTTPS transport with these options.
  std::function<std::unique_ptr<Transport>(const Dsn&)> transport;
  HttpTransportOptions http;
};

class Client {
 public:
  // None when the transport cannot be made.
  static std::shared_ptr<Client> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Completes the event (id, time, release, environment, breadcrumbs, stack trace), passes it
  // through before_send and queues it. True when it was queued.
  bool capture_event(Event event, std::span<const Breadcrumb> breadcrumbs);

  Transaction start_transaction(std::string name, std::string op);
  // Queues a sampled transaction; an unsampled one is dropped. True when it was queued.
  bool finish_transaction(Transaction transaction);

  bool flush(std::chrono::milliseconds timeout);
  bool close(std::chrono::milliseconds timeout);
  bool closed() const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options, std::unique_ptr<Transport> transport);
  double random();
  std::string random_hex(std::size_t digits);

  ClientOptions options_;
  std::unique_ptr<Transport> transport_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::mt19937_64 generator_;
};

// The process-wide hub: the client that the rest of the process reports through, and its
// scope, the breadcrumbs that go with every event.
class Hub {
 public:
  static Hub& main();

  void bind_client(std::shared_ptr<Client> client);
  void unbind_client();
  std::shared_ptr<Client> client() const;

  // Passes the breadcrumb through the bound client's before_breadcrumb and keeps at most the
  // client's maximum, newest last. Nothing is kept without a client.
  void add_breadcrumb(Breadcrumb breadcrumb);
  std::vector<Breadcrumb> breadcrumbs() const;
  void reset_scope();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Client> client_;
  std::vector<Breadcrumb> breadcrumbs_;
};

// Creates a client and binds it to the main hub; none when it cannot be created.
std::shared_ptr<Client> init(ClientOptions options);

}  // namespace tallowbee::telemetry::crash
