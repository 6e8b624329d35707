#pragma once
// A WebSocket session seen as a byte stream: each write is one binary message; reads run through
// the messages in order. The client may wait with its upgrade until its first write, which then
// carries the start of that write as early data in the request.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>

#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/connection_stream.h"

namespace zerran::transport::internet {

// How the WebSocket layer ends its connection: it closes it (found by argument-dependent lookup).
void teardown(boost::beast::role_type role, ConnectionStream& stream, boost::system::error_code& ec);
template <typename Handler>
void async_teardown(boost::beast::role_type, ConnectionStream& stream, Handler&& handler) {
  (void)stream.connection()->Close();
  boost::asio::post(stream.get_executor(),
                    [h = std::forward<Handler>(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
}

}  // namespace zerran::transport::internet

namespace zerran::transport::internet::websocket {

// What the client sends with its upgrade.
struct Upgrade {
  std::string url;   // for messages: "ws://host[:port]/path"
  std::string host;  // the request's host (a configured "Host" header wins)
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Host
  int max_early_data = 0;
  std::string early_data_header;  // empty: the early data is appended to the target
};

// Upgrades `next` as a client at once. Failure: "failed to dial to (<url>): <status text>".
boost::asio::awaitable<Result<ConnectionPtr>> DialNow(ConnectionPtr next, Upgrade upgrade);
// A connection whose upgrade happens on its first write, with early data.
ConnectionPtr DialDelayed(ConnectionPtr next, Upgrade upgrade);

using Request = boost::beast::http::request<boost::beast::http::empty_body>;
// Accepts the upgrade `request` read from `next`. `received` is empty, or the request's bytes with
// what came behind them, for the WebSocket layer to read first. `early` are the first bytes to
// read; `remote` replaces the connection's remote address when set.
boost::asio::awaitable<Result<ConnectionPtr>> Accept(ConnectionPtr next, const Request& request, std::string received,
                                                     std::vector<std::uint8_t> early,
                                                     std::optional<common::net::Destination> remote);

}  // namespace zerran::transport::internet::websocket
