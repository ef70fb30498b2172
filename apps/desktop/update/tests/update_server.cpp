/*
 * Runs a scripted HTTPS server on loopback and makes the certificates and minisign signatures that
 * go with it. One thread accepts connections and starts another for each; that one reads a
 * request, records it, looks up the reply by target and writes its pieces with their pauses. A
 * mutex guards the routes, the recorded requests and the connection threads, and an atomic flag
 * tells the threads to stop. The server's destructor joins them before the shared state goes away.
 */
#include "update_server.h"

#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tallowbee/update/updater.h"

namespace tallowbee::update::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The tool's own output is thrown away, so the command in the exception is what a failing set-up
// leaves to go on.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Walks the head line by line and returns the first match without its leading spaces, or an empty
// string if the header is absent. Names compare without regard to case.
std::string header_value(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const auto line = head.substr(at, end - at);
    // The colon must follow the name directly, so looking for "Accept" passes over
    // "Accept-Encoding: gzip", where that position holds '-'.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      auto value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return {};
}

}  // namespace

TestCertificates TestCertificates::make() {
  TestCertificates c;
  std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-update-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // Set before the first command runs: if one throws, the destructor of c still removes the
  // folder.
  c.folder = pattern;
  c.ca_file = c.folder / "ca.pem";
  c.server_certificate = c.folder / "server.pem";
  c.server_key = c.folder / "server.key";
  const std::string dir = c.folder.string();
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509" + ec + " -days 2 -subj /CN=tallowbee-test-ca -keyout " + dir +
      "/ca.key -out " + dir + "/ca.pem");
  run("openssl req" + ec + " -subj /CN=127.0.0.1 -keyout " + dir + "/server.key -out " + dir +
      "/server.csr");
  // The stream is a temporary, closed at the end of this statement, so the file is complete when
  // openssl reads it below. The address entry lets clients that check the host accept a server
  // reached as 127.0.0.1.
  std::ofstream(c.folder / "server.ext")
      << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
      "/ca.key -CAcreateserial -extfile " + dir + "/server.ext -out " + dir + "/server.pem");
  return c;
}

// The folder is exchanged for an empty path because a moved-from path has no promised value. The
// source's destructor must see it empty, or it would delete the files the new object now owns.
TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : folder(std::exchange(other.folder, {})),
      ca_file(std::move(other.ca_file)),
      server_certificate(std::move(other.server_certificate)),
      server_key(std::move(other.server_key)) {}

TestCertificates::~TestCertificates() {
  if (folder.empty()) return;
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder, ignored);
}

Reply http_reply(int status, std::string body, std::string content_length, int chunks,
                 std::chrono::milliseconds pause) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http_reason_phrase(status)) + "\r\nConnection: close\r\n";
  // A given length is sent as it stands, even if it disagrees with the body; that is how a test
  // scripts a short or overlong answer.
  if (content_length == "auto") content_length = std::to_string(body.size());
  if (!content_length.empty()) head += "Content-Length: " + content_length + "\r\n";
  head += "\r\n";
  Reply reply{{Piece{{}, std::move(head)}}};
  // Rounds up, so the body never needs more than the requested pieces: 10 bytes in 3 chunks gives
  // 4, 4 and 2. It can need fewer: 5 bytes in 4 chunks gives 2, 2 and 1. For an empty body the
  // step is 0, but the loop below doesn't run.
  const std::size_t per = chunks <= 1 ? body.size() : (body.size() + chunks - 1) / chunks;
  for (std::size_t at = 0; at < body.size(); at += per) {
    reply.pieces.push_back(Piece{pause, body.substr(at, per)});
  }
  return reply;
}

// Lives on the heap behind a pointer, so its address stays fixed while the threads use it. The io
// context comes before the acceptor that is built on it.
struct UpdateServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread acceptor_thread;
  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::map<std::string, Reply> routes;
  std::vector<RecordedRequest> requests;

  // Sleeps in short steps so that a server going away never waits out a long pause.
  bool pause(std::chrono::milliseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stopping;
  }

  // Handles one request on its own thread, then ends the connection. A failed handshake, read or
  // write just ends it, and a request whose head never arrived is not recorded.
  void serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    std::string head;
    char buffer[4096];
    // A head may arrive in several reads, so this goes on to the blank line; the size check stops
    // a head that never ends.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const std::size_t n = stream.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      head.append(buffer, n);
    }
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    // For "GET /updates/stable.json HTTP/1.1" the spaces are at 3 and 24, which leaves the 20
    // characters between them.
    const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
    Reply reply = http_reply(404, "missing");
    {
      std::lock_guard lock(mutex);
      requests.push_back({target, header_value(head, "Accept"), header_value(head, "User-Agent")});
      // The reply is copied under the lock and written after it is released, so a slow answer
      // doesn't hold up other connections or calls to route().
      if (auto found = routes.find(target); found != routes.end()) reply = found->second;
    }
    for (const auto& piece : reply.pieces) {
      if (!pause(piece.pause)) return;
      asio::write(stream, asio::buffer(piece.bytes), ec);
      if (ec) return;
    }
    // Ends the TLS stream in an orderly way, so a scripted short body is followed by a proper
    // close.
    stream.shutdown(ec);
  }
};

UpdateServer::UpdateServer(const TestCertificates& certificates) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificates.server_certificate.string());
  impl_->tls.use_private_key_file(certificates.server_key.string(), asio::ssl::context::pem);
  // Port 0 lets the system pick a free one, so servers can run side by side; port() reads back the
  // choice.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  // Listening starts before the thread does, so a client connecting right after construction is
  // queued even if accept hasn't been reached.
  impl_->acceptor.listen();
  impl_->acceptor_thread = std::thread([impl = impl_.get()] {
    while (!impl->stopping) {
      boost::system::error_code ec;
      tcp::socket socket(impl->io);
      impl->acceptor.accept(socket, ec);
      // The flag is looked at again after accept because the connection that wakes it during
      // shutdown must not be served.
      if (ec || impl->stopping) return;
      std::lock_guard lock(impl->mutex);
      impl->connections.emplace_back(
          [impl, s = std::move(socket)]() mutable { impl->serve(std::move(s)); });
    }
  });
}

// The order matters: the flag is set first so that the woken accept loop ends, and that thread is
// joined before the connection threads are collected, so no new one can be added.
UpdateServer::~UpdateServer() {
  impl_->stopping = true;
  boost::system::error_code ignored;
  impl_->acceptor.cancel(ignored);
  // A blocked accept wakes up when a connection arrives; make one.
  {
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor.local_endpoint(ignored), ignored);
  }
  impl_->acceptor_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // The threads are taken out under the lock but joined without it, since serve() needs the same
    // mutex to find its reply and would otherwise wait forever.
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection.join();
}

std::uint16_t UpdateServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void UpdateServer::route(std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier reply for the same path; a connection that has already copied the old one
  // still sends that.
  impl_->routes[std::move(path)] = std::move(reply);
}

std::vector<RecordedRequest> UpdateServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating zero: 3 bytes give 4 characters and a size of 5, cut
  // back to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

TestSigningKey TestSigningKey::make() {
  // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
  // value means failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  TestSigningKey key;
  std::vector<std::uint8_t> public_key(crypto_sign_PUBLICKEYBYTES);
  key.secret.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_keypair(public_key.data(), key.secret.data());
  key.key_id.resize(8);
  randombytes_buf(key.key_id.data(), key.key_id.size());
  // The line encodes 42 bytes: the 2-byte tag, the 8-byte key id and the 32-byte public key.
  // sign() puts the same id into its signatures, which ties them to this key.
  std::string blob = "Ed";
  blob.append(key.key_id.begin(), key.key_id.end());
  blob.append(public_key.begin(), public_key.end());
  key.public_key_line = base64(blob);
  return key;
}

std::string TestSigningKey::public_key_file_base64() const {
  return base64("untrusted comment: minisign public key\n" + public_key_line + "\n");
}

// Makes two signatures with the same secret: one over the bytes or their hash, and a global one
// that also binds the trusted comment.
std::string TestSigningKey::sign(std::string_view bytes, bool prehashed,
                                 std::string trusted_comment) const {
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  // In prehashed form the 64-byte BLAKE2b hash is signed in place of the bytes, and the tag
  // becomes "ED" so that a verifier knows to hash first.
  if (prehashed) {
    std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  std::vector<std::uint8_t> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
  std::string blob = prehashed ? "ED" : "Ed";
  blob.append(key_id.begin(), key_id.end());
  blob.append(signature.begin(), signature.end());

  // Covers the raw 64-byte signature followed by the comment text, without the tag, the key id or
  // the "trusted comment: " prefix. A changed comment therefore breaks this signature and leaves
  // the first one valid.
  std::vector<std::uint8_t> global_message(signature);
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::vector<std::uint8_t> global(crypto_sign_BYTES);
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       secret.data());
  const std::string file = "untrusted comment: signature from tallowbee test key\n" + base64(blob) +
                           "\ntrusted comment: " + trusted_comment + "\n" +
                           base64(std::string(global.begin(), global.end())) + "\n";
  // The four-line file is encoded once more as a whole, so its two signature lines end up in
  // base64 twice.
  return base64(file);
}

}  // namespace tallowbee::update::testing
