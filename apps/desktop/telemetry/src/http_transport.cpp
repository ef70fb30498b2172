// The crash-report transport over HTTPS: one background thread takes envelopes from a
// bounded queue and posts each to the service's envelope endpoint. Certificates are always
// verified; only https is spoken, and redirects are not followed.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "tallowbee/platform/thread_name.h"
#include "tallowbee/telemetry/crash_report.h"

namespace tallowbee::telemetry::crash {
namespace {

// Takes envelopes from any calling thread and posts them one at a time on a worker thread. send()
// appends to the queue, run() takes the front, and post() drives the request with the mutex
// released, so callers can still queue while the network is slow. flush() and close() both wait
// for an empty queue with no request in flight. The factory builds the object before it starts the
// worker, and the worker must be joined before the curl handles are freed.
constexpr std::size_t kMaxQueued = 64;
constexpr long kConnectTimeoutSeconds = 5;
// Covers the whole request, connecting included: a connect that takes 4 seconds leaves 11 for the
// rest.
constexpr long kRequestTimeoutSeconds = 15;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl treats a returned count that differs from size * count as a write error, and without a
// callback it would print the body to stdout.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class HttpTransport final : public Transport {
 public:
  // Takes ownership of both handles; the destructor frees them.
  HttpTransport(const Dsn& dsn, HttpTransportOptions options, CURL* handle, CURLM* multi)
      : url_(dsn.envelope_url()),
        auth_("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tallowbee.native/" +
              std::string(TALLOWBEE_VERSION) + ", sentry_key=" + dsn.public_key),
        options_(std::move(options)),
        handle_(handle),
        multi_(multi) {
    headers_ = curl_slist_append(headers_, "Content-Type: application/x-sentry-envelope");
    headers_ = curl_slist_append(headers_, auth_.c_str());
  }

  void start() { worker_ = std::thread([this] { run(); }); }

  ~HttpTransport() override {
    close(std::chrono::milliseconds(0));
    curl_slist_free_all(headers_);
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(handle_);
  }

  bool send(std::string envelope) override {
    std::lock_guard lock(mutex_);
    // The envelope being posted has already left the queue, so 64 can wait beside it. True means
    // queued, not delivered.
    if (closing_ || queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(envelope));
    wake_.notify_all();
    return true;
  }

  bool flush(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !in_flight_; });
  }

  bool close(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    if (stopped_) return true;
    closing_ = true;
    // closing_ already makes send() refuse, so the queue can only shrink during this wait. With a
    // zero timeout the predicate is checked once and what remains is dropped.
    const bool drained =
        idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !in_flight_; });
    queue_.clear();
    stopped_ = true;
    abort_ = true;
    wake_.notify_all();
    // The worker needs the mutex to leave run(), so joining with it held would deadlock.
    lock.unlock();
    // Ends a curl_multi_poll() in progress, or makes the next one return at once, so the join need
    // not sit out the 1000 ms poll.
    curl_multi_wakeup(multi_);
    if (worker_.joinable()) worker_.join();
    return drained;
  }

 private:
  void run() {
    platform::set_current_thread_name("tallowbee-diagnostics-transport");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      std::string body = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so no waiter sees an empty queue while this envelope
      // is still unsent.
      in_flight_ = true;
      lock.unlock();
      post(body);
      lock.lock();
      in_flight_ = false;
      idle_.notify_all();
    }
  }

  // A report that does not arrive is lost: the service's protocol asks for no retry here.
  void post(const std::string& body) {
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    // libcurl does not copy the body; run() keeps it alive until post() returns.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, discard_body);
    // Driven through the multi handle so that close() can wake it and abandon the request.
    curl_multi_add_handle(multi_, handle_);
    int running = 1;
    while (!abort_.load()) {
      curl_multi_perform(multi_, &running);
      // Zero means the transfer ended, whether it succeeded or failed.
      if (running == 0) break;
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi_, handle_);
  }

  const std::string url_;
  const std::string auth_;
  const HttpTransportOptions options_;
  CURL* handle_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool in_flight_ = false;
  bool closing_ = false;
  bool stopped_ = false;
  std::atomic<bool> abort_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Transport> make_http_transport(const Dsn& dsn, HttpTransportOptions options) {
  initialise_curl_once();
  CURL* handle = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!handle || !multi) {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(handle);
    return nullptr;
  }
  auto transport = std::make_unique<HttpTransport>(dsn, std::move(options), handle, multi);
  try {
    // If the thread cannot start, the finished object's destructor frees the handles, with no
    // worker to join.
    transport->start();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return transport;
}

}  // namespace tallowbee::telemetry::crash
