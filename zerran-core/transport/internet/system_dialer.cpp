#include "zerran-core/transport/internet/system_dialer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <optional>

#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/before_deadline.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/endpoints.h"
#include "zerran-core/transport/internet/errors.h"
#include "zerran-core/transport/internet/packet_connection.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/sockopt.h"
#include "zerran-core/transport/internet/system_listener.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

boost::system::error_code SystemError(int code) { return {code, asio::error::get_system_category()}; }

// How a connect already started on a non-blocking socket went; nullopt while it is on its way.
std::optional<boost::system::error_code> ConnectOutcome(int fd) {
  pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
  if (::poll(&p, 1, 0) != 1) return std::nullopt;
  // Writable with no error raised: connected, and the error slot is empty; the system is asked for
  // the error only when there is one.
  if ((p.revents & (POLLERR | POLLHUP)) == 0) return boost::system::error_code{};
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return SystemError(errno);
  return err == 0 ? boost::system::error_code{} : SystemError(err);
}

// Connects an open socket, giving up at the deadline.
template <typename Socket>
asio::awaitable<boost::system::error_code> ConnectBy(Socket& socket, const typename Socket::endpoint_type& to,
                                                     Clock::time_point deadline) {
  if (Clock::now() >= deadline) co_return asio::error::timed_out;
  auto connected = co_await BeforeDeadline<std::tuple<boost::system::error_code>>(
      deadline, [&](auto token) { return socket.async_connect(to, token); });
  if (!connected) co_return asio::error::timed_out;
  co_return std::get<0>(*connected);
}

// A TCP connect to a near peer (this machine, the local network) has mostly finished by the time
// the call returns, and asking at once spares the reactor's wait and its timer. That wait would
// also leave write interest on the socket for good, and every later readiness wait on it would
// then report the socket writable once more: a reactor round each time. The socket is
// non-blocking already.
asio::awaitable<boost::system::error_code> ConnectBy(tcp::socket& socket, const tcp::endpoint& to,
                                                     Clock::time_point deadline) {
  if (Clock::now() >= deadline) co_return asio::error::timed_out;
  const int fd = socket.native_handle();
  if (::connect(fd, to.data(), static_cast<socklen_t>(to.size())) == 0) co_return boost::system::error_code{};
  if (errno != EINPROGRESS && errno != EINTR) co_return SystemError(errno);
  for (;;) {
    if (auto outcome = ConnectOutcome(fd)) co_return *outcome;
    auto writable = co_await BeforeDeadline<std::tuple<boost::system::error_code>>(
        deadline, [&](auto token) { return socket.async_wait(tcp::socket::wait_write, token); });
    if (!writable) co_return asio::error::timed_out;
    if (auto [ec] = *writable; ec) co_return ec;
  }
}

// The destination's addresses in the resolver's order (just the one for an IP destination).
template <typename Protocol>
asio::awaitable<Result<std::vector<typename Protocol::endpoint>>> Resolve(const common::net::Destination& dest) {
  if (auto ip = AsioIP(dest.address)) co_return std::vector{typename Protocol::endpoint(*ip, dest.port)};
  if (!dest.address.Family().IsDomain()) co_return unexpected(NewError("dial ", dest.String(), ": no address"));
  const std::string host = dest.address.Domain();
  typename Protocol::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(dest.port), kTuple);
  if (ec) co_return unexpected(NewError("lookup ", host).Base(FromCode(ec)));
  std::vector<typename Protocol::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return unexpected(NewError("lookup ", host, ": no such host"));
  co_return endpoints;
}

void LogOptionFailure(const common::Context& ctx, Error err) {
  NewError("failed to apply socket options").Base(std::move(err)).AtInfo().WriteToLog(common::session::ExportIDToError(ctx));
}

// A connected TCP or UDP socket: the addresses are tried in order until one connects or the
// deadline passes; the last failure is what the caller sees.
template <typename Protocol>
struct Connected {
  typename Protocol::socket socket;
  typename Protocol::endpoint remote;
};

template <typename Protocol>
asio::awaitable<Result<Connected<Protocol>>> ConnectIP(const common::Context& ctx, const common::net::Address& source,
                                                             const common::net::Destination& dest,
                                                             const SocketConfig* sockopt, Clock::time_point deadline) {
  const std::string_view network = common::net::SystemString(dest.network);
  auto endpoints = co_await Resolve<Protocol>(dest);
  if (!endpoints) co_return unexpected(std::move(endpoints.error()));
  const auto local = SpecificIP(source);
  auto exec = co_await asio::this_coro::executor;
  std::optional<Error> last;
  for (const auto& to : *endpoints) {
    const auto fail = [&](const boost::system::error_code& ec) {
      last = NewError("dial ", network, " ", common::net::DestinationFromAddr(to).NetAddr()).Base(FromCode(ec));
    };
    typename Protocol::socket socket(exec);
    boost::system::error_code ec;
    socket.open(to.protocol(), ec);
    if (ec) {
      fail(ec);
      continue;
    }
    // Non-blocking before the connect: the connect would otherwise switch it with a call of its
    // own, and the connection once more for its immediate reads and writes.
    if constexpr (std::is_same_v<Protocol, tcp>) socket.non_blocking(true, ec);
    if (sockopt != nullptr) {
      if (auto r = ApplySocketOptions(socket.native_handle(), network, *sockopt, SocketSide::Outbound); !r) {
        LogOptionFailure(ctx, std::move(r.error()));
      }
    }
    if (!ec && local) socket.bind(typename Protocol::endpoint(*local, 0), ec);
    if (!ec) ec = co_await ConnectBy(socket, to, deadline);
    if (!ec) co_return Connected<Protocol>{std::move(socket), to};
    fail(ec);
    if (ec == asio::error::timed_out) break;
  }
  co_return unexpected(std::move(*last));
}

asio::awaitable<Result<ConnectionPtr>> DialUnix(const common::net::Destination& dest, Clock::time_point deadline) {
  std::string path = dest.address.Family().IsDomain() ? dest.address.Domain() : dest.address.String();
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
    co_return unexpected(NewError("dial unix ", path, ": invalid socket path"));
  }
  if (path.front() == '@') path.front() = '\0';
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
  auto ec = co_await ConnectBy(socket, asio::local::stream_protocol::endpoint(path), deadline);
  if (ec) co_return unexpected(NewError("dial unix ", dest.NetAddr()).Base(FromCode(ec)));
  co_return NewSocketConnection(std::move(socket));
}

// Without a bind address a UDP "dial" connects nothing: one socket sends to the destination and
// takes datagrams from anyone.
asio::awaitable<Result<ConnectionPtr>> DialPacket(const common::net::Address& source, const common::net::Destination& dest,
                                                  const SocketConfig* sockopt) {
  auto endpoints = co_await Resolve<udp>(dest);
  if (!endpoints) co_return unexpected(std::move(endpoints.error()));
  udp::endpoint remote = endpoints->front();
  for (const auto& e : *endpoints) {
    if (e.address().is_v4()) {
      remote = e;
      break;
    }
  }
  // The socket takes the destination's family, so that IPv6 destinations are reachable too.
  asio::ip::address local = remote.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                      : asio::ip::address(asio::ip::address_v4::any());
  if (auto ip = SpecificIP(source)) local = *ip;
  auto executor = co_await asio::this_coro::executor;
  auto socket = ListenSystemPacket(executor, udp::endpoint(local, 0), sockopt);
  if (!socket) co_return unexpected(std::move(socket.error()));
  co_return NewPacketConnection(std::move(*socket), remote);
}

}  // namespace

asio::awaitable<Result<ConnectionPtr>> DefaultSystemDialer::Dial(common::Context ctx, common::net::Address source,
                                                                 common::net::Destination dest,
                                                                 std::shared_ptr<const SocketConfig> sockopt) {
  const auto deadline = Clock::now() + connect_timeout_;
  switch (dest.network) {
    case common::net::Network::TCP: {
      auto connected = co_await ConnectIP<tcp>(ctx, source, dest, sockopt.get(), deadline);
      if (!connected) co_return unexpected(std::move(connected.error()));
      co_return NewSocketConnection(std::move(connected->socket), connected->remote);
    }
    case common::net::Network::UDP: {
      if (!HasBindAddress(sockopt.get())) co_return co_await DialPacket(source, dest, sockopt.get());
      auto connected = co_await ConnectIP<udp>(ctx, source, dest, sockopt.get(), deadline);
      if (!connected) co_return unexpected(std::move(connected.error()));
      co_return NewPacketConnection(std::move(connected->socket), connected->remote);
    }
    case common::net::Network::UNIX: co_return co_await DialUnix(dest, deadline);
    default: break;
  }
  co_return unexpected(NewError("dial ", dest.String(), ": unknown network ", common::net::SystemString(dest.network)));
}

SystemDialer& EffectiveSystemDialer() {
  static DefaultSystemDialer dialer;
  return dialer;
}

}  // namespace zerran::transport::internet
