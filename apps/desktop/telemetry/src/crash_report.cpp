/*
 * Turns events, breadcrumbs and timed transactions into JSON and hands them to a transport as
 * newline-separated envelopes. A parsed Dsn gives the target address; init builds a Client around
 * a transport and binds it to the process-wide Hub, which stores recent breadcrumbs. An event
 * passes through sampling, completion and the before_send hook before it is serialised, and a
 * transaction is sampled when it starts but sent when it finishes. The to_value functions and
 * their readers are counterparts, so an item can go to JSON, be altered there and come back.
 * Client and Hub each guard their own state with a mutex and release it before calling hooks or
 * the transport.
 */
#include "tallowbee/telemetry/crash_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "tallowbee/json/writer.h"
#include "tallowbee/platform/stack_trace.h"

namespace tallowbee::telemetry::crash {
namespace {

// Indexed by the numeric value of Level and searched in the other direction by level_member, so
// the order must follow the enum. A name at index 1, "info", reads back as the Level whose value
// is 1.
constexpr auto kLevelNames =
    std::to_array<std::string_view>({"debug", "info", "warning", "error", "fatal"});
constexpr std::size_t kMaxStackFrames = 64;

// Also true for an empty text, because all_of holds on an empty range. parse_dsn therefore checks
// the length separately.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Unlike is_lower_hex this refuses an empty text, which is what rejects a host ending in a bare
// colon and an address without a project id.
bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_host(std::string_view host) {
  // Without a colon, find gives npos and substr(0, npos) is the whole host. With one, everything
  // after the first colon must be digits, so "a:80" passes while "a:" and "a:1:2" fail.
  const auto colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos && !is_digits(host.substr(colon + 1))) return false;
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-';
  });
}

// An empty prefix is accepted on purpose: it is what parse_dsn produces when the project id
// directly follows the host.
bool is_path_prefix(std::string_view prefix) {
  return std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '-' || c == '_';
  });
}

json::Value text(std::string_view value) { return json::Value::from_string(std::string(value)); }

json::Value string_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Value object = json::Value::from_object({});
  for (const auto& [key, value] : pairs) object.add_member(key, text(value));
  return object;
}

json::Value sdk_value() {
  json::Value sdk = json::Value::from_object({});
  sdk.add_member("name", text("tallowbee.native"));
  sdk.add_member("version", text(TALLOWBEE_VERSION));
  return sdk;
}

// The one lookup the typed readers below share, so a key that occurs twice is resolved by
// find_last in the same way for each of them.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.find_last(key);
}

// A missing member and one of the wrong type both give nullopt; callers treat the two alike and
// reject the whole item.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<double> number_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_double();
}

// Maps the name back to its position in kLevelNames. An unknown name gives nullopt instead of a
// default level, so the enclosing item is refused.
std::optional<Level> level_member(const json::Value& object) {
  const auto name = string_member(object, "level");
  if (!name) return std::nullopt;
  const auto at = std::find(kLevelNames.begin(), kLevelNames.end(), *name);
  if (at == kLevelNames.end()) return std::nullopt;
  return static_cast<Level>(at - kLevelNames.begin());
}

// One value that is not a string rejects the whole list. An empty object is valid and gives an
// empty vector, which callers must tell apart from nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> string_pairs_member(
    const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const json::Member& m : v->members()) {
    if (!m.value.is_string()) return std::nullopt;
    pairs.emplace_back(m.key, m.value.as_string());
  }
  return pairs;
}

// An optional object member: absent and null are none, anything else must be an object.
std::optional<json::Value> object_or_null_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // Two kinds of nothing are kept apart here: an engaged optional around a default Value means the
  // member is legitimately absent, while nullopt means it has the wrong type.
  if (!v || v->is_null()) return json::Value{};
  if (!v->is_object()) return std::nullopt;
  return *v;
}

double seconds_since_epoch(std::chrono::system_clock::time_point at) {
  // Cut to whole milliseconds before dividing, so 1500 ms becomes 1.5 and finer digits are
  // dropped.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return static_cast<double>(millis) / 1000.0;
}

double now_seconds() { return seconds_since_epoch(std::chrono::system_clock::now()); }

std::string rfc3339_now() {
  using namespace std::chrono;
  // Flooring to milliseconds first makes subseconds() count milliseconds, so the three-digit field
  // is right: 5 ms prints as ".005". Subtracting the floored day leaves the time of day, and the
  // system clock counts in UTC, hence the closing Z.
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits per byte, zero included, keep the output at exactly twice the input length;
  // debug_id cuts the text at fixed offsets and depends on that.
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The identifier symbol servers know an ELF file by: the first 16 bytes of its build id, the
// first three fields read as little-endian numbers.
std::string debug_id(std::vector<std::uint8_t> build_id) {
  // Takes the id by value, so the caller's full id stays intact for code_id. The resize cuts a
  // 20-byte id to 16 and pads a short one with zeros, which the reversals and cuts below need.
  // Bytes 01 02 03 … 10 (hex) come out as 04030201-0605-0807-090a-0b0c0d0e0f10.
  build_id.resize(16, 0);
  std::reverse(build_id.begin(), build_id.begin() + 4);
  std::reverse(build_id.begin() + 4, build_id.begin() + 6);
  std::reverse(build_id.begin() + 6, build_id.begin() + 8);
  const std::string hex = hex_bytes(build_id);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// The calling thread's stack, oldest frame first, and the modules its frames lie in.
void attach_stack(Event& event) {
  const auto addresses = platform::current_stack_addresses(2, kMaxStackFrames);
  const auto modules = platform::loaded_modules();
  // Marks modules by index while the frames are walked, so each module is listed once below
  // however many frames lie in it.
  std::vector<bool> used(modules.size(), false);
  json::Value frames = json::Value::from_array({});
  // The addresses arrive newest first, so they are walked backwards to put the oldest frame at the
  // front.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
    json::Value frame = json::Value::from_object({});
    frame.add_member("instruction_addr", text(fmt::format("0x{:x}", *it)));
    frames.push_back(std::move(frame));
    for (std::size_t i = 0; i < modules.size(); ++i) {
      // The base is compared first so that the subtraction cannot go below zero, and comparing the
      // offset avoids computing base + size. With base 0x1000 and size 0x200, address 0x11ff is
      // inside (offset 0x1ff) and 0x1200 is outside.
      if (*it >= modules[i].base && *it - modules[i].base < modules[i].size) used[i] = true;
    }
  }
  json::Value stacktrace = json::Value::from_object({});
  stacktrace.add_member("frames", std::move(frames));
  json::Value thread = json::Value::from_object({});
  thread.add_member("current", json::Value::from_bool(true));
  // The thread is reported as current but not crashed whatever the event's level, since the stack
  // is taken from the running thread that called in.
  thread.add_member("crashed", json::Value::from_bool(false));
  thread.add_member("stacktrace", std::move(stacktrace));
  event.threads = json::Value::from_object({});
  event.threads.add_member("values", json::Value::from_array({std::move(thread)}));

  json::Value images = json::Value::from_array({});
  for (std::size_t i = 0; i < modules.size(); ++i) {
    // Modules without a frame in this stack are left out, which keeps the image list to what the
    // addresses above refer to.
    if (!used[i]) continue;
    const auto& m = modules[i];
    json::Value image = json::Value::from_object({});
    image.add_member("type", text("elf"));
    image.add_member("code_file", text(m.file_name));
    image.add_member("image_addr", text(fmt::format("0x{:x}", m.base)));
    image.add_member("image_size", json::Value::from_u64(m.size));
    // A module without a build id is still listed with its address range; it merely carries
    // neither identifier.
    if (!m.build_id.empty()) {
      image.add_member("code_id", text(hex_bytes(m.build_id)));
      image.add_member("debug_id", text(debug_id(m.build_id)));
    }
    images.push_back(std::move(image));
  }
  event.debug_meta = json::Value::from_object({});
  event.debug_meta.add_member("images", std::move(images));
}

std::string envelope(std::string_view event_id, std::string_view type, const json::Value& payload) {
  // The body is serialised first because the item line states its length in bytes. The closing
  // newline is not counted in that length.
  const std::string body = json::to_json(payload);
  json::Value header = json::Value::from_object({});
  header.add_member("event_id", text(event_id));
  header.add_member("sent_at", text(rfc3339_now()));
  json::Value item = json::Value::from_object({});
  item.add_member("type", text(type));
  item.add_member("length", json::Value::from_u64(body.size()));
  return json::to_json(header) + "\n" + json::to_json(item) + "\n" + body + "\n";
}

}  // namespace

// The prefix sits between host and "/api/": prefix "/sub" and project 42 give the path
// "/sub/api/42/envelope/". The public key is not part of the result.
std::string Dsn::envelope_url() const {
  return "https://" + host + path_prefix + "/api/" + project_id + "/envelope/";
}

std::optional<Dsn> parse_dsn(std::string_view input) {
  constexpr std::string_view kScheme = "https://";
  if (!input.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = input.substr(kScheme.size());
  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  // The first "@" must come before the first "/", so an "@" further along the path cannot be taken
  // for the end of the key.
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) {
    return std::nullopt;
  }
  Dsn dsn;
  dsn.public_key = std::string(rest.substr(0, at));
  dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
  const std::string_view path = rest.substr(slash);
  // The path starts with "/", so rfind always finds one. "/sub/42" splits into prefix "/sub" and
  // id "42"; "/42" gives an empty prefix; a trailing slash leaves an empty id, which is_digits
  // refuses.
  const auto last = path.rfind('/');
  dsn.path_prefix = std::string(path.substr(0, last));
  dsn.project_id = std::string(path.substr(last + 1));
  // The pieces are checked only after splitting, and one failure rejects the whole address.
  // Exactly 32 hex digits also rules out a key followed by a colon and a second part.
  if (dsn.public_key.size() != 32 || !is_lower_hex(dsn.public_key) || !is_host(dsn.host) ||
      !is_path_prefix(dsn.path_prefix) || !is_digits(dsn.project_id)) {
    return std::nullopt;
  }
  return dsn;
}

// Member names and types must stay in step with breadcrumb_from_value, or a breadcrumb that takes
// the round trip through JSON will be dropped.
json::Value to_value(const Breadcrumb& breadcrumb) {
  json::Value v = json::Value::from_object({});
  v.add_member("timestamp", json::Value::from_double(breadcrumb.timestamp));
  v.add_member("category", text(breadcrumb.category));
  v.add_member("message", text(breadcrumb.message));
  v.add_member("level", text(kLevelNames[static_cast<std::size_t>(breadcrumb.level)]));
  v.add_member("data", breadcrumb.data);
  return v;
}

// Strict on purpose: each of the five members must be present with its type, and data must be an
// object. Anything else makes the whole breadcrumb nullopt, with no partly filled result.
std::optional<Breadcrumb> breadcrumb_from_value(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto timestamp = number_member(value, "timestamp");
  auto category = string_member(value, "category");
  auto message = string_member(value, "message");
  const auto level = level_member(value);
  const json::Value* data = member(value, "data");
  if (!timestamp || !category || !message || !level || !data || !data->is_object()) {
    return std::nullopt;
  }
  return Breadcrumb{*timestamp, std::move(*category), std::move(*message), *level, *data};
}

// The counterpart of event_from_value. The platform and sdk members are fixed and written anew
// each time; the reader ignores them, so changes made to them in JSON do not survive a round trip.
json::Value to_value(const Event& event) {
  json::Value v = json::Value::from_object({});
  v.add_member("event_id", text(event.event_id));
  v.add_member("timestamp", json::Value::from_double(event.timestamp));
  v.add_member("platform", text("native"));
  v.add_member("level", text(kLevelNames[static_cast<std::size_t>(event.level)]));
  json::Value message = json::Value::from_object({});
  message.add_member("formatted", text(event.message));
  v.add_member("message", std::move(message));
  json::Value fingerprint = json::Value::from_array({});
  for (const auto& part : event.fingerprint) fingerprint.push_back(text(part));
  v.add_member("fingerprint", std::move(fingerprint));
  v.add_member("tags", string_pairs(event.tags));
  v.add_member("extra", event.extra);
  v.add_member("release", text(event.release));
  v.add_member("environment", text(event.environment));
  v.add_member("sdk", sdk_value());
  json::Value crumbs = json::Value::from_array({});
  for (const auto& b : event.breadcrumbs) crumbs.push_back(to_value(b));
  json::Value breadcrumbs = json::Value::from_object({});
  breadcrumbs.add_member("values", std::move(crumbs));
  v.add_member("breadcrumbs", std::move(breadcrumbs));
  // Null stands for "no stack attached" and is written as an absent member. The reader turns
  // absence back into null, so an event without a stack survives the round trip too.
  if (!event.threads.is_null()) v.add_member("threads", event.threads);
  if (!event.debug_meta.is_null()) v.add_member("debug_meta", event.debug_meta);
  return v;
}

std::optional<Event> event_from_value(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  Event event;
  auto event_id = string_member(value, "event_id");
  const auto timestamp = number_member(value, "timestamp");
  const auto level = level_member(value);
  const json::Value* message = member(value, "message");
  const auto formatted = message && message->is_object()
                             ? string_member(*message, "formatted")
                             : std::optional<std::string>{};
  const json::Value* fingerprint = member(value, "fingerprint");
  auto tags = string_pairs_member(value, "tags");
  const json::Value* extra = member(value, "extra");
  auto release = string_member(value, "release");
  auto environment = string_member(value, "environment");
  const json::Value* breadcrumbs = member(value, "breadcrumbs");
  const json::Value* crumbs = breadcrumbs && breadcrumbs->is_object()
                                  ? member(*breadcrumbs, "values")
                                  : nullptr;
  auto threads = object_or_null_member(value, "threads");
  auto debug_meta = object_or_null_member(value, "debug_meta");
  // Required members are tested together before anything is moved into the event. Each pointer is
  // tested before it is dereferenced, so the order inside this condition matters.
  if (!event_id || !timestamp || !level || !formatted || !fingerprint ||
      !fingerprint->is_array() || !tags || !extra || !extra->is_object() || !release ||
      !environment || !crumbs || !crumbs->is_array() || !threads || !debug_meta) {
    return std::nullopt;
  }
  for (const json::Value& part : fingerprint->elements()) {
    if (!part.is_string()) return std::nullopt;
    event.fingerprint.push_back(part.as_string());
  }
  // A single unreadable breadcrumb rejects the entire event, not only that breadcrumb; the same
  // holds for a fingerprint part that is not a string.
  for (const json::Value& crumb : crumbs->elements()) {
    auto b = breadcrumb_from_value(crumb);
    if (!b) return std::nullopt;
    event.breadcrumbs.push_back(std::move(*b));
  }
  event.event_id = std::move(*event_id);
  event.timestamp = *timestamp;
  event.message = *formatted;
  event.level = *level;
  event.tags = std::move(*tags);
  event.extra = *extra;
  event.release = std::move(*release);
  event.environment = std::move(*environment);
  event.threads = std::move(*threads);
  event.debug_meta = std::move(*debug_meta);
  return event;
}

// --- Client ---

std::shared_ptr<Client> Client::create(ClientOptions options) {
  // The transport is made before options is moved into the client, because both branches read the
  // dsn from it. A transport supplied by the caller takes the place of the HTTP one, and a null
  // transport means no client is created.
  auto transport = options.transport ? options.transport(options.dsn)
                                     : make_http_transport(options.dsn, options.http);
  if (!transport) return nullptr;
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(transport)));
}

Client::Client(ClientOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)),
      generator_(std::random_device{}()) {}

// Closes with no waiting time, so a caller who wants queued items delivered must call flush or
// close with a timeout beforehand.
Client::~Client() { close(std::chrono::milliseconds(0)); }

// Draws the sampling number; callers hold mutex_ because generator_ is shared. A supplied
// options_.random replaces only these draws, while identifiers still come from generator_.
double Client::random() {
  if (options_.random) return options_.random();
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator_);
}

// Callers hold mutex_. Each draw is zero-padded to 16 digits, so 32 digits take two draws and
// leading zeros are never lost; resize trims any excess.
std::string Client::random_hex(std::size_t digits) {
  std::string out;
  while (out.size() < digits) out += fmt::format("{:016x}", generator_());
  out.resize(digits);
  return out;
}

// Returns false when the client is closed, the event is sampled out, the hook drops it or the
// transport does not take it; the caller cannot tell these apart.
bool Client::capture_event(Event event, std::span<const Breadcrumb> breadcrumbs) {
  std::unique_lock lock(mutex_);
  // The built-in draw lies in [0, 1), so a rate of 1.0 keeps everything and 0.0 drops everything.
  if (closed_ || random() >= options_.sample_rate) return false;
  event.event_id = random_hex(32);
  // Only closed_ and the generator need the lock. Releasing it here lets the stack walk, the hook
  // and the send run without blocking other threads.
  lock.unlock();
  event.timestamp = now_seconds();
  event.release = options_.release;
  event.environment = options_.environment;
  const std::size_t keep = std::min(breadcrumbs.size(), options_.max_breadcrumbs);
  // Keeps the newest entries: with 150 breadcrumbs and a limit of 100, copying starts at index 50.
  // The min above keeps the start from falling before the beginning.
  event.breadcrumbs.assign(breadcrumbs.end() - static_cast<std::ptrdiff_t>(keep), breadcrumbs.end());
  // Attached before the hook runs, so before_send sees the stack and module list and can alter or
  // remove them.
  if (options_.attach_stacktrace) attach_stack(event);
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return false;
    event = std::move(*kept);
  }
  // The envelope header uses the id of the event as the hook returned it, so header and body agree
  // even if the hook changed it.
  return transport_->send(envelope(event.event_id, "event", to_value(event)));
}

Transaction Client::start_transaction(std::string name, std::string op) {
  std::lock_guard lock(mutex_);
  Transaction transaction;
  transaction.name = std::move(name);
  transaction.op = std::move(op);
  transaction.trace_id = random_hex(32);
  transaction.span_id = random_hex(16);
  transaction.start_timestamp = now_seconds();
  // Sampling is decided once, here, and carried in the transaction; finish_transaction only reads
  // the flag.
  transaction.sampled = random() < options_.traces_sample_rate;
  return transaction;
}

bool Client::finish_transaction(Transaction transaction) {
  std::unique_lock lock(mutex_);
  if (closed_ || !transaction.sampled) return false;
  const std::string event_id = random_hex(32);
  lock.unlock();
  json::Value trace = json::Value::from_object({});
  trace.add_member("trace_id", text(transaction.trace_id));
  trace.add_member("span_id", text(transaction.span_id));
  trace.add_member("op", text(transaction.op));
  trace.add_member("status", text("ok"));
  trace.add_member("data", transaction.data);
  json::Value contexts = json::Value::from_object({});
  contexts.add_member("trace", std::move(trace));
  json::Value v = json::Value::from_object({});
  v.add_member("type", text("transaction"));
  v.add_member("event_id", text(event_id));
  v.add_member("transaction", text(transaction.name));
  v.add_member("start_timestamp", json::Value::from_double(transaction.start_timestamp));
  // The end time is taken at this point, so the recorded span runs from start_transaction to this
  // line.
  v.add_member("timestamp", json::Value::from_double(now_seconds()));
  v.add_member("platform", text("native"));
  v.add_member("release", text(options_.release));
  v.add_member("environment", text(options_.environment));
  v.add_member("tags", string_pairs(transaction.tags));
  v.add_member("contexts", std::move(contexts));
  v.add_member("spans", json::Value::from_array({}));
  v.add_member("sdk", sdk_value());
  return transport_->send(envelope(event_id, "transaction", v));
}

bool Client::flush(std::chrono::milliseconds timeout) { return transport_->flush(timeout); }

bool Client::close(std::chrono::milliseconds timeout) {
  {
    // closed_ is set before the transport closes, so new captures are refused from here on. The
    // inner block drops the lock first, so closed() does not wait out the timeout.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  return transport_->close(timeout);
}

bool Client::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// --- Hub ---

Hub& Hub::main() {
  // A function-local static is built on first use, and the language guarantees that this happens
  // once even with several threads.
  static Hub hub;
  return hub;
}

void Hub::bind_client(std::shared_ptr<Client> client) {
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

// Drops only the hub's share of the client: it does not close it, and stored breadcrumbs stay
// until reset_scope.
void Hub::unbind_client() {
  std::lock_guard lock(mutex_);
  client_.reset();
}

// Returns a shared copy, so the client stays alive for the caller even if another thread unbinds
// it meanwhile.
std::shared_ptr<Client> Hub::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

void Hub::add_breadcrumb(Breadcrumb breadcrumb) {
  // Holding this copy keeps the options reference below valid for the whole call. Without an open
  // client the breadcrumb is discarded, not stored for later.
  const std::shared_ptr<Client> bound = client();
  if (!bound || bound->closed()) return;
  const auto& options = bound->options();
  if (options.before_breadcrumb) {
    // The hook runs before the hub's lock is taken, and whatever it returns is what gets stored;
    // nullopt drops the breadcrumb.
    auto kept = options.before_breadcrumb(std::move(breadcrumb));
    if (!kept) return;
    breadcrumb = std::move(*kept);
  }
  std::lock_guard lock(mutex_);
  breadcrumbs_.push_back(std::move(breadcrumb));
  // Usually one old entry goes, but if a client with a smaller limit was bound in between, all the
  // surplus goes at once. A limit of 0 empties the list.
  if (breadcrumbs_.size() > options.max_breadcrumbs) {
    breadcrumbs_.erase(breadcrumbs_.begin(),
                       breadcrumbs_.end() - static_cast<std::ptrdiff_t>(options.max_breadcrumbs));
  }
}

std::vector<Breadcrumb> Hub::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return breadcrumbs_;
}

void Hub::reset_scope() {
  std::lock_guard lock(mutex_);
  breadcrumbs_.clear();
}

std::shared_ptr<Client> init(ClientOptions options) {
  auto client = Client::create(std::move(options));
  // The hub and the caller share the client. On failure the earlier binding is left as it was and
  // null is returned.
  if (client) Hub::main().bind_client(client);
  return client;
}

}  // namespace tallowbee::telemetry::crash
