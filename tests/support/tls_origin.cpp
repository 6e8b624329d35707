#include "support/tls_origin.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/engine.h"

namespace zerran::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Answers each request of a connection with "hello from <path>", as the plain origin does.
asio::awaitable<void> Serve(std::shared_ptr<ssl::context> ctx, tcp::socket socket) {
  // The stream uses the context, and the shared pointer in this coroutine's frame keeps it alive
  // until the connection ends.
  ssl::stream<tcp::socket> s(std::move(socket), *ctx);
  boost::system::error_code ec;
  co_await s.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  asio::streambuf in;
  for (;;) {
    // The read may bring in more than one request head. n counts up to the end of the blank line,
    // so consuming just n bytes leaves the start of the next request for the next round.
    auto n = co_await asio::async_read_until(s, in, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
    in.consume(n);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4,
    // "/a", and the body "hello from /a" has a Content-Length of 13.
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    const std::string body = "hello from " + head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    co_await asio::async_write(s, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  co_await s.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

TlsOrigin::TlsOrigin() {
  char dir[] = "/tmp/zerran-tls-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  dir_ = dir;
  cert_ = dir_ + "/cert.pem";
  const std::string key = dir_ + "/key.pem";
  auto made = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                          "-keyout", key, "-out", cert_},
                         30);
  if (made.status != 0) {
    error_ = "openssl req failed with status " + std::to_string(made.status);
    return;
  }
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(cert_, ec);
  if (!ec) ctx->use_private_key_file(key, ssl::context::pem, ec);
  if (ec) {
    error_ = "cannot load the certificate: " + ec.message();
    return;
  }
  // Port 0 lets the system pick a free one. The acceptor is listening once constructed, so clients
  // can connect even before the thread runs.
  auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(
      io_,
      [acceptor, ctx]() -> asio::awaitable<void> {
        for (;;) {
          boost::system::error_code ec;
          auto s = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          asio::co_spawn(acceptor->get_executor(), Serve(ctx, std::move(s)), asio::detached);
        }
      },
      asio::detached);
  // Set only after the certificate has loaded, and read before the thread starts, while nothing
  // else uses the acceptor.
  port_ = acceptor->local_endpoint().port();
  thread_ = std::thread([this] { io_.run(); });
}

TlsOrigin::~TlsOrigin() {
  // The accept loop never runs out of work by itself, so run() returns only because of this stop.
  // After a failed constructor there is no thread to join.
  io_.stop();
  if (thread_.joinable()) thread_.join();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace zerran::testing
