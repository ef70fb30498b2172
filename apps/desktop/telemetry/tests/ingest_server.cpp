/*
 * Makes short-lived certificates by running openssl, then serves HTTPS on loopback from one
 * background thread. The thread takes one connection at a time and reads a single request from it;
 * the mutex guards the recorded list, which tests read from their own thread. The destructor sets
 * the stop flag, wakes the thread and joins it.
 */
#include "ingest_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace tallowbee::telemetry::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Throws on a non-zero exit status. The tool's output is discarded, so the exception names only
// the command.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

TestCertificates TestCertificates::make() {
  TestCertificates c;
  std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-ingest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  c.folder = pattern;
  c.ca_file = c.folder / "ca.pem";
  c.server_certificate = c.folder / "server.pem";
  c.server_key = c.folder / "server.key";
  const std::string dir = c.folder.string();
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The authority comes first, because its key signs the server's request further down.
  run("openssl req -x509" + ec + " -days 2 -subj /CN=tallowbee-test-ca -keyout " + dir +
      "/ca.key -out " + dir + "/ca.pem");
  run("openssl req" + ec + " -subj /CN=127.0.0.1 -keyout " + dir + "/server.key -out " + dir +
      "/server.csr");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it. Clients connect by address, hence the IP entry.
  std::ofstream(c.folder / "server.ext")
      << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
      "/ca.key -CAcreateserial -extfile " + dir + "/server.ext -out " + dir + "/server.pem");
  return c;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : folder(std::exchange(other.folder, {})),
      ca_file(std::move(other.ca_file)),
      server_certificate(std::move(other.server_certificate)),
      server_key(std::move(other.server_key)) {}

TestCertificates::~TestCertificates() {
  if (folder.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(folder, ignored);
}

struct IngestServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping = false;
  std::mutex mutex;
  std::vector<IngestRequest> requests;
  std::thread thread;

  void serve_one(tcp::socket socket) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    // A client that rejects the certificate ends here: nothing is recorded and the loop takes the
    // next connection.
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    {
      // Recorded before the answer is written, so a client that has its 200 can already find its
      // request in the list.
      std::lock_guard lock(mutex);
      requests.push_back({std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::content_type]),
                          std::string(request["X-Sentry-Auth"]), request.body()});
    }
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    response.body() = "{}";
    response.prepare_payload();
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }

  void loop() {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // The flag is checked again after accept, so the destructor's wake-up connection is not
      // served.
      if (ec || stopping) return;
      serve_one(std::move(socket));
    }
  }
};

IngestServer::IngestServer(const TestCertificates& certificates) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificates.server_certificate.string());
  impl_->tls.use_private_key_file(certificates.server_key.string(), asio::ssl::context::pem);
  // Port 0 lets the system choose a free port, which can be read back only after bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // The thread starts last, once the socket is listening. The raw pointer stays valid because the
  // destructor joins before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

IngestServer::~IngestServer() {
  // Set before connecting, or the woken loop could miss it and block in accept again.
  impl_->stopping = true;
  // A plain connection wakes the blocked accept; the loop then sees the flag.
  beast::error_code ec;
  tcp::socket wake(impl_->io);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  impl_->thread.join();
}

std::vector<IngestRequest> IngestServer::requests() {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can read it while the server goes on.
  return impl_->requests;
}

}  // namespace tallowbee::telemetry::testing
