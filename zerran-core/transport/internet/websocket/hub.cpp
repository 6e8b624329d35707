// The "websocket" transport's listener: the TCP transport's accept loop (PROXY header and TLS
// included) serving one HTTP upgrade request per connection.
#include <boost/asio/read_until.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "zerran-core/common/session/context.h"
#include "zerran-core/transport/internet/config.pb.h"
#include "zerran-core/transport/internet/registry.h"
#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/tcp/hub.h"
#include "zerran-core/transport/internet/tls/config.h"
#include "zerran-core/transport/internet/websocket/config.h"
#include "zerran-core/transport/internet/websocket/config.pb.h"
#include "zerran-core/transport/internet/websocket/connection.h"
#include "zerran-core/transport/internet/websocket/errors.h"

namespace zerran::transport::internet::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Covers only the arrival of the request; Accept sets a limit of its own for the upgrade.
constexpr std::chrono::seconds kRequestHeaderTimeout{4};
// 1 MiB, applied to the read buffer and to the parser alike, as early data can make a target or
// header long.
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

// Where the early data of a request is, by the settings.
struct PathCheck {
  // False makes Serve answer "not found"; an empty `early` with true is an ordinary request
  // without early data.
  bool ok = false;
  std::string early;  // encoded
};

// Mirrors the client's choice in WriteFirst: early data comes in the named header, or behind the
// path when no header is named. Both ends therefore need the same path and header name.
PathCheck CheckPath(const Config& config, const std::string& path, const Request& req) {
  const std::string_view uri = req.target();
  // The whole target is compared, so even a query string behind the right path is a mismatch.
  if (config.max_early_data() <= 0) return {uri == path, {}};
  if (!config.early_data_header_name().empty()) {
    if (uri != path) return {};
    auto it = req.find(CanonicalHeaderKey(config.early_data_header_name()));
    // A missing header is no error: the client just sent nothing early.
    return {true, it == req.end() ? std::string() : std::string(it->value())};
  }
  if (!uri.starts_with(path)) return {};
  // With the path "/chat", the target "/chatAQID" leaves "AQID", which decodes to the bytes 1, 2,
  // 3.
  return {true, std::string(uri.substr(path.size()))};
}

// Takes the first entry of the comma-separated list, by convention the original client.
std::optional<common::net::Destination> ForwardedFor(const Request& req) {
  auto it = req.find("X-Forwarded-For");
  if (it == req.end()) return std::nullopt;
  std::string_view first = it->value();
  first = first.substr(0, first.find(','));
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  auto address = common::net::ParseAddress(first);
  // Anything but an IP address is ignored, and the connection then keeps its own remote address.
  // The port is 0 because only an address is taken from the header.
  if (!address.Family().IsIP()) return std::nullopt;
  return common::net::TCPDestination(std::move(address), 0);
}

// Sends a short HTTP/1.1 reply whose body is the status text: for 404 "Not Found" and a newline,
// 10 bytes. The result of the write is dropped, as the callers close the connection next in either
// case.
asio::awaitable<void> Answer(ConnectionStream& stream, http::status status) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::connection, "close");
  res.body() = std::string(http::obsolete_reason(status)) + "\n";
  res.prepare_payload();
  co_await http::async_write(stream, res, kTuple);
}

// Reads the upgrade request, checks its path and upgrades. Failures are logged with their cause;
// the connection is then closed. The raw request is kept, so that frames a client sends right
// behind it (without waiting for the answer) reach the WebSocket layer too.
asio::awaitable<void> Serve(std::shared_ptr<const Config> config, std::string path, ConnHandler handler,
                            common::Context ctx, ConnectionPtr conn) {
  // Used for reading the request and for refusals. Accept puts a new stream on the same
  // connection, so bytes already read here reach it only through `raw`.
  ConnectionStream stream(conn);
  std::string raw;
  (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + kRequestHeaderTimeout);
  // n counts the bytes up to and including the blank line, while raw may hold more. The deadline
  // is for this read alone and is lifted right after, or it would carry over into the session.
  auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(raw, kMaxHeaderBytes), "\r\n\r\n", kTuple);
  (void)conn->SetReadDeadline(std::nullopt);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  if (!ec) parser.put(asio::buffer(raw.data(), n), ec);
  if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
  if (ec) {
    // The connection's own failure says more than the error code, so it is preferred as the cause.
    Error cause = stream.last_failure() ? *stream.last_failure() : NewError(ec.message());
    NewError("failed to read the HTTP request for WebSocket from ", conn->RemoteAddr()).Base(std::move(cause)).WriteToLog();
    // A connection that failed cannot carry an answer; only a request that was bad in itself gets
    // one.
    if (!stream.last_failure()) co_await Answer(stream, http::status::bad_request);
    (void)conn->Close();
    co_return;
  }
  const Request& req = parser.get();
  auto check = CheckPath(*config, path, req);
  if (!check.ok) {
    NewError("refused WebSocket request for ", std::string(req.target()), " from ", conn->RemoteAddr()).WriteToLog();
    co_await Answer(stream, http::status::not_found);
    (void)conn->Close();
    co_return;
  }
  // Empty text decodes to no bytes, so requests without early data pass here as well.
  auto early = DecodeEarlyData(check.early);
  if (!early) {
    NewError("failed to convert to WebSocket connection").Base(NewError("invalid early data")).WriteToLog();
    co_await Answer(stream, http::status::bad_request);
    (void)conn->Close();
    co_return;
  }
  // Bytes behind the request go to the WebSocket layer with it; without any, the parsed request
  // suffices (and may be larger than that layer's own read buffer).
  if (raw.size() == n) raw.clear();
  // req refers into the parser, which must therefore stay in this coroutine until the upgrade is
  // done.
  auto upgraded = co_await Accept(conn, req, std::move(raw), std::move(*early), ForwardedFor(req));
  if (!upgraded) {
    // Accept has already closed the connection on this path.
    NewError("failed to convert to WebSocket connection").Base(std::move(upgraded.error())).WriteToLog();
    co_return;
  }
  // Only an upgraded connection reaches the handler, which sees a byte stream and none of the HTTP
  // exchange.
  co_await handler(std::move(ctx), std::move(*upgraded));
}

Result<ListenerPtr> ListenWS(common::Context ctx, common::net::Address address, common::net::Port port,
                             MemoryStreamConfigPtr settings, ConnHandler handler) {
  const auto session = common::session::ExportIDToError(ctx);
  auto config = WebSocketSettings(*settings);
  if (!config) return unexpected(std::move(config.error()));
  // A copy, because the PROXY setting is changed below and the settings are shared with others.
  auto sockopt = settings->socket_settings ? std::make_shared<SocketConfig>(*settings->socket_settings)
                                           : std::make_shared<SocketConfig>();
  // Either the socket settings or the WebSocket record can turn the PROXY header on; neither can
  // turn off what the other asks for.
  sockopt->set_accept_proxy_protocol(sockopt->accept_proxy_protocol() || (*config)->accept_proxy_protocol());
  auto tls = tls::TLSConfigFor(*settings);
  if (!tls) return unexpected(std::move(tls.error()));

  Result<std::shared_ptr<SystemListener>> listener;
  // Port 0 does not ask for a free port here: it means that the address names a unix domain
  // socket.
  if (port != 0) {
    listener = ListenSystem(ctx, common::net::TCPDestination(address, port), sockopt.get());
    if (!listener) {
      return unexpected(NewError("failed to listen TCP(for WS) on ", address, ":", port).Base(std::move(listener.error())));
    }
    NewError("listening TCP(for WS) on ", address, ":", port).WriteToLog(session);
  } else {
    listener = ListenSystem(ctx, common::net::UnixDestination(address), sockopt.get());
    if (!listener) {
      return unexpected(
          NewError("failed to listen unix domain socket(for WS) on ", address).Base(std::move(listener.error())));
    }
    NewError("listening unix domain socket(for WS) on ", address).WriteToLog(session);
  }
  if (sockopt->accept_proxy_protocol()) NewError("accepting PROXY protocol").AtWarning().WriteToLog(session);
  // The path is normalized once for the listener. The lambda is no coroutine itself: it hands
  // copies to Serve, whose frame owns them, so a running session does not depend on the lambda's
  // lifetime.
  ConnHandler serve = [config = *config, path = NormalizedPath(**config), handler = std::move(handler)](
                          common::Context conn_ctx, ConnectionPtr conn) {
    return Serve(config, path, handler, std::move(conn_ctx), std::move(conn));
  };
  // The listener takes over the socket and the TLS config, which is null for plain connections,
  // and calls `serve` for its connections.
  return ListenerPtr(
      std::make_shared<tcp::Listener>(ctx, std::move(*listener), std::move(*tls), nullptr, std::move(serve)));
}

// Makes ListenWS reachable under the same transport name as the dialer.
const bool ws_listener_registered = RegisterTransportListener("websocket", &ListenWS);

}  // namespace
}  // namespace zerran::transport::internet::websocket
