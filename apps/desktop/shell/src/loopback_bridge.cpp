/*
 * Serves the page and its command channel over HTTP and one WebSocket on 127.0.0.1. start returns
 * a URL whose key can be used once; that request sets the session cookie, which later requests
 * must carry. serve checks Host, Origin and cookie, then leads to handle, drive_icon or
 * serve_socket. Socket messages go to the router as invocations, and replies and channel messages
 * return through the Connection's queue. The server's state has no lock, so it relies on a single
 * thread running the io_context.
 */
#include "tallowbee/shell/loopback_bridge.h"

#include <sodium.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>

#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/drive_icon.h"
#include "tallowbee/shell/page.h"
#include "tallowbee/shell/page_script.h"

// Boost 1.74's coroutine frames pair their own operator new and delete, which g++ 12 misreads
// as mismatched once the sanitizers inline them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tallowbee::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

// 1,048,576 bytes, the longest WebSocket message that is read.
constexpr std::size_t kMessageLimit = 1 << 20;
constexpr std::string_view kCookie = "tallowbee_session";
constexpr std::string_view kDriveIconPath = "/__tallowbee/drive-icon";

// Boost 1.74's own string_view, to and from the standard one.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bv(std::string_view s) { return {s.data(), s.size()}; }

// 32 random bytes become 64 hex digits; the buffer has one more place for the zero that
// sodium_bin2hex writes.
std::string random_hex() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Two empty strings do not match, so a missing key or cookie is refused. Texts of equal length are
// compared in a time that does not show where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing when an escape is not "%" and two hex digits: such a query is refused whole.
std::optional<std::string> percent_decoded(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      // Query strings write a space as a plus sign; a real plus arrives as %2B.
      out += raw[i] == '+' ? ' ' : raw[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" stops here, while "%41" goes on and gives 4 * 16
    // + 1 = 65, the letter A.
    if (i + 2 >= raw.size()) return std::nullopt;
    const int high = hex_digit(raw[i + 1]);
    const int low = hex_digit(raw[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string_view query_of(std::string_view target) {
  const auto start = target.find('?');
  return start == std::string_view::npos ? std::string_view{} : target.substr(start + 1);
}

// The query has been checked whole by then.
std::string query_value(std::string_view target, std::string_view key) {
  std::string_view query = query_of(target);
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The equals sign has to follow the key directly, so "keys=1" does not match "key". The first
    // match wins.
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return percent_decoded(pair.substr(key.size() + 1)).value_or(std::string{});
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

std::string cookie_value(std::string_view header) {
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view part = header.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    // Matches the whole cookie name in the same way, so a longer name that begins with it is
    // passed over.
    if (part.starts_with(kCookie) && part.size() > kCookie.size() && part[kCookie.size()] == '=') {
      return std::string(part.substr(kCookie.size() + 1));
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

class Connection;

// The page behind the one WebSocket: its messages leave through the connection.
class SocketPage final : public PageLink {
 public:
  SocketPage(std::shared_ptr<Window> window, Origin origin, std::weak_ptr<Connection> connection)
      : PageLink(std::move(window), std::move(origin)), connection_(std::move(connection)) {}

 protected:
  void transmit(std::uint32_t channel, std::uint64_t index, std::string message) override;

 private:
  std::weak_ptr<Connection> connection_;
};

// Owns one WebSocket and the queue of texts waiting to leave it. Its pending handlers hold a
// shared pointer to it, so it lives until they have run; pages and replies hold it weakly.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(websocket::stream<beast::tcp_stream> ws) : ws_(std::move(ws)) {}

  // From any thread: queued and written in order on the server's thread.
  void send(std::string text) {
    // Posting brings each text to the socket's executor, so outbox_ and ws_ are not touched from
    // the calling thread.
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->outbox_.push_back(std::move(text));
      // A size of 1 means the queue was empty and no write is running. Otherwise the running write
      // picks this text up when it finishes, as a WebSocket allows only one write at a time.
      if (self->outbox_.size() == 1) self->write_next();
    });
  }

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

 private:
  void write_next() {
    ws_.text(true);
    // The buffer refers to the front string without copying it, so the string stays in the queue
    // until the write completes.
    ws_.async_write(asio::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (error) {
                        // After a failed write the remaining texts are dropped.
                        self->outbox_.clear();
                        return;
                      }
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->write_next();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> outbox_;
};

void SocketPage::transmit(std::uint32_t channel, std::uint64_t index, std::string message) {
  if (auto connection = connection_.lock()) {
    // `message` is placed in the envelope unquoted, so it must already be JSON text. Channel 7,
    // index 0 and message true give {"kind":"channel","channel":7,"index":0,"message":true}.
    connection->send("{\"kind\":\"channel\",\"channel\":" + std::to_string(channel) +
                     ",\"index\":" + std::to_string(index) + ",\"message\":" + message + "}");
  }
}

class SocketReply final : public ReplyTarget {
 public:
  SocketReply(std::weak_ptr<Connection> connection, std::string id)
      : connection_(std::move(connection)), id_(std::move(id)) {}
  void deliver(commands::Reply reply) override {
    if (auto connection = connection_.lock()) {
      // The id is the number's text as the page sent it, and reply.json must be complete JSON,
      // since both go in unquoted.
      connection->send("{\"kind\":\"reply\",\"id\":" + id_ + ",\"ok\":" +
                       (reply.success ? "true" : "false") + ",\"value\":" + reply.json + "}");
    }
  }

 private:
  std::weak_ptr<Connection> connection_;
  std::string id_;
};

}  // namespace

struct LoopbackBridge::Server : std::enable_shared_from_this<Server> {
  Server(App& a, CommandRouter& r, std::shared_ptr<VirtualWindow> w)
      : app(a), router(r), window(std::move(w)) {}

  App& app;
  CommandRouter& router;
  std::shared_ptr<VirtualWindow> window;
  // The hint of 1 tells Asio that a single thread will run this context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string secret = random_hex();
  // Set by the first request with the right key; from then on the same URL is refused.
  bool secret_spent = false;
  std::string session = random_hex();
  std::string script = initialisation_script(
      Transport::loopback,
      live_verification_requested(std::getenv("TALLOWBEE_LIVE_TELEMETRY_VERIFICATION")));
  // The page of the newest socket. Each serve_socket also keeps its own pointer, because this one
  // may be replaced while it is still reading.
  std::shared_ptr<SocketPage> page;

  using Request = http::request<http::empty_body>;
  using Response = http::response<http::string_body>;

  // Every answer is marked no-store, so the browser asks again each time. prepare_payload sets the
  // length and therefore has to follow the body.
  Response respond(const Request& request, http::status status, std::string body = {},
                   std::string_view type = "text/plain") {
    Response response{status, request.version()};
    response.set(http::field::content_type, bv(type));
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

  // Builds the header from the production policy, widened where the bridge needs it: connect-src
  // gains the socket's address and script-src the hashes listed with the assets.
  std::string document_policy() {
    SecurityPolicy policy = app.context().production_policy;
    for (auto& [directive, sources] : policy) {
      // The bridge's socket is its command channel.
      if (directive == "connect-src") (sources += " ws://") += host;
      if (directive == "script-src") {
        for (std::string_view hash : app.context().assets->script_hashes) (sources += ' ') += hash;
      }
    }
    return policy_header(policy);
  }

  // Answers everything except sockets and drive icons. serve has already checked Host and Origin.
  // The order matters: the query is checked first, then the session path, which has to work
  // without a cookie, and the rest only after the cookie has matched.
  Response handle(const Request& request) {
    const std::string_view target = sv(request.target());
    const std::string_view path = request_path(target);
    if (!percent_decoded(query_of(target))) {
      return respond(request, http::status::bad_request, "bad query");
    }
    if (path == "/__tallowbee/session") {
      if (secret_spent || !same_secret(query_value(target, "key"), secret)) {
        return respond(request, http::status::forbidden, "refused");
      }
      secret_spent = true;
      Response response = respond(request, http::status::see_other);
      // Sends the browser on to the root, so the key does not stay in the page's address.
      response.set(http::field::location, "/");
      response.set(http::field::set_cookie,
                   std::string(kCookie) + "=" + session + "; HttpOnly; SameSite=Strict; Path=/");
      return response;
    }
    if (!same_secret(cookie_value(sv(request[http::field::cookie])), session)) {
      return respond(request, http::status::forbidden, "refused");
    }
    if (request.method() != http::verb::get) {
      return respond(request, http::status::method_not_allowed, "refused");
    }
    if (path == "/__tallowbee/bridge.js") {
      return respond(request, http::status::ok, script, "text/javascript");
    }
    if (path == "/__tallowbee/test/dialog") {
      const std::string answer = query_value(target, "answer");
      // An empty or absent answer queues a cancelled dialog; any other text queues a choice of
      // that one path.
      window->queue_dialog_answer(answer.empty() ? DialogAnswer{} : DialogAnswer{{answer}});
      return respond(request, http::status::no_content);
    }
    if (path == "/__tallowbee/test/window") {
      const auto state = window->state();
      return respond(request, http::status::ok,
                     std::string("{\"maximized\":") + (state.maximized ? "true" : "false") +
                         ",\"minimized\":" + (state.minimized ? "true" : "false") +
                         ",\"closed\":" + (state.closed ? "true" : "false") +
                         ",\"drags\":" + std::to_string(state.drags) + "}",
                     "application/json");
    }
    ServedAsset served = serve_asset(*app.context().assets, path);
    if (served.key.empty()) return respond(request, http::status::not_found);
    if (!served.html) return respond(request, http::status::ok, std::move(served.body), served.mime);
    // The bridge loads before the page's own scripts.
    const std::string tag = "<script src=\"/__tallowbee/bridge.js\"></script>";
    const auto head = served.body.find("<head>");
    // The 6 is the length of "<head>", so the tag lands right behind it; a document without that
    // exact text gets the tag at its very start.
    served.body.insert(head == std::string::npos ? 0 : head + 6, tag);
    Response response = respond(request, http::status::ok, std::move(served.body), served.mime);
    response.set(bv("Content-Security-Policy"), document_policy());
    return response;
  }

  // The drive-icon scheme's copy: the same query and answers, under the session's cookie,
  // and without the cross-origin header (the page reaches it from its own origin).
  awaitable<Response> drive_icon(const Request& request) {
    // The timer is both the time limit and the signal: it runs out after 30 seconds or is
    // cancelled when the answer arrives.
    auto timer = std::make_shared<asio::steady_timer>(io, 30s);
    auto answer = std::make_shared<std::optional<IconResponse>>();
    const std::string_view target = sv(request.target());
    const auto mark = target.find('?');
    const std::string uri = std::string(kDriveIconScheme) + ":" +
                            std::string(mark == std::string_view::npos ? "" : target.substr(mark));
    // The server outlives the picture thread's answer, whenever that comes.
    auto deliver = [self = shared_from_this(), timer, answer](IconResponse response) {
      // The answer may come on another thread, or even before the call below returns. Posting it
      // means the cancel runs only once this coroutine is waiting on the timer; an earlier cancel
      // would be lost.
      asio::post(self->io, [timer, answer, response = std::move(response)]() mutable {
        *answer = std::move(response);
        timer->cancel();
      });
    };
    handle_drive_icon_request(app, uri, std::move(deliver));
    beast::error_code error;
    co_await timer->async_wait(asio::redirect_error(use_awaitable, error));
    // Still empty means that the time ran out. A later answer only fills the shared slot, which
    // nobody reads any more.
    if (!*answer) *answer = icon_status_response(500);
    Response response{static_cast<http::status>((*answer)->status), request.version()};
    for (const auto& [name, value] : (*answer)->headers) {
      if (name != "Access-Control-Allow-Origin") response.set(bv(name), value);
    }
    response.body().assign((*answer)->body.begin(), (*answer)->body.end());
    response.prepare_payload();
    co_return response;
  }

  // Runs one WebSocket from handshake to close. Commands are read one after another and handed to
  // the router; their replies may come later and in any order, matched by id.
  awaitable<void> serve_socket(beast::tcp_stream stream, Request request) {
    auto connection = std::make_shared<Connection>(websocket::stream<beast::tcp_stream>(std::move(stream)));
    auto& ws = connection->ws();
    // The HTTP deadline set in serve would otherwise cut the socket off; the WebSocket's own
    // timeouts take its place.
    beast::get_lowest_layer(ws).expires_never();
    // 30 seconds for the handshakes and 300 of silence before the connection is given up, with
    // pings sent to keep a quiet one alive.
    websocket::stream_base::timeout timeouts{30s, 300s, true};
    ws.set_option(timeouts);
    ws.read_message_max(kMessageLimit);
    co_await ws.async_accept(request, use_awaitable);
    // One page at a time: a reload replaces the page that was there.
    if (page) page->close();
    page = std::make_shared<SocketPage>(window, Origin{true, origin}, connection);
    auto mine = page;
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      beast::error_code error;
      co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, error));
      if (error) break;
      // Binary messages are skipped, and the loop goes on reading.
      if (!ws.got_text()) continue;
      const std::string text = beast::buffers_to_string(buffer.data());
      auto message = json::parse(text);
      const json::Value* id = message && message->is_object() ? message->find_last("id") : nullptr;
      const json::Value* cmd = id ? message->find_last("cmd") : nullptr;
      // Messages that do not parse, or that lack a numeric id or a string cmd, are dropped without
      // a reply.
      if (id == nullptr || !id->is_number() || cmd == nullptr || !cmd->is_string()) continue;
      const json::Value* args = message->find_last("args");
      const std::string command = cmd->as_string();
      // Missing args become an empty object, so handlers report missing keys instead of a wrong
      // payload. The invocation carries this socket's own page, even if a newer one has replaced
      // it.
      router.handle(Invocation{command, args ? *args : json::Value::from_object({}), mine,
                               Resolver(command, std::make_unique<SocketReply>(
                                                     connection, std::string(id->number_text())))});
    }
    // Closes only the page of this socket; a newer one in `page` is left alone.
    mine->close();
  }

  // Handles one TCP connection, request after request while it is kept alive. An accepted upgrade
  // hands the stream over to serve_socket and ends the loop.
  awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      // Renewed for each round, so the 30 seconds cover waiting for a request, answering it and
      // writing the response.
      stream.expires_after(30s);
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      beast::error_code error;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, error));
      if (error) co_return;
      Request request = parser.release();
      // A repeated Host could name another site to whoever reads the last one.
      const bool host_ok =
          request.count(http::field::host) == 1 && sv(request[http::field::host]) == host;
      const std::string_view origin_header = sv(request[http::field::origin]);
      // A plain request may come without an Origin, but one that is given must match. An upgrade
      // is held to more below: a missing Origin reads as empty there and does not match.
      const bool origin_ok = request.find(http::field::origin) == request.end() || origin_header == origin;
      if (websocket::is_upgrade(request)) {
        const bool cookie_ok = same_secret(cookie_value(sv(request[http::field::cookie])), session);
        if (host_ok && origin_header == origin && cookie_ok) {
          co_await serve_socket(std::move(stream), std::move(request));
          co_return;
        }
        Response refused = respond(request, http::status::forbidden, "refused");
        refused.keep_alive(false);
        co_await http::async_write(stream, refused, asio::redirect_error(use_awaitable, error));
        co_return;
      }
      const bool session_ok = same_secret(cookie_value(sv(request[http::field::cookie])), session);
      // Not a conditional around co_await: g++ 12 miscompiles that.
      Response response;
      if (host_ok && origin_ok && session_ok && request.method() == http::verb::get &&
          request_path(sv(request.target())) == kDriveIconPath) {
        response = co_await drive_icon(request);
      } else if (host_ok && origin_ok) {
        response = handle(request);
      } else {
        response = respond(request, http::status::forbidden, "refused");
      }
      // The response follows the request's wish, and the check after the write closes the
      // connection when either side does not want it kept.
      response.keep_alive(request.keep_alive());
      co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, error));
      if (error || !response.keep_alive()) co_return;
    }
  }

  awaitable<void> accept() {
    asio::steady_timer pause(io);
    for (;;) {
      beast::error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, error));
      if (error) {
        // A closed acceptor cannot recover, so the loop ends instead of pausing and trying again.
        if (!acceptor.is_open()) co_return;
        // A failed accept (a full descriptor table, say) passes; the pause keeps it from spinning.
        pause.expires_after(50ms);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, error));
        continue;
      }
      // Each connection gets its own coroutine, so a slow one does not hold up the next accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

LoopbackBridge::LoopbackBridge(App& app, CommandRouter& router, std::shared_ptr<VirtualWindow> window)
    : server_(std::make_shared<Server>(app, router, std::move(window))) {}

LoopbackBridge::~LoopbackBridge() { stop(); }

// Opens the listener and returns the one-time address for the browser. No request is answered
// until run is called; connections made earlier wait in the listen queue.
std::string LoopbackBridge::start() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  Server& s = *server_;
  // Port 0 lets the system choose a free port, which is known only after bind; host and origin are
  // therefore filled in below, before any request can be compared with them.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  const auto port = std::to_string(s.acceptor.local_endpoint().port());
  s.host = "127.0.0.1:" + port;
  s.origin = "http://" + s.host;
  asio::co_spawn(s.io, s.accept(), asio::detached);
  return s.origin + "/__tallowbee/session?key=" + s.secret;
}

// Blocks the calling thread, which does all the serving, until stop is called or no work is left.
void LoopbackBridge::run() { server_->io.run(); }

// May be called from another thread. It makes run return without waiting for open connections to
// finish.
void LoopbackBridge::stop() { server_->io.stop(); }

}  // namespace tallowbee::shell
