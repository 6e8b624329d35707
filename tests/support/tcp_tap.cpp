/*
 * Accepts loopback connections, opens one to the target for each and copies bytes both ways with a
 * pair of coroutines that also record them. Socket work after construction runs on the tap's own
 * thread. Tests read the recorded text under a mutex, while CutAll posts its work to that thread
 * and waits for it.
 */
#include "support/tcp_tap.h"

#include <array>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zerran::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TapRelay {
  // Copies one direction; at its end, half-closes the other side so the peer sees the end too.
  static asio::awaitable<void> Pump(TcpTap* tap, bool up, std::shared_ptr<tcp::socket> from,
                                    std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buf;
    boost::system::error_code ec;
    for (;;) {
      auto n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // Recorded before it is forwarded, so bytes the peer has received are already in the record.
      tap->Record(up, buf.data(), n);
      co_await asio::async_write(*to, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    // A clean end closes one direction and lets the other go on. Other errors close both sockets,
    // which also ends the opposite pump.
    if (ec == asio::error::eof) {
      to->shutdown(tcp::socket::shutdown_send, ec);
    } else {
      from->close(ec);
      to->close(ec);
    }
  }

  static asio::awaitable<void> Connect(TcpTap* tap, std::uint16_t target, std::shared_ptr<tcp::socket> client) {
    auto server = std::make_shared<tcp::socket>(client->get_executor());
    boost::system::error_code ec;
    co_await server->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                   asio::redirect_error(asio::use_awaitable, ec));
    // Returning drops the last share of the client socket, so a client whose target refuses sees
    // its connection close. It was already counted when accepted.
    if (ec) co_return;
    // Held weakly: the two pumps own the sockets, which close once both have ended.
    tap->carried_.push_back(client);
    tap->carried_.push_back(server);
    asio::co_spawn(client->get_executor(), Pump(tap, true, client, server), asio::detached);
    asio::co_spawn(client->get_executor(), Pump(tap, false, server, client), asio::detached);
  }
};

TcpTap::TcpTap(std::uint16_t target) {
  auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  keep_.push_back(acceptor);
  port_ = acceptor->local_endpoint().port();
  asio::co_spawn(
      io_,
      [this, acceptor, target]() -> asio::awaitable<void> {
        for (;;) {
          boost::system::error_code ec;
          auto s = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          ++connections_;
          auto client = std::make_shared<tcp::socket>(std::move(s));
          asio::co_spawn(io_, TapRelay::Connect(this, target, client), asio::detached);
        }
      },
      asio::detached);
  // Started last, when the port is known and the accept loop is queued.
  thread_ = std::thread([this] { io_.run(); });
}

TcpTap::~TcpTap() {
  io_.stop();
  thread_.join();
}

void TcpTap::CutAll() {
  std::promise<void> cut;
  asio::post(io_, [this, &cut] {
    for (auto& weak : carried_) {
      if (auto s = weak.lock()) {
        boost::system::error_code ec;
        // A linger time of zero makes close send a reset instead of an orderly end.
        s->set_option(tcp::socket::linger(true, 0), ec);
        s->close(ec);
      }
    }
    carried_.clear();
    cut.set_value();
  });
  // The posted work refers to the local promise, so this must wait. Called on the tap's own thread
  // it would wait for itself forever.
  cut.get_future().wait();
}

void TcpTap::Record(bool up, const char* data, std::size_t n) {
  std::lock_guard lock(mu_);
  (up ? up_ : down_).append(data, n);
}

std::string TcpTap::upstream() const {
  std::lock_guard lock(mu_);
  // Copied while the lock is held, so the caller's text does not change as more bytes arrive.
  return up_;
}

std::string TcpTap::downstream() const {
  std::lock_guard lock(mu_);
  return down_;
}

}  // namespace zerran::testing
