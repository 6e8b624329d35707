/*
 * Turns a destination into a bound socket: a stream listener for TCP or UNIX, or a plain UDP
 * socket. ListenSystem picks the path by network, the two helpers build an endpoint, and
 * OpenAcceptor opens, configures, binds and listens before AcceptorListener takes the acceptor
 * over. Accept must be awaited on the acceptor's executor, and Close sends its work to that same
 * executor, so the acceptor is not used from two threads at once. Failures come back as Result
 * values with the system error as their base.
 */
#include "zerran-core/transport/internet/system_listener.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/net/socket_addr.h"
#include "zerran-core/common/runtime/io_pool.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/endpoints.h"
#include "zerran-core/transport/internet/errors.h"
#include "zerran-core/transport/internet/proxyproto/listener.h"
#include "zerran-core/transport/internet/run_on.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/sockopt.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::local::stream_protocol;

Error ListenError(std::string_view network, const std::string& addr, const boost::system::error_code& ec) {
  return NewError("listen ", network, " ", addr).Base(FromCode(ec));
}

// TCP and UNIX listeners differ only in their acceptor type.
template <typename Protocol>
class AcceptorListener final : public SystemListener {
 public:
  using Acceptor = asio::basic_socket_acceptor<Protocol, asio::any_io_executor>;

  // The bound address is read once here, so Addr() still answers after Close and needs no access
  // to the acceptor from other threads. If port 0 was asked for, this holds the port the system
  // chose.
  explicit AcceptorListener(Acceptor acceptor) : acceptor_(std::move(acceptor)) {
    boost::system::error_code ec;
    auto local = acceptor_.local_endpoint(ec);
    if (!ec) addr_ = common::net::DestinationFromAddr(local);
  }

  // Asio declares get_executor non-const on acceptors, hence the cast; the call changes nothing.
  asio::any_io_executor Executor() const override { return const_cast<Acceptor&>(acceptor_).get_executor(); }

  // Tries first and waits for readiness only when nothing is there, so the thread is picked once
  // the connection has come: a pick made when the wait began would count the connection before.
  asio::awaitable<Result<ConnectionPtr>> Accept(const Place& place) override {
    while (true) {
      boost::system::error_code ec;
      // A new socket is made on each round because its executor is fixed at construction. With a
      // connection already queued, place() runs once; with none, it runs, the accept finds
      // nothing, the wait ends, and place() runs again for the real accept.
      typename Protocol::socket::template rebind_executor<asio::any_io_executor>::other socket(place());
      if constexpr (std::is_same_v<Protocol, asio::ip::tcp>) {
        // The peer's address comes with the accept itself.
        asio::ip::tcp::endpoint peer;
        acceptor_.accept(socket, peer, ec);
        if (!ec) co_return NewAcceptedSocketConnection(std::move(socket), peer);
      } else {
        acceptor_.accept(socket, ec);
        if (!ec) co_return NewSocketConnection(std::move(socket));
      }
      // Finding nothing is normal here, since OpenAcceptor made the acceptor non-blocking; without
      // that, accept would hold up the whole executor thread. Other errors end this call but leave
      // the listener open.
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return unexpected(FromCode(ec));
      // Readiness is only a hint: the connection may be gone by the time of the retry, in which
      // case the loop waits again. Closing the acceptor cancels this wait, and the error comes
      // back as a value and ends the accept.
      auto [waited] = co_await acceptor_.async_wait(Acceptor::wait_read, kTuple);
      if (waited) co_return unexpected(FromCode(waited));
    }
  }

  common::net::Destination Addr() const override { return addr_; }

  Result<void> Close() override {
    // The flag is set before the socket is closed, so an accept that fails because of the close
    // already sees Closed() as true. A repeated call succeeds without touching the acceptor.
    if (closed_.exchange(true)) return {};
    boost::system::error_code ec;
    // Asio sockets must not be used from several threads at once, and Accept may be waiting on
    // this one. The lambda writes to a local by reference, so RunOn has to finish before the next
    // line reads it.
    RunOn(Executor(), [&] { acceptor_.close(ec); });
    if (ec) return unexpected(FromCode(ec));
    return {};
  }

  bool Closed() const override { return closed_.load(); }

 private:
  Acceptor acceptor_;
  common::net::Destination addr_;
  std::atomic<bool> closed_{false};
};

// Each step runs only if the one before it succeeded, so the first error is the one reported, and
// an early return closes the socket through the acceptor's destructor.
template <typename Protocol>
Result<typename AcceptorListener<Protocol>::Acceptor> OpenAcceptor(const typename Protocol::endpoint& endpoint,
                                                                    std::string_view network,
                                                                    const std::string& text,
                                                                    const std::function<void(int)>& control) {
  typename AcceptorListener<Protocol>::Acceptor acceptor(common::runtime::NextExecutor());
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if constexpr (std::is_same_v<Protocol, tcp>) {
    // A restarted engine takes its ports back while old connections linger in TIME_WAIT.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // Accepted sockets inherit no-delay from the listener: set here once instead of per connection.
    if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
  }
  // Checked before `control` runs, so the callback gets an open descriptor. It comes before bind
  // because some socket options have no effect on a socket that is already bound.
  if (ec) return unexpected(ListenError(network, text, ec));
  if (control) control(acceptor.native_handle());
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Accepts are tried before waiting (see Accept).
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return unexpected(ListenError(network, text, ec));
  return acceptor;
}

Result<std::shared_ptr<SystemListener>> ListenTCPSocket(const common::Context& ctx, const common::net::Destination& addr,
                                                        const SocketConfig* sockopt) {
  // No name lookup is done here: a domain address is refused.
  auto ip = AsioIP(addr.address);
  if (!ip) return unexpected(NewError("listen tcp ", addr.NetAddr(), ": not an IP address"));
  std::function<void(int)> control;
  if (sockopt != nullptr) {
    // Capturing by reference is fine because OpenAcceptor calls this before it returns and does
    // not keep it.
    control = [&](int fd) {
      if (auto r = ApplySocketOptions(fd, "tcp", *sockopt, SocketSide::Inbound); !r) {
        NewError("failed to apply socket options to incoming connection")
            .Base(std::move(r.error()))
            .WriteToLog(common::session::ExportIDToError(ctx));
      }
    };
  }
  auto acceptor = OpenAcceptor<tcp>(tcp::endpoint(*ip, addr.port), "tcp", addr.NetAddr(), control);
  if (!acceptor) return unexpected(std::move(acceptor.error()));
  return std::shared_ptr<SystemListener>(std::make_shared<AcceptorListener<tcp>>(std::move(*acceptor)));
}

// Only a socket file left by an earlier run is in the way; anything else is not ours to remove.
void RemoveStaleSocket(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink to a socket is left in place. If the file stays for
  // any reason, the later bind reports the address as in use.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

Result<std::shared_ptr<SystemListener>> ListenUnixSocket(const common::net::Destination& addr) {
  std::string path = addr.address.Family().IsDomain() ? addr.address.Domain() : addr.address.String();
  // Must precede the front() call below, which is undefined on an empty string.
  if (path.empty()) return unexpected(NewError("listen unix: empty socket path"));
  // Leaves room for the terminating zero: with Linux's 108-byte sun_path, 107 bytes pass and 108
  // are refused. Asio's endpoint constructor would throw on a longer path.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return unexpected(NewError("listen unix ", path, ": socket path too long"));
  }
  // An abstract name starts with a zero byte, so "@app" becomes a zero followed by "app", still
  // four bytes. It has no file, so there is nothing to remove.
  if (path.front() == '@') {
    path.front() = '\0';
  } else {
    RemoveStaleSocket(path);
  }
  // Errors use the address's own text, since `path` may now begin with a zero byte.
  auto acceptor = OpenAcceptor<stream_protocol>(stream_protocol::endpoint(path), "unix", addr.NetAddr(), nullptr);
  if (!acceptor) return unexpected(std::move(acceptor.error()));
  return std::shared_ptr<SystemListener>(std::make_shared<AcceptorListener<stream_protocol>>(std::move(*acceptor)));
}

}  // namespace

Result<std::shared_ptr<SystemListener>> ListenSystem(const common::Context& ctx, const common::net::Destination& addr,
                                                     const SocketConfig* sockopt) {
  Result<std::shared_ptr<SystemListener>> listener;
  switch (addr.network) {
    case common::net::Network::TCP: listener = ListenTCPSocket(ctx, addr, sockopt); break;
    case common::net::Network::UNIX: listener = ListenUnixSocket(addr); break;
    default:
      return unexpected(NewError("unknown network ", common::net::SystemString(addr.network)));
  }
  // The wrapper applies to both kinds of listener. A failed listen skips it and is returned as it
  // is.
  if (listener && sockopt != nullptr && sockopt->accept_proxy_protocol()) {
    return proxyproto::WrapListener(std::move(*listener));
  }
  return listener;
}

// If open fails, bind is skipped, so `ec` keeps the first error.
Result<asio::ip::udp::socket> ListenSystemPacket(const asio::any_io_executor& exec, const asio::ip::udp::endpoint& addr,
                                                 const SocketConfig* /*sockopt: none applies to datagrams*/) {
  asio::ip::udp::socket socket(exec);
  boost::system::error_code ec;
  socket.open(addr.protocol(), ec);
  if (!ec) socket.bind(addr, ec);
  if (ec) return unexpected(ListenError("udp", common::net::DestinationFromAddr(addr).NetAddr(), ec));
  return socket;
}

}  // namespace zerran::transport::internet
