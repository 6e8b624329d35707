#include "loopback_http.h"

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>

namespace zerran::zerranstart::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct LoopbackHTTPServer::Impl {
  Handler handler;
  std::optional<ssl::context> tls;  // before the io_context: connections go first
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mu;
  std::vector<Request> requests;
  std::thread thread;

  template <typename Stream>
  asio::awaitable<void> Answer(Stream& stream, Request& seen) {
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    if (auto [ec, n] = co_await http::async_read(stream, buffer, req, kUseTuple); ec) co_return;
    seen.target = std::string(req.target());
    seen.host = std::string(req[http::field::host]);
    seen.authorization = std::string(req[http::field::authorization]);
    {
      std::lock_guard lock(mu);
      requests.push_back(seen);
    }
    const Reply reply = handler(seen);
    if (reply.silent) {
      // Hold the connection open until the server stops.
      asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(30));
      co_await wait.async_wait(kUseTuple);
      co_return;
    }
    if (!reply.raw.empty()) {
      co_await asio::async_write(stream, asio::buffer(reply.raw), kUseTuple);
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    if (!reply.location.empty()) res.set(http::field::location, reply.location);
    res.body() = reply.body;
    res.prepare_payload();
    co_await http::async_write(stream, res, kUseTuple);
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    Request seen;  // kept in this frame: the compiler mishandles a temporary passed by value to a coroutine
    if (!tls) {
      co_await Answer(socket, seen);
      co_return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kUseTuple); ec) co_return;
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) seen.server_name = name;
    co_await Answer(stream, seen);
    // Closed without a TLS closing notice, as many servers do.
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
      if (ec) co_return;
      asio::co_spawn(ioc, Session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler, std::optional<TLSFiles> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert);
    impl_->tls->use_private_key_file(tls->key, ssl::context::pem);
  }
  asio::co_spawn(impl_->ioc, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t LoopbackHTTPServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackHTTPServer::URL(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<Request> LoopbackHTTPServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::uint16_t UnusedPort() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::optional<TLSFiles> MakeCertificate(const std::string& dir, const std::string& name, const std::string& alt_names) {
  TLSFiles files{dir + "/" + name + ".crt", dir + "/" + name + ".key"};
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                          " -subj /CN=zerran-test -addext subjectAltName=" + alt_names +
                          " -keyout '" + files.key + "' -out '" + files.cert + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return files;
}

}  // namespace zerran::zerranstart::testing
